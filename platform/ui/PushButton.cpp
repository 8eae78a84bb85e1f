#include "ui/PushButton.h"

#include <QKeyEvent>

namespace rb {

PushButton::PushButton(QWidget* parent) : QPushButton(parent), RectControl(this)
{
    setAutoDefault(false);
    connect(this, &QPushButton::clicked, this, [this] { Event_Action(); });
}

void PushButton::setDefault(bool v)
{
    m_default = v;
    QPushButton::setDefault(v);   // drawn as the default button where the style does so
}

void PushButton::Push()
{
    if (isEnabled())
        click();
}

bool PushButton::isReturnKey(const QKeyEvent* event)
{
    const int key = event->key();
    return (key == Qt::Key_Return || key == Qt::Key_Enter)
        && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

void PushButton::keyPressEvent(QKeyEvent* event)
{
    if (isReturnKey(event)) {
        // Taken here, so that it never goes on to press the window's default button instead.
        // The button is pressed when the key comes up on it (as Space does); the key's repeats
        // while it is held press nothing.
        event->accept();
        if (!event->isAutoRepeat() && isEnabled()) {
            m_armedKey = event->key();
            setDown(true);
        }
        return;
    }
    QPushButton::keyPressEvent(event);
}

void PushButton::keyReleaseEvent(QKeyEvent* event)
{
    if (isReturnKey(event)) {
        event->accept();
        if (event->isAutoRepeat() || event->key() != m_armedKey)
            return;
        disarm();
        Push();
        return;
    }
    QPushButton::keyReleaseEvent(event);
}

void PushButton::disarm()
{
    if (m_armedKey == 0)
        return;
    m_armedKey = 0;
    setDown(false);
}

// A key that went down on the button and comes up after the focus, the button's state or its
// page changed presses nothing.
void PushButton::focusOutEvent(QFocusEvent* event)
{
    disarm();
    QPushButton::focusOutEvent(event);
}

void PushButton::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange && !isEnabled())
        disarm();
    QPushButton::changeEvent(event);
}

void PushButton::hideEvent(QHideEvent* event)
{
    disarm();
    QPushButton::hideEvent(event);
}

void PushButton::Event_Action()
{
    if (onAction)
        onAction();
}

} // namespace rb
