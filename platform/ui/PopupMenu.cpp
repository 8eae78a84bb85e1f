/*
 * Adapts QComboBox to numbered rows with help tags and separators. A change of the current row
 * first updates the control's tooltip and then raises Change, so a handler already sees the new
 * tag.
 */
#include "ui/PopupMenu.h"

#include <QStandardItemModel>

namespace rb {

PopupMenu::PopupMenu(QWidget* parent) : QComboBox(parent), RectControl(this)
{
    setEditable(false);
    setInsertPolicy(QComboBox::NoInsert);
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QComboBox::currentIndexChanged, this, [this] {
        setToolTip(RowHelpTag(currentIndex()));
        Event_Change();
    });
}

void PopupMenu::AddRow(const QString& text)
{
    addItem(text);
}

void PopupMenu::AddSeparator()
{
    // A separator takes a row number of its own and is counted like other rows.
    insertSeparator(count());
}

void PopupMenu::DeleteAllRows()
{
    clear();
}

bool PopupMenu::IsSeparator(int row) const
{
    if (row < 0 || row >= count())
        return false;
    // Qt marks the rows made by insertSeparator with this text in this role.
    return itemData(row, Qt::AccessibleDescriptionRole).toString() == QLatin1String("separator");
}

QString PopupMenu::List(int row) const
{
    if (row < 0 || row >= count() || IsSeparator(row))
        return QString();
    return itemText(row);
}

void PopupMenu::setListIndex(int row)
{
    // Rows outside the list select none: with 3 rows, 3 becomes -1.
    const int target = row >= 0 && row < count() ? row : -1;
    if (target != currentIndex())
        setCurrentIndex(target);
}

QString PopupMenu::Text() const
{
    return List(currentIndex());
}

QString PopupMenu::RowHelpTag(int row) const
{
    if (row < 0 || row >= count())
        return QString();
    return itemData(row, Qt::ToolTipRole).toString();
}

void PopupMenu::setRowHelpTag(int row, const QString& text)
{
    if (row < 0 || row >= count())
        return;
    setItemData(row, text.isEmpty() ? QVariant() : QVariant(text), Qt::ToolTipRole);
    // The control shows the current row's tag, which otherwise refreshes just when the index
    // changes.
    if (row == currentIndex())
        setToolTip(text);
}

void PopupMenu::Event_Change()
{
    if (onChange)
        onChange();
}

} // namespace rb
