/*
 * Drives QSystemTrayIcon for the status item. The menu goes to the tray for its own context click
 * and is also remembered here, so that a plain click can pop it up.
 */
#include "statusitem/NSStatusItemBackend.h"

#include <QCursor>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>

namespace {

class TrayStatusItemBackend final : public NSStatusItemBackend {
public:
    TrayStatusItemBackend()
    {
        // A left click opens the same menu as a right click (where the tray does that itself).
        QObject::connect(&m_tray, &QSystemTrayIcon::activated, &m_tray,
                         [this](QSystemTrayIcon::ActivationReason reason) {
                             // Other reasons, such as the context click, are left to the tray.
                             // m_menu is null when no menu was set or it has been destroyed.
                             if (reason != QSystemTrayIcon::Trigger || !m_menu)
                                 return;
                             const QRect where = m_tray.geometry();
                             // Some desktops report no icon geometry; the mouse position stands in
                             // then.
                             m_menu->popup(where.isValid() ? where.bottomLeft() : QCursor::pos());
                         });
    }

    bool isAvailable() override { return QSystemTrayIcon::isSystemTrayAvailable(); }
    void setIcon(const QIcon& icon) override { m_tray.setIcon(icon); }
    void setMenu(QMenu* menu) override
    {
        m_menu = menu;
        m_tray.setContextMenu(menu);
    }
    void setVisible(bool visible) override { m_tray.setVisible(visible); }

private:
    QSystemTrayIcon m_tray;
    QPointer<QMenu> m_menu;
};

} // namespace

std::unique_ptr<NSStatusItemBackend> makeTrayStatusItemBackend()
{
    return std::make_unique<TrayStatusItemBackend>();
}
