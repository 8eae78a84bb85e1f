// Control states of the property-list node with the platform's real Qt controls: list boxes of
// one and three columns, pop-ups with separators, text fields, labels, check boxes and radio
// buttons, control-set members under their own keys, restores into lists that hold rows,
// appends, string lists, and type clashes that leave the control alone.
#include "PlistTestUtil.h"
#include "prefstore/plist.h"
#include "prefstore/plistDict.h"
#include "ui/CheckBox.h"
#include "ui/Listbox.h"
#include "ui/PopupMenu.h"
#include "ui/StaticText.h"
#include "ui/TextField.h"
#include "ui/Window.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

using namespace plisttest;

namespace {

// QJsonObject keeps its keys sorted and Compact adds no spaces, so the text is the same for equal
// trees and the expected strings below can be literals with "items" before "t".
std::string json(const plistDict& node)
{
    return QJsonDocument(typed(node)).toJson(QJsonDocument::Compact).toStdString();
}

// Joins the cells of a row with "|", so a row of one column is its plain text and empty cells
// still show: one text in a three-column list gives "text||". Rows whose cells hold a "|"
// themselves could not be told apart.
QStringList rowsOf(const rb::Listbox& list)
{
    QStringList rows;
    for (int r = 0; r < list.ListCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < list.ColumnCount(); ++c)
            cells << list.Cell(r, c);
        rows << cells.join('|');
    }
    return rows;
}

// A separator becomes "<sep>" whatever List() would return for it, so that a row with the text "-"
// stays distinct from a separator in the comparisons.
QStringList rowsOf(const rb::PopupMenu& menu)
{
    QStringList rows;
    for (int r = 0; r < menu.ListCount(); ++r)
        rows << (menu.IsSeparator(r) ? QStringLiteral("<sep>") : menu.List(r));
    return rows;
}

// A window with a control of each kind, as a window's design makes them.
struct Controls {
    // The pointers are filled by their initialisers before the constructor body runs, so each
    // control exists when AddControl gets it. Nothing in this struct deletes them.
    rb::Window window;
    rb::Listbox* names = new rb::Listbox;     // one column, lone
    rb::Listbox* grid = new rb::Listbox;      // three columns, member 2 of set "Grid"
    rb::Listbox* grid0 = new rb::Listbox;     // member 0 of the same set
    rb::PopupMenu* sound = new rb::PopupMenu; // lone
    rb::TextField* field0 = new rb::TextField;
    rb::TextField* field1 = new rb::TextField;
    rb::StaticText* label = new rb::StaticText;
    rb::CheckBox* check = new rb::CheckBox;
    rb::RadioButton* radioA = new rb::RadioButton;
    rb::RadioButton* radioB = new rb::RadioButton;

    // The name and number given here decide the key of each record. Grid with 2 is stored under
    // "Grid.2", a lone list box or pop-up under its name plus ".-1", and a lone label, check box
    // or radio button under its bare name. Changing a name or number changes the keys the tests
    // expect.
    Controls()
    {
        window.AddControl("Names", names);
        // A new list box has one column as far as these tests go, so both grids need their three
        // columns before fill() adds rows of three cells.
        grid->setColumnCount(3);
        grid0->setColumnCount(3);
        window.AddControl("Grid", 2, grid);
        window.AddControl("Grid", 0, grid0);
        window.AddControl("Sound", sound);
        window.AddControl("Field", 0, field0);
        window.AddControl("Field", 1, field1);
        window.AddControl("Label", label);
        window.AddControl("Check", check);
        window.AddControl("RadioA", radioA);
        window.AddControl("RadioB", radioB);
    }
    // Gives the controls the state that the expected values in the tests are written from. grid0
    // gets a row but no selection, and radioA is left unset, so that the "nothing chosen" states
    // are saved as well.
    void fill()
    {
        names->AddRow("jan@example.nl");
        names->AddRow("piet@example.nl");
        names->setListIndex(1);
        grid->AddRow(QStringList{"a1", "b1", "c1"});
        grid->AddRow(QStringList{"a2", "b2", "c2"});
        grid->setListIndex(1);
        grid0->AddRow(QStringList{"x", "y", "z"});
        sound->AddRow("Geen");
        sound->AddSeparator();
        sound->AddRow("Geluid01");
        sound->AddRow("Geluid02");
        // The separator counts as row 1, so index 2 is "Geluid01" and that text becomes the stored
        // default.
        sound->setListIndex(2);
        field0->setText("pop.example.nl");
        field1->setText("smtp.example.nl");
        label->setCaption("Account: ");
        check->setValue(true);
        radioB->setValue(true);
    }
};

