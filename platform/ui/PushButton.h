#pragma once
// The framework's PushButton: a button with a caption and an Action event. A window's default
// button is pressed by Return and Enter, its cancel button by Escape (see Window).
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

private:
    bool m_default = false;
    bool m_cancel = false;
};

} // namespace rb
