#include "ui/UiServices.h"
#include "core/Outside.h"

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>

namespace rb {

namespace {

void showNotice(const QString& message)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return; // no widgets, no box
    // The text may come from a file: shown as it is, never as rich text. The box does not wait
    // for its answer, so no nested event loop runs.
    auto* box = new QMessageBox(QMessageBox::Warning, QCoreApplication::applicationName(), message,
                                QMessageBox::Ok);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

QClipboard* clipboard()
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
}

} // namespace

void installUiServices()
{
    installOutside([](Outside& o) {
        o.noticeBox = showNotice;
        o.clipboardText = [] {
            QClipboard* c = clipboard();
            return c ? c->text() : QString();
        };
        o.setClipboardText = [](const QString& text) {
            if (QClipboard* c = clipboard())
                c->setText(text);
        };
    });
}

} // namespace rb
