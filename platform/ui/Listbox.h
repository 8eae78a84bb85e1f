#pragma once
// The framework's Listbox: rows of one or more columns of text under an optional heading row,
// at most one row selected (ListIndex, -1 for none). Rows are numbered from 0; LastIndex is the
// row added last.
//
// Events: MouseDown(x, y) when a mouse button goes down on the list, then CellClick(row,
// column, x, y) when that was on a row; either may answer true to keep the list from handling
// the click. Change whenever the selected row changes, by the mouse, the keyboard or code.
// DoubleClick after a double click. CellAction is the framework's event for the end of a cell
// edit; the cells here are not editable, so it is never raised by the user.
#include "ui/RectControl.h"

#include <QHeaderView>
#include <QStringList>
#include <QTreeWidget>
#include <functional>

namespace rb {

class Listbox : public QTreeWidget, public RectControl {
    Q_OBJECT
public:
    explicit Listbox(QWidget* parent = nullptr);

    int ColumnCount() const { return columnCount(); }
    void setColumnCount(int n);
    bool HasHeading() const { return !header()->isHidden(); }
    void setHasHeading(bool v);
    QString Heading(int column) const;
    void setHeading(int column, const QString& text);

    // Adds a row at the end with this text in column 0 (and the further texts in the next
    // columns).
    void AddRow(const QString& text);
    void AddRow(const QStringList& cells);
    void RemoveRow(int row);
    void DeleteAllRows();
    int ListCount() const { return topLevelItemCount(); }
    // The row added last, -1 when none was added since the list was emptied.
    int LastIndex() const { return m_lastIndex; }
    // The text of column 0 of a row, or of any cell (empty outside the list).
    QString List(int row) const { return Cell(row, 0); }
    QString Cell(int row, int column) const;
    void setCell(int row, int column, const QString& text);
    // The selected row, -1 for none; setting -1 or a row that does not exist selects none.
    int ListIndex() const;
    void setListIndex(int row);
    // The text of column 0 of the selected row, empty when none is selected.
    QString Text() const { return List(ListIndex()); }

    virtual bool Event_MouseDown(int x, int y);
    virtual bool Event_CellClick(int row, int column, int x, int y);
    virtual void Event_DoubleClick();
    virtual void Event_CellAction(int row, int column);
    virtual void Event_Change();
    std::function<bool(int x, int y)> onMouseDown;
    std::function<bool(int row, int column, int x, int y)> onCellClick;
    std::function<void()> onDoubleClick;
    std::function<void(int row, int column)> onCellAction;
    std::function<void()> onChange;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    int m_lastIndex = -1;
};

} // namespace rb
