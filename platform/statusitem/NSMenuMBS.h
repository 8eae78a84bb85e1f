#pragma once
// A menu of the status item, or a submenu of one of its items. The menu keeps its items alive.
#include <QList>
#include <QString>
#include <memory>

class QMenu;
class NSMenuItemMBS;

class NSMenuMBS {
public:
    explicit NSMenuMBS(const QString& title = QString());
    ~NSMenuMBS();
    NSMenuMBS(const NSMenuMBS&) = delete;
    NSMenuMBS& operator=(const NSMenuMBS&) = delete;

    // Appends the item at the end of the menu.
    void addItem(std::shared_ptr<NSMenuItemMBS> item);

    int count() const { return static_cast<int>(m_items.size()); }
    std::shared_ptr<NSMenuItemMBS> item(int index) const { return m_items.value(index); }

    QMenu* qmenu() const { return m_menu.get(); }

private:
    std::unique_ptr<QMenu> m_menu;
    QList<std::shared_ptr<NSMenuItemMBS>> m_items;
};
