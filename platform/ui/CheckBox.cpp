/*
 * Both constructors rely on OnOffButton, which turns toggled into Action.
 */
#include "ui/CheckBox.h"

namespace rb {

CheckBox::CheckBox(QWidget* parent) : OnOffButton(parent) {}

RadioButton::RadioButton(QWidget* parent) : OnOffButton(parent) {}

} // namespace rb
