#include "ui/Window.h"
#include "ui/Picture.h"
#include "ui/PushButton.h"
#include "ui/RectControl.h"
#include "ui/Screen.h"
#include "core/Timer.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>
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
    // A key that went down here presses nothing once the focus has moved away from where it
    // went down (its release then comes up elsewhere, or later on the first control again).
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        connect(app, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
            if (m_armedKey && now != m_armedFocus)
                disarmKey();
        });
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
        if (!m_closeButton || !m_minimizeButton || !m_maximizeButton) {
            flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint;
            if (m_closeButton)
                flags |= Qt::WindowCloseButtonHint;
            if (m_minimizeButton)
                flags |= Qt::WindowMinimizeButtonHint;
            if (m_maximizeButton)
                flags |= Qt::WindowMaximizeButtonHint;
        }
        break;
    }
    const bool wasVisible = isVisible();
    setWindowFlags(flags);
    if (wasVisible)
        show();
}

void Window::setCloseButton(bool v)
{
    m_closeButton = v;
    applyFlags();
}

void Window::setMinimizeButton(bool v)
{
    m_minimizeButton = v;
    applyFlags();
}

void Window::setMaximizeButton(bool v)
{
    m_maximizeButton = v;
    applyFlags();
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
    // Containers are made before the controls they hold, so placing in order of making puts
    // every control at its window rectangle.
    for (const auto& entry : std::as_const(m_controls))
        if (auto* rect = dynamic_cast<RectControl*>(entry.control))
            rect->Place();
    orderFocus();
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
    AddControl(name, -1, control, nullptr, 0);
}

void Window::AddControl(const QString& name, int index, QObject* control)
{
    AddControl(name, index, control, nullptr, 0);
}

void Window::AddControl(const QString& name, int index, QObject* control, QWidget* container, int page)
{
    if (!control)
        return;
    control->setObjectName(name);
    if (auto* c = dynamic_cast<Control*>(control)) {
        c->m_name = name;
        c->m_index = index;
    }
    auto* widget = qobject_cast<QWidget*>(control);
    if (widget) {
        if (widget->window() != this)
            widget->setParent(this);
        if (auto* rect = dynamic_cast<RectControl*>(control))
            rect->setContainer(container && isAncestorOf(container) ? container : nullptr, page);
        widget->show();
    } else if (control->parent() != this) {
        control->setParent(this);
    }
    m_controls.append({name, index, control});
}

QObject* Window::ControlByName(const QString& name) const
{
    for (const auto& entry : m_controls)
        if (entry.name == name)
            return entry.control;
    return nullptr;
}

QObject* Window::ControlByName(const QString& name, int index) const
{
    for (const auto& entry : m_controls)
        if (entry.name == name && entry.index == index)
            return entry.control;
    return nullptr;
}

QObject* Window::ControlAt(int index) const
{
    return index >= 0 && index < m_controls.size() ? m_controls.at(index).control : nullptr;
}

