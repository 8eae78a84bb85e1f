/*
 * Puts a row-numbered text list on top of QTreeWidget, using top-level items without children, so
 * a model row equals the list's row number. Qt's selection signal feeds Change, while mouse
 * presses are offered to the handlers before Qt sees them. Row and column arguments are checked
 * here: reads outside the list give an empty string and writes there do nothing.
 */
#include "ui/Listbox.h"

#include <QHeaderView>
#include <QMouseEvent>

namespace rb {

Listbox::Listbox(QWidget* parent) : QTreeWidget(parent), RectControl(this)
{
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setIndentation(0);
    setUniformRowHeights(true);
    setSortingEnabled(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(false);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    header()->setSectionsMovable(false);
    header()->setSectionsClickable(false);
    setColumnCount(1);
    connect(this, &QTreeWidget::itemSelectionChanged, this, [this] { Event_Change(); });
}

void Listbox::setColumnCount(int n)
{
    // A count of 0 or less becomes 1, so column 0, which List and Text read, exists.
    QTreeWidget::setColumnCount(n < 1 ? 1 : n);
    // Columns share the width evenly and cannot be resized by the user.
    header()->setSectionResizeMode(QHeaderView::Stretch);
}

void Listbox::setHasHeading(bool v)
{
    header()->setVisible(v);
}

QString Listbox::Heading(int column) const
{
    return headerItem() ? headerItem()->text(column) : QString();
}

void Listbox::setHeading(int column, const QString& text)
{
    if (column >= 0 && column < columnCount())
        headerItem()->setText(column, text);
}

void Listbox::AddRow(const QString& text)
{
    AddRow(QStringList{text});
}

void Listbox::AddRow(const QStringList& cells)
{
    auto* item = new QTreeWidgetItem();
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren);
    // Surplus texts are dropped and missing ones leave empty cells: with two columns, {a, b, c}
    // stores a and b.
    for (int c = 0; c < cells.size() && c < columnCount(); ++c)
        item->setText(c, cells.at(c));
    addTopLevelItem(item);
    m_lastIndex = topLevelItemCount() - 1;
}

void Listbox::RemoveRow(int row)
{
    // takeTopLevelItem hands the item over to the caller, so it has to be deleted here.
    if (row >= 0 && row < topLevelItemCount())
        delete takeTopLevelItem(row);
    // Keeps the index inside the list: with rows 0 to 4 and m_lastIndex 4, a removal leaves 4 rows
    // and gives 3. Removing the sole row gives -1.
    if (m_lastIndex >= topLevelItemCount())
        m_lastIndex = topLevelItemCount() - 1;
}

void Listbox::DeleteAllRows()
{
    clear();
    m_lastIndex = -1;
}

QString Listbox::Cell(int row, int column) const
{
    const QTreeWidgetItem* item = row >= 0 ? topLevelItem(row) : nullptr;
    return item && column >= 0 && column < columnCount() ? item->text(column) : QString();
}

void Listbox::setCell(int row, int column, const QString& text)
{
    QTreeWidgetItem* item = row >= 0 ? topLevelItem(row) : nullptr;
    if (item && column >= 0 && column < columnCount())
        item->setText(column, text);
}

int Listbox::ListIndex() const
{
    // Asks for the selection, not the current item, since Qt can have a current item that is not
    // selected.
    const auto selected = selectedItems();
    return selected.isEmpty() ? -1 : indexOfTopLevelItem(selected.first());
}

void Listbox::setListIndex(int row)
{
    QTreeWidgetItem* item = row >= 0 ? topLevelItem(row) : nullptr;
    if (!item) {
        clearSelection();
        // Clearing the selection alone would leave the old row current for the keyboard.
        setCurrentIndex(QModelIndex());
        return;
    }
    setCurrentItem(item);
    item->setSelected(true);
}

bool Listbox::Event_MouseDown(int x, int y)
{
    return onMouseDown ? onMouseDown(x, y) : false;
}

bool Listbox::Event_CellClick(int row, int column, int x, int y)
{
    return onCellClick ? onCellClick(row, column, x, y) : false;
}

void Listbox::Event_DoubleClick()
{
    if (onDoubleClick)
        onDoubleClick();
}

void Listbox::Event_CellAction(int row, int column)
{
    if (onCellAction)
        onCellAction(row, column);
}

void Listbox::Event_Change()
{
    if (onChange)
        onChange();
}

void Listbox::mousePressEvent(QMouseEvent* event)
{
    // Positions in the list's own coordinates (the heading row included).
    const QPoint inViewport = event->position().toPoint();
    // Event positions are relative to the viewport, which starts below the heading. If it starts
    // 24 pixels down, a press at y 10 is reported as 34, while indexAt still needs the 10.
    const QPoint at = viewport()->mapTo(this, inViewport);
    if (Event_MouseDown(at.x(), at.y())) {
        event->accept();
        return;
    }
    const QModelIndex index = indexAt(inViewport);
    // A press below the last row has no valid index and raises no CellClick. Answering true skips
    // Qt's handling, so the press does not change the selection.
    if (index.isValid() && Event_CellClick(index.row(), index.column(), at.x(), at.y())) {
        event->accept();
        return;
    }
    QTreeWidget::mousePressEvent(event);
}

void Listbox::mouseDoubleClickEvent(QMouseEvent* event)
{
    QTreeWidget::mouseDoubleClickEvent(event);
    // Raised after Qt's own handling and also for a double click on empty space, so a handler that
    // needs a row must check ListIndex.
    Event_DoubleClick();
}

} // namespace rb