// The base fixture supplies doc, root, dir and recorded(). root is a plain pointer into doc, so a
// test that replaces doc has to set root again.
class ControlStates : public plisttest::DocumentTest<> {
protected:
    ControlStates() : DocumentTest("controls.plist") {}
    // The order of these calls is the order of the keys in the node, which the first test compares
    // literally: "Grid.2" comes before "Grid.0" because grid is saved first.
    void saveAll(Controls& c)
    {
        root->SetListbox(*c.names);
        root->SetListbox(*c.grid);
        root->SetListbox(*c.grid0);
        root->SetPopup(*c.sound);
        root->SetEditField(*c.field0);
        root->SetEditField(*c.field1);
        root->SetStaticText(*c.label);
        root->SetCheckbox(*c.check);
        root->SetRadio(*c.radioA);
        root->SetRadio(*c.radioB);
    }
    // Goes through the controls in the same order as saveAll, so that records made by a restore
    // come out in the same key order. Only list boxes and pop-ups have a selection to put back,
    // hence reselect goes to them alone.
    void restoreAll(Controls& c, bool reselect)
    {
        root->GetListbox(*c.names, reselect);
        root->GetListbox(*c.grid, reselect);
        root->GetListbox(*c.grid0, reselect);
        root->GetPopup(*c.sound, reselect);
        root->GetEditField(*c.field0);
        root->GetEditField(*c.field1);
        root->GetStaticText(*c.label);
        root->GetCheckbox(*c.check);
        root->GetRadio(*c.radioA);
        root->GetRadio(*c.radioB);
    }
};

