#pragma once
// The framework's MsgBox: a modal message with an OK button. The text is shown as plain text.
// Goes through rb::outside().msgBox when a test set it.
#include <QString>

namespace rb {

void MsgBox(const QString& message);

} // namespace rb
