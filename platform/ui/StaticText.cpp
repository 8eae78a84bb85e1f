/*
 * Keeps the label to plain text and passes alignment, font and colour settings to QLabel, so the
 * getters read them back from the widget; the alignment number alone is also held here, in
 * m_align.
 */
#include "ui/StaticText.h"

#include <QMouseEvent>
#include <QPalette>

namespace rb {

StaticText::StaticText(QWidget* parent) : QLabel(parent), RectControl(this)
{
    QLabel::setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::NoTextInteraction);
    setOpenExternalLinks(false);
    setWordWrap(false);
    setTextAlign(AlignLeft);
}

void StaticText::setText(const QString& text)
{
    QLabel::setText(text);
}

void StaticText::setTextAlign(int align)
{
    m_align = align;
    Qt::Alignment h = Qt::AlignLeft;
    if (align == AlignCenter)
        h = Qt::AlignHCenter;
    else if (align == AlignRight)
        h = Qt::AlignRight;
    // Text stays at the top for every align value; an unknown one, such as 7, shows at the left
    // while TextAlign() still gives 7.
    setAlignment(h | Qt::AlignTop);
}

void StaticText::setTextSize(double points)
{
    QFont f = font();
    // Qt takes only point sizes above 0, so zero or less keeps the present size.
    if (points > 0)
        f.setPointSizeF(points);
    setFont(f);
}

void StaticText::setBold(bool v)
{
    QFont f = font();
    f.setBold(v);
    setFont(f);
}

QColor StaticText::TextColor() const { return palette().color(QPalette::WindowText); }

void StaticText::setTextColor(const QColor& c)
{
    QPalette p = palette();
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::Text, c);
    setPalette(p);
}

void StaticText::mousePressEvent(QMouseEvent* event)
{
    if (onMouseDown) {
        const QPoint at = event->position().toPoint();
        event->accept();
        onMouseDown(at.x(), at.y());
        return;
    }
    event->ignore();
}

} // namespace rb
