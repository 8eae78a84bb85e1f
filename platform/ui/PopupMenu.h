#pragma once
// The framework's PopupMenu: a button that opens its list of rows, one of which is selected
// (ListIndex, -1 for none). A separator takes a row index like any other row and cannot be
// picked by the user. Change is raised whenever the selected row changes, also when code sets
// it. A click opens the rows; the arrow keys, Home, End and Return pick one.
//
// ComboBox is the pop-up with a text part; here the text part shows the selected row and takes
// no typing, so the rows are only ever the ones code added.
#include "ui/RectControl.h"

#include <QComboBox>
#include <functional>

namespace rb {

class PopupMenu : public QComboBox, public RectControl {
    Q_OBJECT
public:
    explicit PopupMenu(QWidget* parent = nullptr);

    void AddRow(const QString& text);
    void AddSeparator();
    void DeleteAllRows();
    int ListCount() const { return count(); }
    // The text of a row (empty for a separator or a row that does not exist).
    QString List(int row) const;
    bool IsSeparator(int row) const;
    // The selected row, -1 for none. A row that does not exist selects none.
    int ListIndex() const { return currentIndex(); }
    void setListIndex(int row);
    // The text of the selected row, empty when none is selected.
    QString Text() const;
    // A row's help tag (its tooltip in the open list; empty for none). The pop-up's own help
    // tag is that of its selected row.
    QString RowHelpTag(int row) const;
    void setRowHelpTag(int row, const QString& text);

    virtual void Event_Change();
    std::function<void()> onChange;
};

class ComboBox : public PopupMenu {
    Q_OBJECT
public:
    explicit ComboBox(QWidget* parent = nullptr) : PopupMenu(parent) {}

    bool AutoComplete() const { return m_autoComplete; }
    void setAutoComplete(bool v) { m_autoComplete = v; }

private:
    bool m_autoComplete = false;
};

} // namespace rb
