#pragma once
// The framework's TextField (also known as EditField): one line of editable text, optionally
// masked (Password) and aligned (Alignment 0 the default, 1 left, 2 centred, 3 right).
#include "ui/RectControl.h"

#include <QLineEdit>
#include <functional>

namespace rb {

class TextField : public QLineEdit, public RectControl {
    Q_OBJECT
public:
    enum { AlignDefault = 0, AlignLeft = 1, AlignCenter = 2, AlignRight = 3 };

    explicit TextField(QWidget* parent = nullptr);

    QString Text() const { return text(); }
    void setText(const QString& text) { QLineEdit::setText(text); }
    bool Password() const { return echoMode() == QLineEdit::Password; }
    void setPassword(bool v) { setEchoMode(v ? QLineEdit::Password : QLineEdit::Normal); }
    int Alignment() const { return m_alignment; }
    void setAlignment(int alignment);
    bool ReadOnly() const { return isReadOnly(); }
    void setReadOnly(bool v) { QLineEdit::setReadOnly(v); }
    // The most characters it takes; 0 for no limit.
    int LimitText() const { return m_limit; }
    void setLimitText(int n);

    // Raised whenever the text changes, by the user or by code.
    virtual void Event_TextChange();
    std::function<void()> onTextChange;

private:
    using QLineEdit::setAlignment;
    int m_alignment = AlignDefault;
    int m_limit = 0;
};

using EditField = TextField;

} // namespace rb
