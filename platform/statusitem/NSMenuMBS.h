#pragma once
// A menu of the status item, or a submenu of one of its items. The menu keeps its items alive.
#include <QList>
#include <QString>
#include <functional>
#include <memory>

class QAction;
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

    int count() const
    {
        makeItems();
        return static_cast<int>(m_items.size());
    }
    std::shared_ptr<NSMenuItemMBS> item(int index) const
    {
        makeItems();
        return m_items.value(index);
    }

    // Items made only when they are first needed: `maker` is called once, when the menu is about
    // to show or its items are first looked at (count, item, qmenu), and adds them with addItem.
    void setItemMaker(std::function<void(NSMenuMBS& menu)> maker) { m_maker = std::move(maker); }

    // The Qt menu, with every item added so far.
    QMenu* qmenu() const;

private:
    friend class NSMenuItemMBS;
    // Items are put into the Qt menu when it is about to show (or when qmenu() is asked for), not
    // when they are added: a submenu rebuilt at every check costs little until it is opened.
    void fill() const;
    void makeItems() const;
    QMenu* unfilledMenu() const { return m_menu.get(); }

    std::unique_ptr<QMenu> m_menu;
    QList<std::shared_ptr<NSMenuItemMBS>> m_items;
    mutable QList<QAction*> m_unshown;   // actions of items added since the last fill
    mutable std::function<void(NSMenuMBS&)> m_maker;
};
