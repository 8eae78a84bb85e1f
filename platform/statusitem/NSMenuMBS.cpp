#include "statusitem/NSMenuMBS.h"
#include "statusitem/NSMenuItemMBS.h"

#include <QAction>
#include <QMenu>

NSMenuMBS::NSMenuMBS(const QString& title)
    : m_menu(std::make_unique<QMenu>())
{
    m_menu->setTitle(NSMenuItemMBS::displayText(title));
    m_menu->setToolTipsVisible(true);
    m_menu->setSeparatorsCollapsible(false);   // two separators in a row are both shown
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
    m_menu->addAction(item->qaction());
    m_items.append(std::move(item));
}