TEST_F(ControlStates, SavedUnderTheirKeysAndRestoredIntoFreshControls)
{
    Controls saved;
    saved.fill();
    saveAll(saved);
    EXPECT_EQ(recorded(), "");
    EXPECT_EQ(root->types.keys(), (QStringList{"Names.-1", "Grid.2", "Grid.0", "Sound.-1", "Field.0", "Field.1",
                                               "Label", "Check", "RadioA", "RadioB"}));
    // The default is the text of the selected row, not its number: row 1 of names.
    EXPECT_EQ(root->child("Names.-1")->GetString("default"), "piet@example.nl");
    EXPECT_EQ(json(*root->child("Names.-1")->child("elements")),
              R"({"items":[{"t":"string","v":"jan@example.nl"},{"t":"string","v":"piet@example.nl"}],"t":"array"})");
    // With several columns, the default is the text in column 0 of the selected row.
    EXPECT_EQ(root->child("Grid.2")->GetString("default"), "a2");
    // A row of several columns is stored as an array of its cells, while a row of a one-column
    // list, as in "Names.-1" above, is a bare string.
    EXPECT_EQ(json(*root->child("Grid.2")->child("elements")->index(1)),
              R"({"items":[{"t":"string","v":"a2"},{"t":"string","v":"b2"},{"t":"string","v":"c2"}],"t":"array"})");
    // A separator is stored as an empty dictionary, a type no text row has, so it can't be
    // confused with any text.
    EXPECT_EQ(json(*root->child("Sound.-1")->child("elements")->index(1)), R"({"items":[],"t":"dict"})");
    EXPECT_EQ(root->GetString("Field.0"), "pop.example.nl");
    EXPECT_EQ(root->GetString("Field.1"), "smtp.example.nl");
    EXPECT_EQ(root->GetString("Label"), "Account: ");
    EXPECT_EQ(root->GetType("Check"), "boolean");
    // An unset radio button is stored as well, as "false"; its key is not left out.
    EXPECT_EQ(root->values.value("RadioA"), "false");
    EXPECT_EQ(root->values.value("RadioB"), "true");

    // Saved, read back by plistlib unchanged; then a new document from the file restores a new
    // window's controls.
    doc->Save();
    ASSERT_FALSE(doc->error) << doc->errorMessage.toStdString();
    QString err;
    // This comparison has to come before doc is replaced, because root still points into the
    // document that was saved.
    EXPECT_EQ(normalized(plistlibView(doc->SavePath(), &err)), normalized(typed(*root))) << err.toStdString();
    // SavePath() is read from the old document before the assignment destroys it. After that root
    // dangles until the next line sets it.
    doc = std::make_unique<plist>(doc->SavePath());
    root = doc->root.get();

    Controls fresh;
    restoreAll(fresh, true);
    EXPECT_EQ(recorded(), "");
    EXPECT_EQ(rowsOf(*fresh.names), rowsOf(*saved.names));
    EXPECT_EQ(fresh.names->ListIndex(), 1);
    EXPECT_EQ(rowsOf(*fresh.grid), rowsOf(*saved.grid));
    EXPECT_EQ(fresh.grid->ListIndex(), 1);
    EXPECT_EQ(rowsOf(*fresh.grid0), QStringList{"x|y|z"});
    EXPECT_EQ(rowsOf(*fresh.sound), (QStringList{"Geen", "<sep>", "Geluid01", "Geluid02"}));
    // The index is found through the default: "Geluid01" is row 2 when the separator is counted.
    EXPECT_EQ(fresh.sound->ListIndex(), 2);
    EXPECT_EQ(fresh.field0->Text(), "pop.example.nl");
    EXPECT_EQ(fresh.field1->Text(), "smtp.example.nl");
    EXPECT_EQ(fresh.label->Caption(), "Account: ");
    EXPECT_TRUE(fresh.check->Value());
    EXPECT_FALSE(fresh.radioA->Value());
    EXPECT_TRUE(fresh.radioB->Value());

    // Without reselect the rows come, the selection stays as it was.
    Controls plain;
    restoreAll(plain, false);
    // A fresh list has no selection, which is -1, and that is what must remain when reselect is
    // false.
    EXPECT_EQ(plain.names->ListIndex(), -1);
    EXPECT_EQ(plain.grid->ListIndex(), -1);
    EXPECT_EQ(plain.sound->ListIndex(), -1);
    EXPECT_EQ(rowsOf(*plain.sound), rowsOf(*fresh.sound));
}

// When a key has no record, the getters keep the state of the control and store it as the record.
// The test compares what the getters left behind with what the setters write for the same state.
TEST_F(ControlStates, MissingRecordsKeepTheControlsAndStoreThem)
{
    Controls c;
    c.fill();
    // Taken before the restore, since the restore works on these same controls and could add rows
    // to them.
    const QStringList names = rowsOf(*c.names), grid = rowsOf(*c.grid), sound = rowsOf(*c.sound);
    restoreAll(c, true);
    EXPECT_EQ(rowsOf(*c.names), names) << "no doubled rows";
    EXPECT_EQ(rowsOf(*c.grid), grid);
    EXPECT_EQ(rowsOf(*c.sound), sound);
    EXPECT_EQ(c.names->ListIndex(), 1);
    EXPECT_EQ(c.field0->Text(), "pop.example.nl");
    EXPECT_TRUE(c.check->Value());
    EXPECT_TRUE(c.radioB->Value());
    // ... and a whole record was left behind.
    Controls saved;
    saved.fill();
    auto expected = std::make_unique<plist>(dir.filePath("other.plist"));
    // After the swap, expected holds the document that restoreAll filled, and doc is the new,
    // empty one.
    std::swap(doc, expected);
    // Without this, root would still point into the first document, saveAll would write there, and
    // the comparison below would hold that document against itself.
    root = doc->root.get();
    saveAll(saved);
    EXPECT_EQ(json(*expected->root), json(*root));

    // An empty list without a record: a record with no elements, no rows.
    Controls empty;
    plist fresh(dir.filePath("fresh.plist"));
    fresh.root->GetListbox(*empty.names, true);
    EXPECT_EQ(empty.names->ListCount(), 0);
    EXPECT_EQ(fresh.root->child("Names.-1")->child("elements")->count(), 0);
    // With nothing selected the default is an empty text; the key is there all the same.
    EXPECT_EQ(fresh.root->child("Names.-1")->GetString("default"), "");
}

