// Start-up step 6: the status item, its menu and, while the account items are added, one
// POP3 socket per account with a server.
#include "app/App.h"
#include "app/MyCocoaMenuItemMBS.h"
#include "ui/MsgBox.h"
#include "core/Outside.h"
#include "core/Strings.h"
#include "mailcheck/PopSocket.h"
#include "statusitem/NSImageMBS.h"
#include "statusitem/NSMenuMBS.h"
#include "statusitem/NSStatusItemMBS.h"
#include "ui/Picture.h"

#include <QTimer>

namespace {

// The picture's mask: its transparency as grey levels, black where it is opaque.
QImage maskOf(const rb::Picture& picture)
{
    const QImage argb = picture.image().convertToFormat(QImage::Format_ARGB32);
    QImage mask(argb.size(), QImage::Format_Grayscale8);
    for (int y = 0; y < argb.height(); ++y) {
        const auto* px = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        uchar* m = mask.scanLine(y);
        for (int x = 0; x < argb.width(); ++x)
            m[x] = uchar(255 - qAlpha(px[x]));
    }
    return mask;
}

std::shared_ptr<MyCocoaMenuItemMBS> normalItem(const QString& title, const QString& toolTip, int tag)
{
    auto item = std::make_shared<MyCocoaMenuItemMBS>();
    item->CreateMenuItem(title, QString());
    if (!toolTip.isEmpty())
        item->setToolTip(toolTip);
    item->setEnabled(true);
    item->setTag(tag);
    return item;
}

std::shared_ptr<MyCocoaMenuItemMBS> separatorItem()
{
    auto item = std::make_shared<MyCocoaMenuItemMBS>();
    item->CreateSeparator();
    return item;
}

// How often start-up looks for a tray while it waits for one.
constexpr int kTrayLookInterval = 250;

int trayWaitMs()
{
    return rb::outside().trayWaitMs.value_or(App::kTrayWait);
}

} // namespace

void App::BuildStatusMenu()
{
    // The status item.
    s = std::make_shared<NSStatusItemMBS>();
    if (!s->Available()) {
        // At log-in the panel's tray often appears a few seconds after the programs that start
        // with the session: look again now and then, for a bounded time, before giving up.
        if (!m_trayWaited.isValid() && trayWaitMs() > 0) {
            m_trayWaited.start();
            auto* timer = new QTimer(this);
            timer->setInterval(kTrayLookInterval);
            connect(timer, &QTimer::timeout, this, [this, timer] {
                if (!NSStatusItemMBS().Available() && m_trayWaited.elapsed() < trayWaitMs())
                    return;
                timer->stop();
                timer->deleteLater();
                BuildStatusMenu();
            });
            timer->start();
            return;
        }
        rb::MsgBox(QStringLiteral("NSStatusItem not available."));
        Quit(0);
        return;
    }
    s->CreateMenu();
    s->setHighlightMode(false);
    // A picture that cannot be loaded gives empty images; the item then shows its built-in icon.
    const std::shared_ptr<rb::Picture> picture = OpenPictureWithMask(QStringLiteral("Lumbrel_22"));
    const QImage image = picture ? picture->image() : QImage();
    s->setImage(std::make_shared<NSImageMBS>(image, picture ? maskOf(*picture) : QImage()));
    s->setAlternateImage(std::make_shared<NSImageMBS>(image));

    // The menu: every item goes into NSMenuitem first, then into the menu, so both keep one order.
    auto menu = std::make_shared<NSMenuMBS>(QString());
    auto add = [this, &menu](std::shared_ptr<MyCocoaMenuItemMBS> item) {
        NSMenuitem.append(item);
        menu->addItem(std::move(item));
    };

    add(normalItem(App::MnuAbout(), QString(), TagAbout));
    add(separatorItem());
    add(normalItem(App::MnuCheckNow(), App::MnuCheckNowTip(), TagCheckNow));
    if (!Accounts.isEmpty())
        add(separatorItem());
    for (qsizetype i = 0; i < Accounts.size(); ++i) {
        const Account& account = Accounts.at(i);
        if (rb::Trim(account.MailServer).isEmpty())
            continue;
        // A password that did not decipher is never sent as an empty one (a failed login at every
        // check, which servers punish): the account gets its item but no socket.
        if (PasswordMustBeEnteredAgain(account)) {
            add(normalItem(account.Email, QString(), TagFirstAccount + int(i)));
            continue;
        }
        // The account's socket is made, configured, kept and asked to check before its item.
        auto socket = std::make_shared<PopSocket>();
        socket->Configure(account);
        POP3Sockets.append(socket);
        POP3Sockets.last()->CheckMail(true);
        add(normalItem(account.Email, QString(), TagFirstAccount + int(i)));
    }
    add(separatorItem());
    add(normalItem(App::MnuPreferences(), App::MnuPreferencesTip(), TagPreferences));
    add(separatorItem());
    add(normalItem(App::MnuQuit(), QString(), TagQuit));

    s->setMenu(menu);
}

std::shared_ptr<NSMenuItemMBS> App::NewMessageItem()
{
    return std::make_shared<MyCocoaMenuItemMBS>();
}
