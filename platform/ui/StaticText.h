#pragma once
// The framework's StaticText: a label that shows its text as plain text only, never as rich
// text or links (it shows text that comes from mail). Geometry is in window coordinates.
#include "ui/RectControl.h"

#include <QColor>
#include <QLabel>
#include <functional>

namespace rb {

class StaticText : public QLabel, public RectControl {
    Q_OBJECT
public:
    // Text alignments of the framework: 0 left, 1 centred, 2 right.
    enum { AlignLeft = 0, AlignCenter = 1, AlignRight = 2 };

    explicit StaticText(QWidget* parent = nullptr);

    QString Text() const { return text(); }
    void setText(const QString& text);
    // The same text under the name that the control-state records use.
    QString Caption() const { return text(); }
    void setCaption(const QString& text) { setText(text); }

    int TextAlign() const { return m_align; }
    void setTextAlign(int align);
    bool Multiline() const { return wordWrap(); }
    void setMultiline(bool v) { setWordWrap(v); }
    double TextSize() const { return font().pointSizeF(); }
    void setTextSize(double points);
    bool Bold() const { return font().bold(); }
    void setBold(bool v);
    QColor TextColor() const;
    void setTextColor(const QColor& c);

    // MouseDown(x, y) in the label's own coordinates; true when handled. With no handler set
    // the click goes on to the window.
    std::function<bool(int x, int y)> onMouseDown;

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    using QLabel::setTextFormat;   // the text format stays plain
    int m_align = AlignLeft;
};

} // namespace rb
