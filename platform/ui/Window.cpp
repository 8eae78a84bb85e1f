#include "ui/Window.h"
#include "ui/Picture.h"
#include "ui/Screen.h"
#include "core/Timer.h"

#include <QCloseEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

namespace rb {

Control::~Control() = default;

void Control::Event_Open()
{
    if (onOpen)
        onOpen();
}

namespace {
// Open windows, frontmost first.
QList<Window*>& openWindows()
{
    static QList<Window*> list;
    return list;
}

void bringToFrontOfList(Window* w)
{
    auto& list = openWindows();
    list.removeAll(w);
    list.prepend(w);
}
} // namespace

int WindowCount() { return int(openWindows().size()); }

Window* WindowAt(int index)
{
    const auto& list = openWindows();
    return index >= 0 && index < list.size() ? list.at(index) : nullptr;
}

Window::Window() : QWidget(nullptr)
{
    setAttribute(Qt::WA_DeleteOnClose, false);
    applyFlags();
    resize(100, 100);
    applySizeLimits();
    bringToFrontOfList(this);
}

Window::~Window()
{
    openWindows().removeAll(this);
}

int Window::Left() const { return geometry().x(); }
int Window::Top() const { return geometry().y(); }
int Window::Width() const { return geometry().width(); }
int Window::Height() const { return geometry().height(); }

void Window::setLeft(int v)
{
    const QRect g = geometry();
    setGeometry(v, g.y(), g.width(), g.height());
}

void Window::setTop(int v)
{
    const QRect g = geometry();
    setGeometry(g.x(), v, g.width(), g.height());
}

void Window::setWidth(int v)
{
    const QRect g = geometry();
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    setGeometry(g.x(), g.y(), v, g.height());
    applySizeLimits();
}

void Window::setHeight(int v)
{
    const QRect g = geometry();
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    setGeometry(g.x(), g.y(), g.width(), v);
    applySizeLimits();
}

QString Window::Title() const { return windowTitle(); }
void Window::setTitle(const QString& title) { setWindowTitle(title); }

void Window::setFrame(int frame)
{
    m_frame = frame;
    applyFlags();
}

bool Window::Visible() const { return m_opened ? isVisible() : m_visible; }

void Window::setResizeable(bool resizeable)
{
    m_resizeable = resizeable;
    applySizeLimits();
}

void Window::setMinSize(int minWidth, int minHeight)
{
    m_minWidth = minWidth;
    m_minHeight = minHeight;
    applySizeLimits();
}

void Window::setMaxSize(int maxWidth, int maxHeight)
{
    m_maxWidth = maxWidth;
    m_maxHeight = maxHeight;
    applySizeLimits();
}

void Window::applySizeLimits()
{
    if (!m_resizeable) {
        setFixedSize(geometry().size());
        return;
    }
    setMinimumSize(std::min(m_minWidth, width()), std::min(m_minHeight, height()));
    setMaximumSize(std::max(m_maxWidth, width()), std::max(m_maxHeight, height()));
}

void Window::applyFlags()
{
    Qt::WindowFlags flags = Qt::Window;
    switch (m_frame) {
    case FramePlainBox:
        flags |= Qt::FramelessWindowHint;
        break;
    case FrameFloating:
        flags |= Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
        break;
    default:
        break;
    }
    const bool wasVisible = isVisible();
    setWindowFlags(flags);
    if (wasVisible)
        show();
}

void Window::setHasBackColor(bool v)
{
    m_hasBackColor = v;
    update();
}

void Window::setBackColor(const QColor& c)
{
    m_backColor = c;
    update();
}

void Window::setBackdrop(std::shared_ptr<Picture> picture)
{
    m_backdrop = std::move(picture);
    update();
}

void Window::setTransparencyMBS(float value)
{
    m_transparency = value;
    setWindowOpacity(std::clamp(double(value), 0.0, 1.0));
}

void Window::placeOnScreen()
{
    if (m_placement != PlacementMainScreen)
        return;
    const QRect area = Screen(0).available;
    if (area.isEmpty())
        return;
    const QRect g = geometry();
    setGeometry(area.x() + (area.width() - g.width()) / 2, area.y() + (area.height() - g.height()) / 2,
                g.width(), g.height());
}

void Window::Open()
{
    if (m_opened || m_closed)
        return;
    m_opened = true;
    placeOnScreen();
    for (const auto& entry : std::as_const(m_controls)) {
        if (auto* control = dynamic_cast<Control*>(entry.control))
            control->Event_Open();
        if (m_closed)
            return;
    }
    Event_Open();
    if (m_visible && !m_closed)
        Show();
}

void Window::Show()
{
    if (m_closed)
        return;
    show();
    raise();
    // A window that must not take the keyboard from the user's program (a notification) is
    // only brought to the front.
    if (!testAttribute(Qt::WA_ShowWithoutActivating))
        activateWindow();
    bringToFrontOfList(this);
}

void Window::SetFocus()
{
    activateWindow();
    setFocus(Qt::OtherFocusReason);
}

void Window::Close()
{
    if (m_closed)
        return;
    m_closed = true;
    // No timer of a closed window fires again.
    for (auto* timer : findChildren<Timer*>())
        timer->setMode(Timer::ModeOff);
    openWindows().removeAll(this);
    Event_Close();
    hide();
    deleteLater();
}

void Window::closeEvent(QCloseEvent* event)
{
    // Closed by the window manager: the same as Close().
    event->accept();
    Close();
}

void Window::AddControl(const QString& name, QObject* control)
{
    if (!control)
        return;
    control->setObjectName(name);
    if (auto* widget = qobject_cast<QWidget*>(control)) {
        if (widget->parentWidget() != this)
            widget->setParent(this);
        widget->show();
    } else if (control->parent() != this) {
        control->setParent(this);
    }
    m_controls.append({name, control});
}

QObject* Window::ControlByName(const QString& name) const
{
    for (const auto& entry : m_controls)
        if (entry.name == name)
            return entry.control;
    return nullptr;
}

QObject* Window::ControlAt(int index) const
{
    return index >= 0 && index < m_controls.size() ? m_controls.at(index).control : nullptr;
}

void Window::mousePressEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    event->accept();
    Event_MouseDown(at.x(), at.y());
}

void Window::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (m_hasBackColor)
        painter.fillRect(rect(), m_backColor);
    if (m_backdrop)
        painter.drawImage(QPoint(0, 0), m_backdrop->image());
}

} // namespace rb