// A restore adds the stored rows below those already present and looks for the default by its
// text. The selected row therefore moves down by the number of rows the list held.
TEST_F(ControlStates, RestoresIntoListsThatHoldRows)
{
    Controls saved;
    saved.fill();
    saveAll(saved);

    Controls c;
    c.names->AddRow("already");
    c.grid->AddRow(QStringList{"p", "q", "r"});
    c.sound->AddRow("Eerst");
    // A selection made beforehand must give way to the stored one when reselect is true.
    c.sound->setListIndex(0);
    root->GetListbox(*c.names, true);
    root->GetListbox(*c.grid, true);
    root->GetPopup(*c.sound, true);
    EXPECT_EQ(rowsOf(*c.names), (QStringList{"already", "jan@example.nl", "piet@example.nl"}));
    // The stored selection was row 1 and one row stood above it, so the result is 2.
    EXPECT_EQ(c.names->ListIndex(), 2) << "the row that was added, not the stored number";
    EXPECT_EQ(rowsOf(*c.grid), (QStringList{"p|q|r", "a1|b1|c1", "a2|b2|c2"}));
    EXPECT_EQ(c.grid->ListIndex(), 2);
    EXPECT_EQ(rowsOf(*c.sound), (QStringList{"Eerst", "Geen", "<sep>", "Geluid01", "Geluid02"}));
    // "Geluid01" was row 2 when saved; "Eerst" pushes it to 3.
    EXPECT_EQ(c.sound->ListIndex(), 3);

    // Several rows equal to the default: the last one stays selected.
    plistDict* record = root->child("Sound.-1").get();
    // The stored rows are now Geen, separator, Geluid01, Geluid02, Geluid01, so the default
    // matches rows 2 and 4 and the check below expects 4.
    record->child("elements")->AppendString("Geluid01");
    rb::Window w;
    auto* menu = new rb::PopupMenu;
    w.AddControl("Sound", menu);
    root->GetPopup(*menu, true);
    EXPECT_EQ(menu->ListIndex(), 4);

    // Rows kept from a list of one column, restored into one of three: the text in column 0.
    auto* wide = new rb::Listbox;
    wide->setColumnCount(3);
    // Another window and another control, but the same name and no number, so the same key
    // "Names.-1" is read.
    w.AddControl("Names", wide);
    root->GetListbox(*wide, true);
    EXPECT_EQ(rowsOf(*wide), (QStringList{"jan@example.nl||", "piet@example.nl||"}));
    // The default is compared with column 0, so it is found even though the row now has three
    // cells.
    EXPECT_EQ(wide->ListIndex(), 1);
    // Rows of three columns into a list of one: the first cell... is not a text; the row stays
    // empty and the lookup is recorded.
    auto* narrow = new rb::Listbox;
    w.AddControl("Grid", 2, narrow);
    root->GetListbox(*narrow, false);
    // Both rows are still added, so the number of rows stays that of the record even when the
    // cells can't be shown.
    EXPECT_EQ(rowsOf(*narrow), (QStringList{"", ""}));
    EXPECT_EQ(recorded(), "Key 1 does not exist");
}

