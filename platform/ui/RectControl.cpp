/*
 * Keeps a control at its window rectangle: a change of bounds or an accepted change of container
 * ends in Place(), which converts that rectangle to the present parent's coordinates.
 */
#include "ui/RectControl.h"

namespace rb {

ContainerControl::~ContainerControl() = default;

void RectControl::setBounds(int left, int top, int width, int height)
{
    m_bounds = QRect(left, top, width, height);
    Place();
}

void RectControl::setContainer(QWidget* container, int page)
{
    QWidget* holder = nullptr;
    // A widget that is no ContainerControl gives no holder either, and is refused like a missing
    // page.
    if (auto* c = dynamic_cast<ContainerControl*>(container))
        holder = c->PageWidget(page);
    if (container && !holder)
        return;   // no such page: the control stays where it is
    m_container = container;
    m_page = container ? page : 0;
    if (holder && m_self->parentWidget() != holder)
        m_self->setParent(holder);
    Place();
}

void RectControl::setTabStop(bool v)
{
    m_tabStop = v;
    if (!v)
        m_self->setFocusPolicy(Qt::NoFocus);
}

void RectControl::Place()
{
    // With the parent at (10, 30) in the window, bounds at (50, 80) become local (40, 50).
    QPoint origin;
    QWidget* parent = m_self->parentWidget();
    QWidget* top = m_self->window();
    if (parent && top && parent != top)
        origin = parent->mapTo(top, QPoint(0, 0));
    const QRect local = m_bounds.translated(-origin);
    if (m_self->geometry() != local)
        m_self->setGeometry(local);
}

} // namespace rb
