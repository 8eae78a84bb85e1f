// The two menu steps of an account socket: the count in the account item's title after every
// STAT reply, and the submenu of the messages read at the end of a session.
#include "mailcheck/AccountMenu.h"
#include "mailcheck/PopSocket.h"

#include "mailcheck/HeaderDecoding.h"
#include "mailcheck/MailHost.h"
#include "pop3/EmailMessage.h"
#include "statusitem/NSMenuItemMBS.h"
#include "statusitem/NSMenuMBS.h"

#include <QPointer>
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

namespace {

// The status menu's items that belong to the account with this address (the first item,
// About, never does); none without a host.
QList<std::shared_ptr<NSMenuItemMBS>> itemsOfAccount(const QString& email)
{
    QList<std::shared_ptr<NSMenuItemMBS>> out;
    MailHost* host = MailHost::current();
    if (!host)
        return out;
    const QList<std::shared_ptr<NSMenuItemMBS>> menuItems = host->StatusMenuItems();
    for (qsizetype j = 1; j < menuItems.size(); ++j) {
        const auto& item = menuItems.at(j);
        if (item && accountmenu::IsAccountTitle(item->Title(), email))
            out.append(item);
    }
    return out;
}

} // namespace

// Every item of the account, not only the first, gets the count; a count of 0 also takes
// its submenu away. Runs at every STAT reply, also when the count has not changed.
void PopSocket::UpdateMenuCount(int32_t count)
{
    for (const auto& item : itemsOfAccount(CNFEmail)) {
        item->setTitle(accountmenu::CountTitle(CNFEmail, count));
        if (count == 0)
            item->setSubmenu(nullptr);
    }
}

// After a session that read two or more messages: a new submenu with one item per message
// read, newest first, leaving out the last one read (the message that ended the walk), at most
// the newest kMaxMenuMessages. The items that show the submenu keep it alive, and it keeps its
// items alive, so a submenu no item shows any longer is released with its items once `items`
// lets go of them at the next connection.
void PopSocket::UpdateMenuSubmenu()
{
    const QList<std::shared_ptr<EmailMessage>> read = Msgs();
    if (read.size() < 2)
        return;
    // Msgs keeps the first kMaxMenuMessages + 1 records; the last one read is left out.
    const qsizetype shown = std::min<qsizetype>({read.size() - 1, qsizetype(m_readThisSession) - 1, kMaxMenuMessages});
    auto submenu = std::make_shared<NSMenuMBS>(QString());
    // The items are made when the submenu is about to show (or is looked into), not at every
    // session: a learning session of a large mailbox would otherwise make a thousand items that
    // are seldom opened. The socket holds them in `items` when they are made before its next
    // connection.
    const quint64 generation = ++m_submenuGeneration;
    const QPointer<PopSocket> self(this);
    submenu->setItemMaker([records = read.mid(0, shown), generation, self](NSMenuMBS& menu) {
        MailHost* host = MailHost::current();
        for (qsizetype i = 0; i < records.size(); ++i) {
            auto item = host ? host->NewMessageItem() : std::make_shared<NSMenuItemMBS>();
            item->CreateMenuItem(records.at(i) ? accountmenu::MessageTitle(*records.at(i)) : QStringLiteral(" ()"),
                                 QString());
            item->setEnabled(true);
            item->setTag(TagFirstMessage + int(i));
            if (self && self->m_submenuGeneration == generation)
                self->items.append(item);
            menu.addItem(item);
        }
    });
    for (const auto& item : itemsOfAccount(CNFEmail))
        item->setSubmenu(submenu);
}