void Window::orderFocus()
{
    // Depth first: the controls of each container (the window first) in the order of their
    // TabIndex, each container followed by what it holds, page by page.
    QList<RectControl*> rects;
    for (const auto& entry : std::as_const(m_controls))
        if (auto* rect = dynamic_cast<RectControl*>(entry.control))
            rects.append(rect);
    QList<QWidget*> chain;
    std::function<void(QWidget*)> visit = [&](QWidget* container) {
        QList<RectControl*> here;
        for (auto* rect : std::as_const(rects))
            if (rect->Container() == container)
                here.append(rect);
        std::stable_sort(here.begin(), here.end(), [](RectControl* a, RectControl* b) {
            if (a->Page() != b->Page())
                return a->Page() < b->Page();
            return a->TabIndex() < b->TabIndex();
        });
        for (auto* rect : std::as_const(here)) {
            QWidget* w = rect->widget();
            if (w->focusPolicy() & Qt::TabFocus)
                chain.append(w);
            if (dynamic_cast<ContainerControl*>(w)) {
                // What a container holds of its own that takes the focus (a tab bar) first.
                for (auto* inner : w->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
                    if (!dynamic_cast<RectControl*>(inner) && (inner->focusPolicy() & Qt::TabFocus))
                        chain.append(inner);
                visit(w);
            }
        }
    };
    visit(nullptr);
    for (qsizetype i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain.at(i - 1), chain.at(i));
}

namespace {
// Return, Enter or Escape without modifiers: the keys that press a window's default or cancel
// button.
bool isDefaultOrCancelKey(const QKeyEvent* event)
{
    return PushButton::isReturnKey(event)
        || (event->key() == Qt::Key_Escape && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier);
}

// The last key event that reached a window, by the window system's clock.
struct SeenKey {
    QEvent::Type type = QEvent::None;
    int key = 0;
    quint64 time = 0;
};
SeenKey& lastSeenKey()
{
    static SeenKey seen;
    return seen;
}
} // namespace

bool Window::isRepeatOfHeldKey(const QKeyEvent* event)
{
    const SeenKey before = lastSeenKey();
    const quint64 time = event->timestamp();
    lastSeenKey() = {event->type(), event->key(), time};
    const bool spaceKey = event->key() == Qt::Key_Space;
    if (event->type() != QEvent::KeyPress || !(spaceKey || isDefaultOrCancelKey(event)))
        return false;
    // The display repeats a held key as a release and a press, the one right after the other,
    // each stamped with its clock's millisecond as it is made (so the press may be one later).
    // Qt marks them as repeats only when the press has already arrived when it handles the
    // release; on a busy machine it may not have, and the pair would look like a new press.
    // Such a press, right after its key came up and within Qt's own 10 ms of it, is a repeat all
    // the same; no hand lets a key up and down again that fast. Another key between the two
    // (keys typed in one burst, by a tool or a display that was busy, may all carry one moment)
    // makes it a press. The display's clock counts 32 bits of milliseconds and wraps.
    const bool unmarkedRepeat = time != 0 && before.type == QEvent::KeyRelease && before.key == event->key()
        && quint32(time - before.time) <= 10;
    // Space presses a focused button as it comes up, and the button ignores the repeats marked
    // as such (a text field types them); an unmarked one would press the button again.
    return unmarkedRepeat || (!spaceKey && event->isAutoRepeat());
}

void Window::keyPressEvent(QKeyEvent* event)
{
    if (!isDefaultOrCancelKey(event)) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Taken here; the button is pressed when the key comes up on the control that had the
    // focus when it went down. A repeat of a key held down presses nothing, wherever the focus
    // went meanwhile.
    event->accept();
    if (event->isAutoRepeat())
        return;
    disarmKey();
    m_armedKey = event->key();
    m_armedFocus = QApplication::focusWidget();
    // The key comes up where the focus is then: watched on the control that has it now (the
    // window itself when none has), it is seen only if the focus stayed.
    m_armedTarget = m_armedFocus ? m_armedFocus.data() : static_cast<QWidget*>(this);
    m_armedTarget->installEventFilter(this);
}

void Window::disarmKey()
{
    if (m_armedTarget)
        m_armedTarget->removeEventFilter(this);
    m_armedKey = 0;
    m_armedFocus = nullptr;
    m_armedTarget = nullptr;
}

bool Window::releaseArmedKey(QObject* watched, QKeyEvent* event)
{
    if (!m_armedKey || watched != m_armedTarget || !isDefaultOrCancelKey(event) || event->key() != m_armedKey)
        return false;
    if (event->isAutoRepeat())
        return true;
    const bool sameFocus = QApplication::focusWidget() == m_armedFocus;
    disarmKey();
    if (!sameFocus)
        return false;
    const bool isDefaultKey = event->key() != Qt::Key_Escape;
    for (const auto& entry : std::as_const(m_controls)) {
        auto* button = qobject_cast<PushButton*>(entry.control);
        if (!button || !(isDefaultKey ? button->Default() : button->Cancel()))
            continue;
        if (button->isVisible() && button->isEnabled()) {
            button->Push();
            return true;
        }
    }
    return false;
}

void Window::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange && !isActiveWindow())
        disarmKey();
    QWidget::changeEvent(event);
}

void Window::showEvent(QShowEvent* event)
{
    // The native window exists once shown; the filter sees its mouse events before any control
    // (installing it again on a later show changes nothing).
    if (QWindow* handle = windowHandle())
        handle->installEventFilter(this);
    QWidget::showEvent(event);
}

bool Window::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if ((type == QEvent::KeyPress || type == QEvent::KeyRelease) && watched == windowHandle()
        && isRepeatOfHeldKey(static_cast<QKeyEvent*>(event)))
        return true;
    if (type == QEvent::KeyRelease)
        return releaseArmedKey(watched, static_cast<QKeyEvent*>(event)) || QWidget::eventFilter(watched, event);
    if (watched != windowHandle() || (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick))
        return QWidget::eventFilter(watched, event);
    auto* mouse = static_cast<QMouseEvent*>(event);
    QWidget* under = childAt(mouse->position().toPoint());
    if (!under)
        under = this;
    if (type == QEvent::MouseButtonPress) {
        // A press that makes a double click is followed by the double click itself, which the
        // controls take as their second press; the first press is the one to compare with.
        if (!(mouse->flags() & Qt::MouseEventCreatedDoubleClick))
            m_firstPress = under;
        return false;
    }
    if (qobject_cast<PushButton*>(under) || under != m_firstPress) {
        event->accept();
        return true;
    }
    return false;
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
