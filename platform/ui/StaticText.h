#pragma once
// The framework's StaticText: a label that shows its text as plain text only, never as rich
// text or links (it shows text that comes from mail). Geometry is relative to its window's
// content area.
#include "ui/Window.h"

#include <QColor>
#include <QLabel>
#include <functional>

namespace rb {

class StaticText : public QLabel, public Control {
    Q_OBJECT
public:
    // Text alignments of the framework: 0 left, 1 centred, 2 right.
    enum { AlignLeft = 0, AlignCenter = 1, AlignRight = 2 };

    explicit StaticText(QWidget* parent = nullptr);

    QString Text() const { return text(); }
    void setText(const QString& text);

    int Left() const { return x(); }
    void setLeft(int v) { move(v, y()); }
    int Top() const { return y(); }
    void setTop(int v) { move(x(), v); }
    int Width() const { return width(); }
    void setWidth(int v) { resize(v, height()); }
    int Height() const { return height(); }
    void setHeight(int v) { resize(width(), v); }
    void setBounds(int left, int top, int width, int height) { setGeometry(left, top, width, height); }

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
