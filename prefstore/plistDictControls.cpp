// Control states of the property-list node: the rows and selection of list boxes and pop-up
// menus, the texts of fields and labels, the values of check boxes and radio buttons, and plain
// lists of strings.
#include "prefstore/plistDict.h"

#include "ui/CheckBox.h"
#include "ui/Listbox.h"
#include "ui/PopupMenu.h"
#include "ui/StaticText.h"
#include "ui/TextField.h"

namespace {

const QString kDefault = QStringLiteral("default");
const QString kElements = QStringLiteral("elements");
const QString kString = QStringLiteral("string");
const QString kBoolean = QStringLiteral("boolean");

// The key of a field, label, check box or radio button: its name, and for a member of a control
// set a full stop and its index.
QString controlKey(const rb::Control& control)
{
    return control.Index() >= 0 ? control.Name() + u'.' + QString::number(control.Index()) : control.Name();
}

// The key of a list box or pop-up menu: always its name, a full stop and its index (-1 for a
// control of no set), so that it never meets the key of a field or box of the same name.
QString listKey(const rb::Control& control)
{
    return control.Name() + u'.' + QString::number(control.Index());
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Checks

bool plistDict::keyTypeOK(const QString& key, const QString& typeName)
{
    if (!types.contains(key) || types.value(key) == typeName)
        return true;
    SetError(true, QStringLiteral("Type Mismatch: ") + key + QStringLiteral(" is a ") + types.value(key));
    return false;
}

bool plistDict::listRecordOK(const QString& key)
{
    if (!keyTypeOK(key, QStringLiteral("dict")))
        return false;
    const auto record = childNamed(key);
    return !record || record->keyTypeOK(kElements, QStringLiteral("array"));
}

// ---------------------------------------------------------------------------------------------
// List boxes and pop-up menus

void plistDict::writeListbox(rb::Listbox& list)
{
    SetString(kDefault, list.Text());
    if (!AddArray(kElements))
        return;
    const auto elements = childNamed(kElements);
    const int columns = list.ColumnCount();
    for (int row = 0; row < list.ListCount(); ++row) {
        if (columns > 1) {
            elements->AppendArray();
            const auto cells = elements->index(elements->indexOf);
            for (int column = 0; column < columns; ++column)
                cells->AppendString(list.Cell(row, column));
        } else {
            elements->AppendString(list.List(row));
        }
    }
}

void plistDict::writePopup(rb::PopupMenu& menu)
{
    SetString(kDefault, menu.Text());
    if (!AddArray(kElements))
        return;
    const auto elements = childNamed(kElements);
    // A separator is an empty dictionary, so that every text, "-" too, stays a row.
    for (int row = 0; row < menu.ListCount(); ++row) {
        if (menu.IsSeparator(row))
            elements->AppendDict();
        else
            elements->AppendString(menu.List(row));
    }
}

void plistDict::adoptOldListRecord(const rb::Control& control)
{
    // Earlier a list control of no set was kept under its bare name. Such a record (a dictionary
    // of "default" and "elements" and nothing else) is taken over under the key of today.
    if (control.Index() >= 0)
        return;
    const QString key = listKey(control);
    const QString old = control.Name();
    if (Exists(key) || types.value(old) != QLatin1String("dict"))
        return;
    const auto record = childNamed(old);
    if (!record || record->count() == 0)
        return;
    for (const QString& k : record->types.keys()) {
        const QString t = record->types.value(k);
        if (!((k == kDefault && t == kString) || (k == kElements && t == QLatin1String("array"))))
            return;
    }
    Rename(old, key);
}

void plistDict::replaceRecord(const QString& key, const std::function<void(plistDict&)>& write)
{
    clearError();
    if (!listRecordOK(key))
        return;
    if (Exists(key))
        Remove(key);
    AddChild(key);
    searched.insert(key, false);
    if (const auto record = childNamed(key))
        write(*record);
}

void plistDict::SetListbox(rb::Listbox& list)
{
    adoptOldListRecord(list);
    replaceRecord(listKey(list), [&](plistDict& record) { record.writeListbox(list); });
}

void plistDict::SetPopup(rb::PopupMenu& menu)
{
    adoptOldListRecord(menu);
    replaceRecord(listKey(menu), [&](plistDict& record) { record.writePopup(menu); });
}

void plistDict::appendRecord(const std::function<void(plistDict&)>& write)
{
    if (!CheckArray())
        return;
    appendContainer(false);
    if (const auto record = index(indexOf))
        write(*record);
}

void plistDict::AppendListbox(rb::Listbox& list)
{
    appendRecord([&](plistDict& record) { record.writeListbox(list); });
}

void plistDict::AppendPopup(rb::PopupMenu& menu)
{
    appendRecord([&](plistDict& record) { record.writePopup(menu); });
}

std::shared_ptr<plistDict> plistDict::storedRows(const QString& key, const std::function<void()>& storeFirst,
                                                 QString* selected)
{
    if (!Exists(key)) {
        // The first restore keeps the control as it is and leaves its record behind.
        storeFirst();
        return nullptr;
    }
    if (!listRecordOK(key))
        return nullptr;
    const auto record = childNamed(key);
    if (!record)
        return nullptr;
    *selected = record->GetString(kDefault);
    return record->childNamed(kElements);
}

void plistDict::GetListbox(rb::Listbox& list, bool reselect)
{
    QString selected;
    adoptOldListRecord(list);
    const auto elements = storedRows(listKey(list), [&] { SetListbox(list); }, &selected);
    if (!elements)
        return;
    const int columns = list.ColumnCount();
    const int stored = elements->count();
    for (int i = 0; i < stored; ++i) {
        const QString rowKey = QString::number(i);
        const auto cells = elements->types.value(rowKey) == QLatin1String("array") ? elements->childNamed(rowKey) : nullptr;
        QString first;
        if (columns < 2) {
            first = elements->GetString(rowKey);
            list.AddRow(first);
        } else {
            list.AddRow(QString());
            const int row = list.LastIndex();
            if (cells) {
                const int n = std::min(cells->count(), columns);
                for (int c = 0; c < n; ++c)
                    list.setCell(row, c, cells->GetString(QString::number(c)));
            } else {
                // A row kept from a list of one column: its text goes in the first column.
                list.setCell(row, 0, elements->GetString(rowKey));
            }
            first = list.Cell(row, 0);
        }
        if (reselect && first == selected)
            list.setListIndex(list.LastIndex());
    }
}

void plistDict::GetPopup(rb::PopupMenu& menu, bool reselect)
{
    QString selected;
    adoptOldListRecord(menu);
    const auto elements = storedRows(listKey(menu), [&] { SetPopup(menu); }, &selected);
    if (!elements)
        return;
    // Adding the first row to an empty menu would select it on its own.
    const int before = menu.ListIndex();
    int chosen = before;
    const int stored = elements->count();
    for (int i = 0; i < stored; ++i) {
        const QString rowKey = QString::number(i);
        if (elements->types.value(rowKey) == QLatin1String("dict")) {
            menu.AddSeparator();
            continue;
        }
        const QString text = elements->GetString(rowKey);
        menu.AddRow(text);
        if (reselect && text == selected)
            chosen = menu.ListCount() - 1;
    }
    if (menu.ListIndex() != chosen)
        menu.setListIndex(chosen);
}

// ---------------------------------------------------------------------------------------------
// Lists of strings

void plistDict::appendStrings(const QStringList& strings, int first, int last)
{
    const int lastIndex = int(strings.size()) - 1;
    int start = first < 0 ? 0 : first;
    if (start > lastIndex)
        start = 0;
    const int stop = last > lastIndex ? lastIndex : last;
    for (int i = start; i <= stop; ++i)
        AppendString(strings.at(i));
}

void plistDict::SetList(const QString& key, const QStringList& strings, int first, int last)
{
    clearError();
    if (!keyTypeOK(key, QStringLiteral("array")))
        return;
    if (Exists(key))
        Remove(key);
    if (!AddArray(key))
        return;
    searched.insert(key, false);
    if (const auto list = childNamed(key))
        list->appendStrings(strings, first, last);
}

void plistDict::GetList(const QString& key, QStringList& strings, int base)
{
    QStringList result;
    if (base != 0)
        result.append(QString());
    if (Exists(key)) {
        if (!keyTypeOK(key, QStringLiteral("array")))
            return;
        if (const auto list = childNamed(key)) {
            const int n = list->count();
            for (int i = 0; i < n; ++i)
                result.append(list->GetString(QString::number(i)));
        }
    }
    strings = result;
}

void plistDict::AppendList(const QStringList& strings, int first, int last)
{
    if (!CheckArray())
        return;
    appendContainer(true);
    if (const auto list = index(indexOf))
        list->appendStrings(strings, first, last);
}

// ---------------------------------------------------------------------------------------------
// Fields, labels, check boxes and radio buttons

void plistDict::SetEditField(rb::TextField& field)
{
    SetString(controlKey(field), field.Text());
}

void plistDict::GetEditField(rb::TextField& field)
{
    const QString key = controlKey(field);
    if (keyTypeOK(key, kString))
        field.setText(GetString(key, field.Text()));
}

void plistDict::SetStaticText(rb::StaticText& label)
{
    SetString(controlKey(label), label.Caption());
}

void plistDict::GetStaticText(rb::StaticText& label)
{
    const QString key = controlKey(label);
    if (keyTypeOK(key, kString))
        label.setCaption(GetString(key, label.Caption()));
}

template <typename Button>
void plistDict::setOnOff(Button& button)
{
    SetBoolean(controlKey(button), button.Value());
}

template <typename Button>
void plistDict::getOnOff(Button& button)
{
    const QString key = controlKey(button);
    if (keyTypeOK(key, kBoolean))
        button.setValue(GetBoolean(key, button.Value()));
}

void plistDict::SetCheckbox(rb::CheckBox& box)
{
    setOnOff(box);
}

void plistDict::GetCheckbox(rb::CheckBox& box)
{
    getOnOff(box);
}

void plistDict::SetRadio(rb::RadioButton& button)
{
    setOnOff(button);
}

void plistDict::GetRadio(rb::RadioButton& button)
{
    getOnOff(button);
}
