#pragma once
// What the framework's visible controls share (its RectControl): a place in the window given in
// window coordinates (pixels from the top-left corner of the window's content area), whatever
// container holds the control; a container and page; enabled state; a place in the keyboard
// focus order of its container. And what the containers share: a widget that holds the
// controls of each of their pages.
//
// A control always stands at its window rectangle: it is put into its container's page and
// placed there relative to the page, so that what a tab panel or a group box draws around its
// pages does not move the controls inside.
#include "ui/Window.h"

#include <QRect>
#include <QWidget>

namespace rb {

// A control that holds other controls, on one or more pages (a group box has one page, a tab
// panel one per tab).
class ContainerControl {
public:
    virtual ~ContainerControl();
    // The widget that holds the controls of a page; null when there is no such page.
    virtual QWidget* PageWidget(int page) = 0;
};

class RectControl : public Control {
public:
    explicit RectControl(QWidget* self) : m_self(self) {}

    // The rectangle in window coordinates.
    int Left() const { return m_bounds.x(); }
    int Top() const { return m_bounds.y(); }
    int Width() const { return m_bounds.width(); }
    int Height() const { return m_bounds.height(); }
    void setLeft(int v) { setBounds(v, Top(), Width(), Height()); }
    void setTop(int v) { setBounds(Left(), v, Width(), Height()); }
    void setWidth(int v) { setBounds(Left(), Top(), v, Height()); }
    void setHeight(int v) { setBounds(Left(), Top(), Width(), v); }
    void setBounds(int left, int top, int width, int height);
    QRect Bounds() const { return m_bounds; }

    // Enabled state: read with Enabled(), set with QWidget::setEnabled.
    bool Enabled() const { return m_self->isEnabled(); }

    // The container the control belongs to (null: the window itself) and its page there.
    QWidget* Container() const { return m_container; }
    int Page() const { return m_page; }
    // Puts the control on a page of a container (null container: the window's content area).
    void setContainer(QWidget* container, int page);

    // Its place in the keyboard focus order among the controls of its container, and whether
    // the Tab key stops at it at all.
    int TabIndex() const { return m_tabIndex; }
    void setTabIndex(int v) { m_tabIndex = v; }
    bool TabStop() const { return m_tabStop; }
    void setTabStop(bool v);

    // Puts the widget at its window rectangle inside its present parent.
    void Place();

    QWidget* widget() const { return m_self; }

private:
    QWidget* m_self;
    QWidget* m_container = nullptr;
    int m_page = 0;
    QRect m_bounds;
    int m_tabIndex = 0;
    bool m_tabStop = true;
};

} // namespace rb
