#pragma once
// The framework's CheckBox and RadioButton: a caption and an on/off Value. Action is raised
// whenever the Value changes, by the user or by code.
#include "ui/RectControl.h"

#include <QCheckBox>
#include <QRadioButton>
#include <functional>

namespace rb {

// What the two share, over the Qt button each one is.
template <typename QtButton>
class OnOffButton : public QtButton, public RectControl {
public:
    explicit OnOffButton(QWidget* parent) : QtButton(parent), RectControl(this)
    {
        QObject::connect(this, &QAbstractButton::toggled, this, [this] { Event_Action(); });
    }

    QString Caption() const { return this->text(); }
    void setCaption(const QString& caption) { this->setText(caption); }
    bool Value() const { return this->isChecked(); }
    void setValue(bool v) { this->setChecked(v); }

    virtual void Event_Action()
    {
        if (onAction)
            onAction();
    }
    std::function<void()> onAction;
};

class CheckBox : public OnOffButton<QCheckBox> {
    Q_OBJECT
public:
    explicit CheckBox(QWidget* parent = nullptr);
};

// Radio buttons in the same container exclude each other: turning one on turns the others off.
class RadioButton : public OnOffButton<QRadioButton> {
    Q_OBJECT
public:
    explicit RadioButton(QWidget* parent = nullptr);
};

} // namespace rb
