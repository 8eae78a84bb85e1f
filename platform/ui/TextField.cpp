/*
 * Passes QLineEdit's text changes through Event_TextChange() to onTextChange, and maps the
 * framework's alignment and length limit to Qt's.
 */
#include "ui/TextField.h"

namespace rb {

TextField::TextField(QWidget* parent) : QLineEdit(parent), RectControl(this)
{
    connect(this, &QLineEdit::textChanged, this, [this] { Event_TextChange(); });
}

void TextField::setAlignment(int alignment)
{
    m_alignment = alignment;
    Qt::Alignment h = Qt::AlignLeft;
    if (alignment == AlignCenter)
        h = Qt::AlignHCenter;
    else if (alignment == AlignRight)
        h = Qt::AlignRight;
    QLineEdit::setAlignment(h | Qt::AlignVCenter);
}

void TextField::setLimitText(int n)
{
    // A negative n is stored as 0, no limit, which becomes 32767, QLineEdit's own default maximum.
    m_limit = n < 0 ? 0 : n;
    setMaxLength(m_limit == 0 ? 32767 : m_limit);
}

void TextField::Event_TextChange()
{
    if (onTextChange)
        onTextChange();
}

} // namespace rb
