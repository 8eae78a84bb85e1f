#pragma once
// One item of a status menu (or of a submenu): a normal item with a title, tool tip, tag and an
// optional submenu, or a separator. The item raises Event_Action when the user chooses it.
//
// Titles are plain text: what the program sets is what the user sees ("&" stays "&", a tab or
// line break shows as a blank). Title() gives back exactly the text that was set.
#include <QString>
#include <memory>

class QAction;
class NSMenuMBS;

class NSMenuItemMBS {
public:
    NSMenuItemMBS();
    virtual ~NSMenuItemMBS();
    NSMenuItemMBS(const NSMenuItemMBS&) = delete;
    NSMenuItemMBS& operator=(const NSMenuItemMBS&) = delete;

    // Makes this a normal item with the title; the key equivalent is not supported and must be
    // empty (the status menu never has one).
    void CreateMenuItem(const QString& title, const QString& keyEquivalent = QString());
    // Makes this a separator.
    void CreateSeparator();
    bool isSeparator() const;

    QString Title() const { return m_title; }
    void setTitle(const QString& title);
    bool Enabled() const;
    void setEnabled(bool enabled);
    QString toolTip() const { return m_toolTip; }
    void setToolTip(const QString& tip);
    int tag() const { return m_tag; }
    void setTag(int tag) { m_tag = tag; }

    // The submenu shown under this item, or null. The item keeps it alive while it shows it.
    std::shared_ptr<NSMenuMBS> Submenu() const { return m_submenu; }
    void setSubmenu(std::shared_ptr<NSMenuMBS> menu);

    // The Action event: the user chose the item. Does nothing here; subclasses handle it.
    virtual void Event_Action() {}

    // The Qt action that shows this item in a QMenu.
    QAction* qaction() const { return m_action.get(); }

    // The text shown for a title: "&" doubled (no keyboard mnemonic), tabs and line breaks as
    // blanks (no shortcut column, one line).
    static QString displayText(const QString& title);

private:
    std::unique_ptr<QAction> m_action;
    QString m_title;
    QString m_toolTip;
    int m_tag = 0;
    std::shared_ptr<NSMenuMBS> m_submenu;
};
