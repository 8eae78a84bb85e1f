#pragma once
// The framework's PushButton: a button with a caption and an Action event. As on a Linux
// desktop, Return and Enter press the button that has the keyboard focus, as Space does;
// elsewhere in a window they press its default button, and Escape its cancel button (see
// Window). A double click on a button is one click (see Window).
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

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool m_default = false;
    bool m_cancel = false;
};

} // namespace rb