// A second save under the same key must leave nothing of the first: one row and not three, and no
// old default.
TEST_F(ControlStates, SettingAgainReplacesTheWholeRecord)
{
    Controls c;
    c.fill();
    root->SetListbox(*c.grid);
    c.grid->DeleteAllRows();
    c.grid->AddRow(QStringList{"only", "one", "row"});
    root->SetListbox(*c.grid);
    EXPECT_EQ(root->child("Grid.2")->child("elements")->count(), 1);
    // DeleteAllRows dropped the selection and the new row was not selected, so the earlier "a2"
    // has to become an empty text.
    EXPECT_EQ(root->child("Grid.2")->GetString("default"), "");
    EXPECT_EQ(root->count(), 1);
}

// Appending works only on an array node, where each element gets the next number as its key. Every
// kind of append must use up exactly one number, whatever it stores.
TEST_F(ControlStates, AppendsKeepTheNumbering)
{
    Controls c;
    c.fill();
    root->AppendListbox(*c.names);
    EXPECT_EQ(recorded(), "root is not an array");
    root->AppendPopup(*c.sound);
    EXPECT_EQ(recorded(), "root is not an array");
    // The range 0 to 0 is valid for this list, so the refusal comes from root being a dictionary.
    root->AppendList({"a"}, 0, 0);
    EXPECT_EQ(recorded(), "root is not an array");
    // The refused appends must not leave a half-made element behind.
    EXPECT_EQ(root->count(), 0);

    root->AddArray("States");
    auto states = root->child("States");
    states->AppendString("first");
    states->AppendListbox(*c.grid);
    states->AppendPopup(*c.sound);
    // last is cut from 9 to 2, the end of the list, so "b" and "c" are stored, renumbered from 0.
    states->AppendList({"a", "b", "c"}, 1, 9);
    EXPECT_EQ(states->types.keys(), (QStringList{"0", "1", "2", "3"}));
    EXPECT_EQ(states->GetString("0"), "first");
    EXPECT_EQ(states->index(1)->GetString("default"), "a2");
    EXPECT_EQ(states->index(1)->child("elements")->count(), 2);
    // Element 1 of the pop-up's rows is the separator, again an empty dictionary.
    EXPECT_EQ(states->index(2)->child("elements")->GetType("1"), "dict");
    EXPECT_EQ(states->index(3)->count(), 2);
    EXPECT_EQ(states->index(3)->GetString("0"), "b");
    // indexOf is the number of the last element, not the count: four appends end at 3.
    EXPECT_EQ(states->indexOf, 3);
}

TEST_F(ControlStates, StringLists)
{
    const QStringList three{"een", "twee", "drie"};
    // first and last are both included and count from 0. A first outside the list is set to 0
    // before it is compared with last: 5 to 2 becomes 0 to 2 and gives all three strings, while 2
    // to 1 stays as it is and gives an empty array.
    struct Case {
        const char* name;
        QStringList strings;
        int first, last;
        QStringList stored;
    } cases[] = {
        {"all", three, 0, 2, three},
        {"middle", three, 1, 1, {"twee"}},
        {"first beyond the end starts at 0", three, 5, 2, three},
        {"last beyond the end stops at the end", three, 1, 10, {"twee", "drie"}},
        {"negative first starts at 0", three, -4, 1, {"een", "twee"}},
        {"last before first", three, 2, 1, {}},
        {"none", {}, 0, 5, {}},
    };
    for (const auto& c : cases) {
        // The same key is used for each case, so every pass also shows that the earlier array is
        // replaced: "middle" leaves one string where "all" had three.
        root->SetList("L", c.strings, c.first, c.last);
        EXPECT_EQ(root->GetType("L"), "array") << c.name;
        // The old content shows that GetList empties the list before filling it.
        QStringList back{"stale"};
        root->GetList("L", back, 0);
        EXPECT_EQ(back, c.stored) << c.name;
        // With 1 as the last argument the result begins with an empty string, so the first stored
        // string is at index 1: "middle" gives "" and "twee". An empty array still gives that one
        // empty string.
        root->GetList("L", back, 1);
        EXPECT_EQ(back, QStringList{""} + c.stored) << c.name;
    }

    // A missing key: no strings, and nothing is stored.
    QStringList back{"stale"};
    // Unlike the getters for controls, GetList doesn't store a record for a missing key.
    root->GetList("Missing", back, 0);
    EXPECT_EQ(back, QStringList{});
    EXPECT_FALSE(root->Exists("Missing"));

    // Keys of another type are refused both ways, and left as they are.
    root->SetString("Text", "plain");
    root->AddChild("Dict");
    // On a type clash the caller's list keeps its content, whereas a missing key empties it.
    back = QStringList{"kept"};
    root->GetList("Dict", back, 0);
    EXPECT_EQ(recorded(), "Type Mismatch: Dict is a dict");
    EXPECT_EQ(back, QStringList{"kept"});
    root->SetList("Text", three, 0, 2);
    EXPECT_EQ(recorded(), "Type Mismatch: Text is a string");
    EXPECT_EQ(root->GetString("Text"), "plain");
}

