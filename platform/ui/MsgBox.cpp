/*
 * Shows the message in a box and returns once it is closed; with the msgBox hook set, no window
 * opens.
 */
#include "ui/MsgBox.h"
#include "core/Outside.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace rb {

void MsgBox(const QString& message)
{
    if (outside().msgBox) {
        outside().msgBox(message);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, QCoreApplication::applicationName(), message, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace rb
