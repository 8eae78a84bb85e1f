#include "ui/PushButton.h"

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

void PushButton::Event_Action()
{
    if (onAction)
        onAction();
}

} // namespace rb
