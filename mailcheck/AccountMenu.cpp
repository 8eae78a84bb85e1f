// The two menu steps of an account socket: the count in the account item's title after every
// STAT reply, and the submenu of the messages read at the end of a session.
#include "mailcheck/AccountMenu.h"
#include "mailcheck/PopSocket.h"

#include "mailcheck/HeaderDecoding.h"
#include "mailcheck/MailHost.h"
#include "pop3/EmailMessage.h"
#include "statusitem/NSMenuItemMBS.h"
#include "statusitem/NSMenuMBS.h"

#include <algorithm>

namespace accountmenu {

bool IsAccountTitle(const QString& title, const QString& email)
{
    if (email.isEmpty() || !title.startsWith(email))
        return false;
    return title.size() == email.size() || QStringView(title).mid(email.size()).startsWith(u" (");
}

QString CountTitle(const QString& email, int count)
{
    return email + QStringLiteral(" (") + QString::number(count) + QLatin1Char(')');
}

QString MessageTitle(const EmailMessage& message)
{
    const QString subject = PopSocket::CutForDisplay(
        ::DecodeEmailHeader(QString(message.Subject).remove(QLatin1Char('"'))), PopSocket::kMaxDisplayChars);
    const QString sender = PopSocket::CutForDisplay(
        ::GetName(::DecodeEmailHeader(QString(message.FromAddress).remove(QLatin1Char('"')))),
        PopSocket::kMaxDisplayChars);
    return headerdecoding::BlankControlCharacters(subject + QStringLiteral(" (") + sender + QLatin1Char(')'));
}

} // namespace accountmenu

// Every item of the account, not only the first, gets the count; a count of 0 also takes
// its submenu away. Runs at every STAT reply, also when the count has not changed.
void PopSocket::UpdateMenuCount(int32_t count)
{
    MailHost* host = MailHost::current();
    if (!host)
        return;
    const QList<std::shared_ptr<NSMenuItemMBS>> menuItems = host->StatusMenuItems();
    for (qsizetype j = 1; j < menuItems.size(); ++j) {
        const auto& item = menuItems.at(j);
        if (!item || !accountmenu::IsAccountTitle(item->Title(), CNFEmail))
            continue;
        item->setTitle(accountmenu::CountTitle(CNFEmail, count));
        if (count == 0)
            item->setSubmenu(nullptr);
    }
}

// After a session that read two or more messages: a new submenu with one item per message
// read, newest first, leaving out the last one read (the message that ended the walk), at most
// the newest kMaxMenuMessages. The
// submenu is complete before it is attached; the items that show it keep it alive, and it
// keeps its items alive, so a submenu no item shows any longer is released with its items
// once `items` lets go of them at the next connection.
void PopSocket::UpdateMenuSubmenu()
{
    const QList<std::shared_ptr<EmailMessage>> read = Msgs();
    if (read.size() < 2)
        return;
    MailHost* host = MailHost::current();
    // Msgs keeps the first kMaxMenuMessages + 1 records; the last one read is left out.
    const qsizetype shown = std::min<qsizetype>({read.size() - 1, qsizetype(m_readThisSession) - 1, kMaxMenuMessages});
    auto submenu = std::make_shared<NSMenuMBS>(QString());
    for (qsizetype i = 0; i < shown; ++i) {
        auto item = host ? host->NewMessageItem() : std::make_shared<NSMenuItemMBS>();
        item->CreateMenuItem(read.at(i) ? accountmenu::MessageTitle(*read.at(i)) : QStringLiteral(" ()"), QString());
        item->setEnabled(true);
        item->setTag(TagFirstMessage + int(i));
        items.append(item);
        submenu->addItem(item);
    }
    if (!host)
        return;
    const QList<std::shared_ptr<NSMenuItemMBS>> menuItems = host->StatusMenuItems();
    for (qsizetype j = 1; j < menuItems.size(); ++j) {
        const auto& item = menuItems.at(j);
        if (item && accountmenu::IsAccountTitle(item->Title(), CNFEmail))
            item->setSubmenu(submenu);
    }
}
