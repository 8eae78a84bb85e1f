/*
 * Wraps one owned QAction as a menu item: the setters write through to the action, and its
 * triggered signal comes back as the virtual Event_Action(). The title is also kept here as it was
 * given, because the action receives only the converted text. A submenu is shared: the item holds
 * a reference while the action points at its QMenu.
 */
#include "statusitem/NSMenuItemMBS.h"
#include "statusitem/NSMenuMBS.h"

#include <QAction>
#include <QMenu>

NSMenuItemMBS::NSMenuItemMBS()
    : m_action(std::make_unique<QAction>())
{
    // The item outlives none of its connections: the action is its own.
    QObject::connect(m_action.get(), &QAction::triggered, m_action.get(), [this] { Event_Action(); });
}

NSMenuItemMBS::~NSMenuItemMBS()
{
    // Detach the submenu before the action goes, so that a menu still shown elsewhere is not
    // left pointing at this action.
    if (m_action)
        m_action->setMenu(static_cast<QMenu*>(nullptr));
}

void NSMenuItemMBS::CreateMenuItem(const QString& title, const QString&)
{
    // Undoes an earlier CreateSeparator(), which leaves the title and submenu as they were.
    m_action->setSeparator(false);
    setTitle(title);
}

void NSMenuItemMBS::CreateSeparator()
{
    m_action->setSeparator(true);
}

bool NSMenuItemMBS::isSeparator() const { return m_action->isSeparator(); }

void NSMenuItemMBS::setTitle(const QString& title)
{
    m_title = title;
    m_action->setText(displayText(title));
    m_action->setIconText(displayText(title));
}

bool NSMenuItemMBS::Enabled() const { return m_action->isEnabled(); }
void NSMenuItemMBS::setEnabled(bool enabled) { m_action->setEnabled(enabled); }
void NSMenuItemMBS::setToolTip(const QString& tip)
{
    m_toolTip = tip;
    m_action->setToolTip(tip);
}

void NSMenuItemMBS::setSubmenu(std::shared_ptr<NSMenuMBS> menu)
{
    // The action leaves the old QMenu before m_submenu drops what may be its last owner; null just
    // detaches.
    m_action->setMenu(menu ? menu->unfilledMenu() : static_cast<QMenu*>(nullptr));
    m_submenu = std::move(menu);
}

QString NSMenuItemMBS::displayText(const QString& title)
{
    QString shown;
    shown.reserve(title.size());
    for (const QChar c : title) {
        // "R&D", a tab and "x" become "R&&D x".
        if (c == u'&')
            shown += QStringLiteral("&&");
        else if (c.category() == QChar::Other_Control || c == QChar::LineSeparator
                 || c == QChar::ParagraphSeparator)
            shown += u' ';
        else
            shown += c;
    }
    return shown;
}
