#include "statusitem/NSMenuMBS.h"
#include "statusitem/NSMenuItemMBS.h"

#include <QAction>
#include <QMenu>
#include <utility>

NSMenuMBS::NSMenuMBS(const QString& title)
    : m_menu(std::make_unique<QMenu>())
{
    m_menu->setTitle(NSMenuItemMBS::displayText(title));
    m_menu->setToolTipsVisible(true);
    m_menu->setSeparatorsCollapsible(false);   // two separators in a row are both shown
    QObject::connect(m_menu.get(), &QMenu::aboutToShow, m_menu.get(), [this] { fill(); });
}

QMenu* NSMenuMBS::qmenu() const
{
    fill();
    return m_menu.get();
}

void NSMenuMBS::makeItems() const
{
    if (!m_maker)
        return;
    const auto maker = std::exchange(m_maker, nullptr);
    maker(const_cast<NSMenuMBS&>(*this));
}

void NSMenuMBS::fill() const
{
    makeItems();
    if (m_unshown.isEmpty())
        return;
    m_menu->addActions(m_unshown);
    m_unshown.clear();
}

NSMenuMBS::~NSMenuMBS()
{
    // The actions belong to the items, which may live on (a socket keeps its message items).
    m_menu->clear();
}

void NSMenuMBS::addItem(std::shared_ptr<NSMenuItemMBS> item)
{
    if (!item)
        return;
    m_unshown.append(item->qaction());
    m_items.append(std::move(item));
}
