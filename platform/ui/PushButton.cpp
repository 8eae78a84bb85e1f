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

void PushButton::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
        // Taken here, so that it never goes on to press the window's default button instead; a
        // key held down presses once.
        event->accept();
        if (!event->isAutoRepeat())
            Push();
        return;
    }
    QPushButton::keyPressEvent(event);
}

void PushButton::Event_Action()
{
    if (onAction)
        onAction();
}

} // namespace rb