// Each key is first taken by a value of a type the control can't use. Getters must then leave the
// control as it is, setters must leave the node as it is, and both must record the clash.
TEST_F(ControlStates, ATypeClashLeavesTheControlAlone)
{
    Controls c;
    c.fill();
    root->SetInteger("Field.0", 5);
    root->SetString("Check", "true");
    root->SetInteger("RadioB", 1);
    root->SetBoolean("Label", true);
    root->SetString("Names.-1", "not a record");
    root->AddArray("Grid.2");
    // child() makes the missing "Sound.-1" as a dictionary here, so the record itself has the
    // right type and the clash sits one level down. That is why the messages for the pop-up name
    // "elements".
    root->child("Sound.-1")->SetString("elements", "not rows");
    // The whole tree is kept as text so that any change by a refused call shows up, such as
    // SetPopup adding a default before it finds that "elements" is a string.
    const std::string before = json(*root);
    const QStringList names = rowsOf(*c.names), grid = rowsOf(*c.grid), sound = rowsOf(*c.sound);

    struct Case {
        std::function<void()> act;
        const char* message;
    } cases[] = {
        {[&] { root->GetEditField(*c.field0); }, "Type Mismatch: Field.0 is a integer"},
        {[&] { root->GetCheckbox(*c.check); }, "Type Mismatch: Check is a string"},
        {[&] { root->GetRadio(*c.radioB); }, "Type Mismatch: RadioB is a integer"},
        {[&] { root->GetStaticText(*c.label); }, "Type Mismatch: Label is a boolean"},
        {[&] { root->GetListbox(*c.names, true); }, "Type Mismatch: Names.-1 is a string"},
        {[&] { root->GetListbox(*c.grid, true); }, "Type Mismatch: Grid.2 is a array"},
        {[&] { root->GetPopup(*c.sound, true); }, "Type Mismatch: elements is a string"},
        {[&] { root->SetEditField(*c.field0); }, "Type Mismatch: Field.0 is a integer"},
        {[&] { root->SetCheckbox(*c.check); }, "Type Mismatch: Check is a string"},
        {[&] { root->SetListbox(*c.names); }, "Type Mismatch: Names.-1 is a string"},
        {[&] { root->SetListbox(*c.grid); }, "Type Mismatch: Grid.2 is a array"},
        {[&] { root->SetPopup(*c.sound); }, "Type Mismatch: elements is a string"},
    };
    for (const auto& k : cases) {
        k.act();
        // Checked after each call, so that a message can't be credited to the wrong call. The
        // wording is compared exactly, "a integer" included.
        EXPECT_EQ(recorded(), k.message);
    }
    EXPECT_EQ(json(*root), before);
    EXPECT_EQ(c.field0->Text(), "pop.example.nl");
    EXPECT_TRUE(c.check->Value());
    EXPECT_TRUE(c.radioB->Value());
    EXPECT_EQ(c.label->Caption(), "Account: ");
    EXPECT_EQ(rowsOf(*c.names), names);
    EXPECT_EQ(rowsOf(*c.grid), grid);
    EXPECT_EQ(rowsOf(*c.sound), sound);
}

