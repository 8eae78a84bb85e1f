/*
 * Keeps an image and a menu and passes their Qt forms to a backend that draws them. Both setters
 * end in showItem, which sends the icon first and then turns the item visible once, so setting a
 * null image still brings the item up. Destruction hides the item and detaches the menu.
 */
#include "statusitem/NSStatusItemMBS.h"
#include "statusitem/NSImageMBS.h"
#include "statusitem/NSMenuItemMBS.h"
#include "statusitem/NSMenuMBS.h"
#include "statusitem/NSStatusItemBackend.h"
#include "core/Outside.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QPixmap>

NSStatusItemMBS::NSStatusItemMBS()
{
    if (rb::outside().makeStatusItem)
        m_backend = rb::outside().makeStatusItem();
    // A hook that returns null falls back to the tray, so m_backend is set from here on.
    if (!m_backend)
        m_backend = makeTrayStatusItemBackend();
}

NSStatusItemMBS::~NSStatusItemMBS()
{
    if (m_shown)
        m_backend->setVisible(false);
    // m_menu is destroyed before m_backend, so the backend must let go of the menu first.
    m_backend->setMenu(nullptr);
}

bool NSStatusItemMBS::Available() const { return m_backend->isAvailable(); }

bool NSStatusItemMBS::CreateMenu() { return true; }

void NSStatusItemMBS::setImage(std::shared_ptr<NSImageMBS> image)
{
    m_image = std::move(image);
    showItem();
}

void NSStatusItemMBS::setMenu(std::shared_ptr<NSMenuMBS> menu)
{
    m_menu = std::move(menu);
    QMenu* qmenu = m_menu ? m_menu->qmenu() : nullptr;
    // Checked when the menu is set: a listener installed later is not connected to this menu. The
    // callback reads the hook again because it may have been cleared meanwhile.
    if (qmenu && rb::outside().menuShown) {
        // Every time the menu opens, the titles as drawn go to whoever listens (a test).
        QObject::connect(qmenu, &QMenu::aboutToShow, qmenu, [qmenu] {
            const auto& tell = rb::outside().menuShown;
            if (!tell)
                return;
            QStringList titles;
            for (QAction* a : qmenu->actions())
                titles << (a->isSeparator() ? QStringLiteral("-")
                                            : a->text().replace(QStringLiteral("&&"), QStringLiteral("&")));
            tell(titles);
        });
    }
    m_backend->setMenu(qmenu);
    showItem();
}

QIcon NSStatusItemMBS::shownIcon() const
{
    if (m_image && !m_image->isNull())
        return m_image->toIcon();
    return fallbackIcon();
}

void NSStatusItemMBS::showItem()
{
    m_backend->setIcon(shownIcon());
    if (!m_shown) {
        m_shown = true;
        m_backend->setVisible(true);
    }
}

QIcon NSStatusItemMBS::fallbackIcon()
{
    QPixmap pm(22, 22);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF body(2.5, 5.5, 17, 12);
    p.setPen(QPen(QColor(30, 30, 30), 1.5));
    p.setBrush(QColor(250, 250, 250));
    p.drawRect(body);
    // The two flap lines meet just below the centre (11, 11.5), at (11, 12.5).
    p.drawLine(body.topLeft(), QPointF(body.center().x(), body.center().y() + 1));
    p.drawLine(body.topRight(), QPointF(body.center().x(), body.center().y() + 1));
    p.end();
    return QIcon(pm);
}
