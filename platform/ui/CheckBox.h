#pragma once
// The framework's CheckBox and RadioButton: a caption and an on/off Value. Action is raised
// whenever the Value changes, by the user or by code.
#include "ui/RectControl.h"

#include <QCheckBox>
#include <QRadioButton>
#include <functional>

namespace rb {

class CheckBox : public QCheckBox, public RectControl {
    Q_OBJECT
public:
    explicit CheckBox(QWidget* parent = nullptr);

    QString Caption() const { return text(); }
    void setCaption(const QString& caption) { setText(caption); }
    bool Value() const { return isChecked(); }
    void setValue(bool v) { setChecked(v); }

    virtual void Event_Action();
    std::function<void()> onAction;
};

// Radio buttons in the same container exclude each other: turning one on turns the others off.
class RadioButton : public QRadioButton, public RectControl {
    Q_OBJECT
public:
    explicit RadioButton(QWidget* parent = nullptr);

    QString Caption() const { return text(); }
    void setCaption(const QString& caption) { setText(caption); }
    bool Value() const { return isChecked(); }
    void setValue(bool v) { setChecked(v); }

    virtual void Event_Action();
    std::function<void()> onAction;
};

} // namespace rb