// The ".-1" in the keys of lone list boxes and pop-ups keeps their dictionaries apart from the
// plain values that fields and check boxes store under the bare name.
TEST_F(ControlStates, LoneControlsOfDifferentKindsKeepApart)
{
    // One name for a list box and a field, another for a pop-up and a check box, none in a set.
    rb::Window w;
    auto* list = new rb::Listbox;
    auto* field = new rb::TextField;
    auto* menu = new rb::PopupMenu;
    auto* box = new rb::CheckBox;
    w.AddControl("Same", list);
    w.AddControl("Same", field);
    w.AddControl("Other", menu);
    w.AddControl("Other", box);
    list->AddRow("row");
    list->setListIndex(0);
    field->setText("text");
    menu->AddRow("-");
    menu->AddSeparator();
    menu->AddRow("Geluid01");
    // Selects the row whose text is "-", so that the default is "-" as well and the restore has to
    // tell it from the separator right below it.
    menu->setListIndex(0);
    box->setValue(true);
    root->SetListbox(*list);
    root->SetEditField(*field);
    root->SetPopup(*menu);
    root->SetCheckbox(*box);
    EXPECT_EQ(recorded(), "");
    EXPECT_EQ(root->types.keys(), (QStringList{"Same.-1", "Same", "Other.-1", "Other"}));

    doc->Save();
    ASSERT_FALSE(doc->error) << doc->errorMessage.toStdString();
    plist back(doc->SavePath());
    rb::Window w2;
    auto* list2 = new rb::Listbox;
    auto* field2 = new rb::TextField;
    auto* menu2 = new rb::PopupMenu;
    auto* box2 = new rb::CheckBox;
    w2.AddControl("Same", list2);
    w2.AddControl("Same", field2);
    w2.AddControl("Other", menu2);
    w2.AddControl("Other", box2);
    back.root->GetListbox(*list2, true);
    back.root->GetEditField(*field2);
    back.root->GetPopup(*menu2, true);
    back.root->GetCheckbox(*box2);
    EXPECT_FALSE(back.error) << back.errorMessage.toStdString();
    EXPECT_EQ(rowsOf(*list2), QStringList{"row"});
    EXPECT_EQ(field2->Text(), "text");
    // A row whose text is "-" is that text; the separator stays a separator.
    EXPECT_EQ(rowsOf(*menu2), (QStringList{"-", "<sep>", "Geluid01"}));
    // The last row equal to the default wins, so if the separator were matched as "-", the
    // selection would be 1 instead of 0.
    EXPECT_EQ(menu2->ListIndex(), 0);
    EXPECT_TRUE(box2->Value());
}

TEST_F(ControlStates, RecordsOfEarlierVersionsAreRead)
{
    // A lone list box's record under its bare name, a pop-up's with "-" for its separator.
    const QString file = dir.filePath("old.plist");
    // "Names" is a list record, with default and elements. "Window" is a dictionary with neither,
    // and shares only its name with the list box below.
    ASSERT_TRUE(writeFile(file, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                                "<key>Names</key><dict><key>default</key><string>b</string>"
                                "<key>elements</key><array><string>a</string><string>b</string></array></dict>\n"
                                "<key>Window</key><dict><key>windowName</key><string>w</string></dict>\n"
                                "</dict>\n</plist>\n"));
    plist old(file);
    ASSERT_FALSE(old.error);
    rb::Window w;
    auto* names = new rb::Listbox;
    auto* field = new rb::TextField;
    auto* window = new rb::Listbox;
    w.AddControl("Names", names);
    w.AddControl("Names", field);
    w.AddControl("Window", window);
    old.root->GetListbox(*names, true);
    EXPECT_EQ(rowsOf(*names), (QStringList{"a", "b"}));
    EXPECT_EQ(names->ListIndex(), 1);
    // The record was taken away from "Names" and added again under the new key, so it now comes
    // after "Window".
    EXPECT_EQ(old.root->types.keys(), (QStringList{"Window", "Names.-1"})) << "taken over under today's key";
    // The field of the same name now has its key to itself.
    field->setText("typed");
    // If the old dictionary were still under "Names", this call would be refused as a type clash.
    old.root->SetEditField(*field);
    EXPECT_FALSE(old.error) << old.errorMessage.toStdString();
    EXPECT_EQ(old.root->GetString("Names"), "typed");
    // A dictionary of another kind under a list's bare name is not a list record: left alone.
    old.root->GetListbox(*window, true);
    EXPECT_TRUE(old.root->Exists("Window"));
    // Since "Window" doesn't count as its record, the list box is treated as having none, and its
    // empty state is stored under its own key.
    EXPECT_TRUE(old.root->Exists("Window.-1"));
    EXPECT_EQ(window->ListCount(), 0);
}

} // namespace

