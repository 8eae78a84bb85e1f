#pragma once
// The framework's PushButton: a button with a caption and an Action event. As on a Linux
// desktop, Return and Enter press the button that has the keyboard focus, as Space does;
// elsewhere in a window they press its default button, and Escape its cancel button (see
// Window). A key presses a button only when it goes down and comes up again on that button: a
// key held down presses once, when it is let go, and a key whose press went to another control
// (which then moved the focus here) presses nothing. A double click on a button is one click
// (see Window).
#include "ui/RectControl.h"

#include <QPushButton>
#include <functional>

namespace rb {

class PushButton : public QPushButton, public RectControl {
    Q_OBJECT
public:
    explicit PushButton(QWidget* parent = nullptr);

    QString Caption() const { return text(); }
    void setCaption(const QString& caption) { setText(caption); }
    bool Default() const { return m_default; }
    void setDefault(bool v);
    bool Cancel() const { return m_cancel; }
    void setCancel(bool v) { m_cancel = v; }

    // Presses the button as a click does: raises Action when the button is enabled.
    void Push();

    virtual void Event_Action();
    std::function<void()> onAction;

    // Return or Enter without modifiers (the keypad's Enter included): the keys that press the
    // focused button, or else the window's default button.
    static bool isReturnKey(const QKeyEvent* event);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void disarm();

    bool m_default = false;
    bool m_cancel = false;
    // The Return or Enter key that went down on this button, until it comes up (0 for none).
    int m_armedKey = 0;
};

} // namespace rb
