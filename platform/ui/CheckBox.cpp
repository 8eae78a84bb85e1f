#include "ui/CheckBox.h"

namespace rb {

CheckBox::CheckBox(QWidget* parent) : QCheckBox(parent), RectControl(this)
{
    connect(this, &QCheckBox::toggled, this, [this] { Event_Action(); });
}

void CheckBox::Event_Action()
{
    if (onAction)
        onAction();
}

RadioButton::RadioButton(QWidget* parent) : QRadioButton(parent), RectControl(this)
{
    connect(this, &QRadioButton::toggled, this, [this] { Event_Action(); });
}

void RadioButton::Event_Action()
{
    if (onAction)
        onAction();
}

} // namespace rb