namespace {

// A document holding every kind of record of the node, saved in the binary form through the
// converter, read back unchanged by this store and by plistlib.
TEST_F(ControlStates, EverythingThroughTheBinaryForm)
{
    const QString file = dir.filePath("all.plist");
    QString err;
    // An empty dictionary in binary form is written first, because the document takes its form
    // from the file it loads and Save() then keeps to that form.
    ASSERT_TRUE(plistlibWrite(QJsonObject{{"t", "dict"}, {"items", QJsonArray{}}}, dir.filePath("empty.json"), file,
                              "binary", &err))
        << err.toStdString();
    std::string expected;
    {
        // This doc hides the one of the fixture, so root is not used in this block; r is the root
        // of the binary document.
        plist doc(file);
        ASSERT_TRUE(doc.isBinary);
        plistDict* r = doc.root.get();
        Controls c;
        c.fill();
        c.window.setTitle("Voorkeuren");
        c.window.setGeometry(10, 20, 330, 240);
        r->SetListbox(*c.names);
        r->SetListbox(*c.grid);
        r->SetPopup(*c.sound);
        r->SetEditField(*c.field1);
        r->SetCheckbox(*c.check);
        r->SetRadio(*c.radioA);
        r->SetList("Strings", {"een", "twee"}, 0, 1);
        r->SetWindow("Window", c.window);
        r->SetColor("Colour", rb::Color(1, 35, 69));
        r->SetDate("When", rb::Date(QDateTime(QDate(2026, 3, 29), QTime(1, 0, 0), QTimeZone::utc())));
        // Larger than a 32-bit integer can hold, so a narrower type or a text with an exponent
        // would show in the last check.
        r->SetInteger("Big", 1e12);
        // child() makes the missing dictionary "Old", which Rename then gives its new name along
        // with its content.
        r->child("Old")->SetString("Kept", "yes");
        r->Rename("Old", "New");
        r->AddArray("Log");
        r->child("Log")->AppendWindow(c.window);
        r->child("Log")->AppendListbox(*c.names);
        r->child("Log")->AppendColor(rb::Color(255, 255, 255));
        // Inside an array a copied or moved value gets the next number instead of its name. The
        // window, list box and colour are 0 to 2, so "When" becomes 3 and "Big" becomes 4.
        r->Copy("When", r->child("Log").get());
        r->Move("Big", r->child("Log").get());
        // Taken before the save, so that the file is compared with the tree as it was built and
        // not with anything the save might have changed.
        expected = json(*r);
        doc.Save();
        ASSERT_FALSE(doc.error) << doc.errorMessage.toStdString();
    }
    // A binary property list begins with "bplist". This check makes sure the save didn't fall back
    // to XML, which the comparisons below would not notice.
    ASSERT_TRUE(readFile(file).startsWith("bplist"));
    plist back(file);
    ASSERT_FALSE(back.error) << back.errorMessage.toStdString();
    EXPECT_EQ(json(*back.root), expected);
    EXPECT_EQ(normalized(plistlibView(file, &err)), normalized(typed(*back.root))) << err.toStdString();
    EXPECT_EQ(back.root->child("Log")->values.value("4"), "1000000000000");
}

} // namespace
