// The framework's controls over Qt Widgets: where they stand inside containers, control sets,
// pages and tabs, the default and cancel buttons, pop-ups, list boxes and the open-file dialog.
#include "ui/CheckBox.h"
#include "ui/FileDialog.h"
#include "ui/Listbox.h"
#include "ui/Panels.h"
#include "ui/PopupMenu.h"
#include "ui/PushButton.h"
#include "ui/StaticText.h"
#include "ui/TextField.h"
#include "ui/Window.h"
#include "core/Outside.h"
#include "support/HeldKeys.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <QStyleHints>
#include <QKeyEvent>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// A small window of nested containers, like the program's preferences window: a tab panel
// whose first tab holds a page panel, whose second page holds a group box with a field in it.
class NestedWindow : public rb::Window {
public:
    // Containers are made before the controls they hold, because AddControl() takes the
    // container's pointer. Rectangles are in window coordinates at every depth, pages count from
    // 0, and index -1 means the control is in no set. Open() comes last, when all controls are in
    // place, and also shows the window: tests wait for it to appear without calling show().
    NestedWindow()
    {
        setWidth(400);
        setHeight(300);
        tabs = add<rb::TabPanel>("Tabs", -1, nullptr, 0, {6, 0, 388, 294});
        tabs->Append("One");
        tabs->Append("Two");
        pages = add<rb::PagePanel>("Pages", -1, tabs, 0, {11, 32, 378, 262});
        // The pages must exist before controls are put on them; the group goes on page 1, the
        // second.
        pages->setPanelCount(2);
        group = add<rb::GroupBox>("Group", -1, pages, 1, {20, 41, 360, 240});
        group->setCaption("Account");
        field = add<rb::TextField>("Field", -1, group, 0, {144, 80, 200, 22});
        // Together with label1 this forms the control set "Label". The members stand in different
        // containers, this one in the group and the other on the second tab.
        label0 = add<rb::StaticText>("Label", 0, group, 0, {24, 82, 116, 20});
        label1 = add<rb::StaticText>("Label", 1, tabs, 1, {20, 227, 102, 20});
        onPage = add<rb::CheckBox>("Direct", -1, pages, 1, {300, 106, 45, 20});
        list = add<rb::Listbox>("List", -1, pages, 0, {23, 40, 300, 200});
        save = add<rb::PushButton>("Save", -1, group, 0, {280, 250, 80, 20});
        save->setDefault(true);
        // The double-click test puts another button on exactly this rectangle, on the other page.
        cancel = add<rb::PushButton>("Cancel", -1, group, 0, {28, 250, 80, 20});
        cancel->setCancel(true);
        save->onAction = [this] { pressed << "save"; };
        cancel->onAction = [this] { pressed << "cancel"; };
        Open();
    }

    // Sets the window rectangle while the control has no container yet, then lets AddControl()
    // place it. A control must keep that rectangle however deep it is nested.
    template <class T> T* add(const char* name, int index, QWidget* container, int page, QRect r)
    {
        auto* c = new T;
        c->setBounds(r.x(), r.y(), r.width(), r.height());
        AddControl(name, index, c, container, page);
        return c;
    }

    // Adds up the offsets of all containers between the control and the window, so the result can
    // be compared with the rectangles given to add().
    QRect inWindow(QWidget* w) const { return QRect(w->mapTo(const_cast<NestedWindow*>(this), QPoint(0, 0)), w->size()); }

    rb::TabPanel* tabs;
    rb::PagePanel* pages;
    rb::GroupBox* group;
    rb::TextField* field;
    rb::StaticText* label0;
    rb::StaticText* label1;
    rb::CheckBox* onPage;
    rb::Listbox* list;
    rb::PushButton* save;
    rb::PushButton* cancel;
    // The names of the buttons pressed, in order, so tests can check both which button acted and
    // how often.
    QStringList pressed;
};

// Keyboard focus needs an active window: until then setFocus() does not make hasFocus() true.
// Tests that send keys therefore call this first.
void activate(QWidget* w)
{
    w->show();
    QApplication::setActiveWindow(w);
    EXPECT_TRUE(QTest::qWaitForWindowActive(w, 2000));
}

} // namespace

TEST(Controls, StandAtTheirWindowRectangleInsideEveryContainer)
{
    NestedWindow w;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, 2000));
    // Every page of every container, shown or not, keeps its controls at their rectangles.
    w.pages->setValue(1);
    // Turning to the second tab and back makes every page current at some time. At the end the
    // first tab and the second page are shown, so the list and label1 are measured while hidden.
    w.tabs->setValue(1);
    w.tabs->setValue(0);
    const struct {
        QWidget* control;
        QRect rect;
        QWidget* container;
        int page;
    } cases[] = {
        {w.tabs, {6, 0, 388, 294}, nullptr, 0},   {w.pages, {11, 32, 378, 262}, w.tabs, 0},
        {w.group, {20, 41, 360, 240}, w.pages, 1}, {w.field, {144, 80, 200, 22}, w.group, 0},
        {w.label0, {24, 82, 116, 20}, w.group, 0}, {w.label1, {20, 227, 102, 20}, w.tabs, 1},
        {w.onPage, {300, 106, 45, 20}, w.pages, 1}, {w.list, {23, 40, 300, 200}, w.pages, 0},
    };
    for (const auto& c : cases) {
        auto* rect = dynamic_cast<rb::RectControl*>(c.control);
        ASSERT_NE(rect, nullptr);
        SCOPED_TRACE(rect->Name().toStdString());
        // Checks the real place of the widget, and the next line what the control reports. The
        // field stands 144 - 20 = 124 to the right of its group's corner, yet Left() must still
        // answer 144.
        EXPECT_EQ(w.inWindow(c.control), c.rect);
        EXPECT_EQ(QRect(rect->Left(), rect->Top(), rect->Width(), rect->Height()), c.rect);
        EXPECT_EQ(rect->Container(), c.container);
        EXPECT_EQ(rect->Page(), c.page);
    }
}

// A set is looked up across the whole window, whatever container its members are in. An index that
// is not there or a control of another class gives null, so callers have to check.
TEST(Controls, ControlSetsAreFoundByNameAndIndex)
{
    NestedWindow w;
    EXPECT_EQ(w.ControlNamed<rb::StaticText>("Label", 0), w.label0);
    EXPECT_EQ(w.ControlNamed<rb::StaticText>("Label", 1), w.label1);
    EXPECT_EQ(w.ControlByName("Label", 2), nullptr);
    EXPECT_EQ(w.ControlNamed<rb::StaticText>("Label"), w.label0);   // the first member
    EXPECT_EQ(w.label1->Name(), "Label");
    EXPECT_EQ(w.label1->Index(), 1);
    EXPECT_EQ(w.field->Index(), -1);   // no set
    EXPECT_EQ(w.ControlNamed<rb::TextField>("Field", -1), w.field);
    EXPECT_EQ(w.ControlNamed<rb::PushButton>("Field"), nullptr);   // another class
}

TEST(Controls, PagesAndTabsShowTheirOwnControlsOnly)
{
    NestedWindow w;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, 2000));
    // The handlers are attached after the window is built, so changes made during construction are
    // not counted.
    int pageChanges = 0, tabChanges = 0;
    w.pages->onChange = [&] { ++pageChanges; };
    w.tabs->onChange = [&] { ++tabChanges; };
    EXPECT_EQ(w.tabs->Value(), 0);
    EXPECT_EQ(w.pages->Value(), 0);
    // isVisible() also needs every container above to be visible, which is why the window must be
    // on screen before these checks.
    EXPECT_TRUE(w.list->isVisible());
    EXPECT_FALSE(w.field->isVisible());
    EXPECT_FALSE(w.onPage->isVisible());
    EXPECT_FALSE(w.label1->isVisible());

    w.pages->setValue(1);
    EXPECT_EQ(pageChanges, 1);
    EXPECT_FALSE(w.list->isVisible());
    EXPECT_TRUE(w.field->isVisible());
    EXPECT_TRUE(w.onPage->isVisible());
    w.pages->setValue(1);   // no change, no event
    w.pages->setValue(5);   // no such page
    // Still one event: choosing the current page again changes nothing, and a page that does not
    // exist is ignored rather than clamped to the last one.
    EXPECT_EQ(pageChanges, 1);
    EXPECT_EQ(w.pages->Value(), 1);

    w.tabs->setValue(1);
    EXPECT_EQ(tabChanges, 1);
    // The second page is still current inside the page panel; the field is hidden because the tab
    // around it is.
    EXPECT_FALSE(w.field->isVisible());
    EXPECT_TRUE(w.label1->isVisible());
    w.tabs->setCaption(1, "Twee");
    EXPECT_EQ(w.tabs->Caption(1), "Twee");
    EXPECT_EQ(w.tabs->Caption(0), "One");
}

TEST(Controls, ControlTabAndControlShiftTabSwitchTabs)
{
    NestedWindow w;
    activate(&w);
    // The field must be on the shown page, otherwise it could not take the focus.
    w.pages->setValue(1);
    w.field->setFocus();
    QTest::keyClick(w.field, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(w.tabs->Value(), 1);
    // The first switch hid the field, so the focus has moved. The key goes to whatever holds it
    // now, or to the window when nothing does.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &w, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(w.tabs->Value(), 0);   // round again
    // Qt delivers Shift+Tab as Key_Backtab. Going back from the first of the two tabs wraps round
    // to the last.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &w, Qt::Key_Backtab,
                    Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(w.tabs->Value(), 1);
}

TEST(Controls, ReturnAndEscapePressTheShownDefaultAndCancelButtons)
{
    NestedWindow w;
    activate(&w);
    // On the list page the form's buttons are hidden: the keys press nothing.
    w.list->setFocus();
    QTest::keyClick(w.list, Qt::Key_Return);
    QTest::keyClick(w.list, Qt::Key_Escape);
    EXPECT_TRUE(w.pressed.isEmpty());

    w.pages->setValue(1);
    w.field->setFocus();
    QTest::keyClicks(w.field, "abc");
    QTest::keyClick(w.field, Qt::Key_Return);
    // Enter on the keypad is a key of its own in Qt, not Key_Return, and has to press the default
    // button as well.
    QTest::keyClick(w.field, Qt::Key_Enter, Qt::KeypadModifier);
    QTest::keyClick(w.field, Qt::Key_Escape);
    EXPECT_EQ(w.pressed, (QStringList{"save", "save", "cancel"}));

    // A disabled default button is not pressed, so the count stays at 3, but it remains the
    // default.
    w.save->setEnabled(false);
    QTest::keyClick(w.field, Qt::Key_Return);
    EXPECT_EQ(w.pressed.size(), 3);
    EXPECT_TRUE(w.save->Default());
    EXPECT_FALSE(w.cancel->Default());
    EXPECT_TRUE(w.cancel->Cancel());
}

// The focused button wins over the default one for Return and Enter. Escape still goes to the
// cancel button, even with the focus on Save.
TEST(Controls, ReturnAndEnterPressTheFocusedButtonNotTheDefaultOne)
{
    NestedWindow w;
    activate(&w);
    w.pages->setValue(1);
    // Tab from the field reaches the buttons; Return on one presses that one, as Space does.
    struct Case {
        const char* what;
        rb::PushButton* focused;
        int key;
        Qt::KeyboardModifiers modifiers;
        const char* pressed;
    };
    const Case cases[] = {
        {"Return on cancel", w.cancel, Qt::Key_Return, Qt::NoModifier, "cancel"},
        {"Enter on cancel", w.cancel, Qt::Key_Enter, Qt::KeypadModifier, "cancel"},
        {"Space on cancel", w.cancel, Qt::Key_Space, Qt::NoModifier, "cancel"},
        {"Return on the default button", w.save, Qt::Key_Return, Qt::NoModifier, "save"},
        {"Escape on the default button", w.save, Qt::Key_Escape, Qt::NoModifier, "cancel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        w.pressed.clear();
        c.focused->setFocus();
        // Without real focus the key would fall to the default button and the case would prove
        // nothing.
        ASSERT_TRUE(c.focused->hasFocus());
        QTest::keyClick(c.focused, Qt::Key(c.key), c.modifiers);
        EXPECT_EQ(w.pressed, QStringList{c.pressed});
    }
    // A key held down presses once.
    w.pressed.clear();
    w.cancel->setFocus();
    // The last argument marks the event as an automatic repeat. It is sent without a first press,
    // so a button that acted on repeats would show up here.
    QKeyEvent repeated(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(w.cancel, &repeated);
    EXPECT_TRUE(w.pressed.isEmpty());
}

// A key presses a button when it comes up on the control it went down on: held, it presses
// once; moved elsewhere by the focus in between, it presses nothing.
TEST(Controls, AKeyPressesOnlyWhereItWentDownAndCameUp)
{
    using heldkeys::holdKey;
    using heldkeys::sendKey;
    NestedWindow w;
    activate(&w);
    w.pages->setValue(1);
    struct Case {
        const char* what;
        QWidget* focused;
        Qt::Key key;
        QStringList pressed;
    };
    const Case cases[] = {
        {"Return held in a field", w.field, Qt::Key_Return, {"save"}},
        {"Escape held in a field", w.field, Qt::Key_Escape, {"cancel"}},
        {"Return held on a button", w.cancel, Qt::Key_Return, {"cancel"}},
    };
    // Each list has one entry although the key stays down, whether the press goes through a field
    // to the default or cancel button, or straight to the focused button.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        w.pressed.clear();
        c.focused->setFocus();
        holdKey(c.key);
        EXPECT_EQ(w.pressed, c.pressed);
    }
    // The focus moves while the key is down: its repeats and its release press nothing.
    const struct {
        const char* what;
        QWidget* from;
        QWidget* to;
    } moves[] = {{"field to button", w.field, w.cancel}, {"button to field", w.cancel, w.field},
                 {"button to button", w.cancel, w.save}};
    for (const auto& m : moves) {
        SCOPED_TRACE(m.what);
        w.pressed.clear();
        m.from->setFocus();
        // The key goes down on one control, and the focus moves before anything else arrives. The
        // two calls with true are one repeat, a release and a press; the last call is the real
        // release. All three reach the new control, which did not see the key go down.
        sendKey(QEvent::KeyPress, Qt::Key_Return);
        m.to->setFocus();
        sendKey(QEvent::KeyRelease, Qt::Key_Return, true);
        sendKey(QEvent::KeyPress, Qt::Key_Return, true);
        sendKey(QEvent::KeyRelease, Qt::Key_Return);
        EXPECT_TRUE(w.pressed.isEmpty()) << w.pressed.join(' ').toStdString();
    }

    // Repeats as a busy machine may give them through the window: each a release and a press
    // right after it, not marked as repeats. The display stamps each of the two with its clock
    // as it makes it, so the press may be a millisecond later. The key presses once.
    QWindow* handle = w.windowHandle();
    ASSERT_NE(handle, nullptr);
    // Sends to the QWindow, so Qt itself passes the event on to the focused widget, as with real
    // input. The event is not marked as a repeat, so the timestamp and the order of events are all
    // there is to recognise one by.
    const auto sendKeyToWindow = [&](QEvent::Type type, Qt::Key key, quint64 time) {
        QKeyEvent event(type, key, Qt::NoModifier);
        event.setTimestamp(time);
        QApplication::sendEvent(handle, &event);
    };
    // Space, which a button takes as it comes up, is held on a button that keeps the focus.
    const struct {
        const char* what;
        QWidget* focused;
        Qt::Key key;
    } held[] = {{"Return in a field", w.field, Qt::Key_Return},
                {"Return on a button", w.cancel, Qt::Key_Return},
                {"Space on a button", w.cancel, Qt::Key_Space}};
    for (const auto& h : held) {
        SCOPED_TRACE(h.what);
        w.pressed.clear();
        h.focused->setFocus();
        sendKeyToWindow(QEvent::KeyPress, h.key, 100000);
        // Nine repeats from 100660 to 100980, 40 ms apart. The added term alternates between 0 and
        // 1: 100660 / 40 = 2516 is even, so that press has the same time as its release, while
        // 100700 / 40 = 2517 is odd, so that press is 1 ms later. Both spacings must count as
        // repeats.
        for (quint64 time = 100660; time < 101000; time += 40) {
            sendKeyToWindow(QEvent::KeyRelease, h.key, time);
            sendKeyToWindow(QEvent::KeyPress, h.key, time + (time / 40) % 2);
        }
        // The real release: no press follows it. A button that takes Space on release must act on
        // this one or on the first, but not on each.
        sendKeyToWindow(QEvent::KeyRelease, h.key, 101010);
        EXPECT_EQ(w.pressed.size(), 1) << w.pressed.join(' ').toStdString();
    }

    // The display's 32-bit clock wraps between the release and the press of a repeat.
    w.pressed.clear();
    w.field->setFocus();
    // The repeat's press carries 1 after a release at 0xFFFFFFFF. As plain numbers time runs
    // backwards; in 32-bit arithmetic the gap is 1 - 0xFFFFFFFF = 2 ms, so it is still a repeat
    // and Save is pressed once.
    sendKeyToWindow(QEvent::KeyPress, Qt::Key_Return, 0xFFFFFF00u);
    sendKeyToWindow(QEvent::KeyRelease, Qt::Key_Return, 0xFFFFFFFFu);
    sendKeyToWindow(QEvent::KeyPress, Qt::Key_Return, 1);
    sendKeyToWindow(QEvent::KeyRelease, Qt::Key_Return, 40);
    EXPECT_EQ(w.pressed, QStringList{"save"});

    // Keys sent in one burst (a tool typing for the user, or a display that was busy) may all
    // carry one moment. Return, another key, Return again: two presses, the second being no
    // repeat, since a held key's repeat comes right after its release with nothing between.
    w.pressed.clear();
    w.field->setFocus();
    // All six events carry the same time, so the time gap cannot tell the second Return from a
    // repeat. What tells it apart is the Shift press and release in between.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Shift, Qt::Key_Return}) {
        sendKeyToWindow(QEvent::KeyPress, key, 200000);
        sendKeyToWindow(QEvent::KeyRelease, key, 200000);
    }
    EXPECT_EQ(w.pressed, (QStringList{"save", "save"}));
}

TEST(Controls, ADoubleClickOnAButtonIsOneClickAndNeverReachesAControlThatAppeared)
{
    NestedWindow w;
    activate(&w);
    QWindow* handle = w.windowHandle();
    ASSERT_NE(handle, nullptr);
    // "Next" turns to the form page, where "Cancel" stands under the mouse.
    auto* next = w.add<rb::PushButton>("Next", -1, w.pages, 0, {28, 250, 80, 20});
    // The window is already open, and a widget added to a visible parent stays hidden until it is
    // shown.
    next->show();
    next->onAction = [&] {
        w.pressed << "next";
        w.pages->setValue(1);
    };
    const QPoint onNext = w.inWindow(next).center();
    // If the two centres differed, the second press would miss Cancel and the test would pass for
    // the wrong reason.
    ASSERT_EQ(w.inWindow(w.cancel).center(), onNext);
    // Sent to the window, not to the button, so the second press goes to whatever is under the
    // mouse by then.
    QTest::mouseDClick(handle, Qt::LeftButton, {}, onNext);
    // Lets pending events run, so that a press arriving late would still be recorded before the
    // check.
    QTest::qWait(50);
    EXPECT_EQ(w.pressed, QStringList{"next"});
    EXPECT_EQ(w.pages->Value(), 1);
    EXPECT_FALSE(w.cancel->hasFocus()) << "the second press gave the focus to the button under it";

    // On a button that stays where it is, a double click is one click.
    w.pressed.clear();
    QTest::mouseDClick(handle, Qt::LeftButton, {}, w.inWindow(w.save).center());
    QTest::qWait(50);
    EXPECT_EQ(w.pressed, QStringList{"save"});
    // Two clicks further apart in time are two clicks.
    w.pressed.clear();
    QTest::mouseClick(handle, Qt::LeftButton, {}, w.inWindow(w.save).center());
    // The last argument is a delay before the click. 50 ms more than the double-click interval
    // makes this a second single click.
    QTest::mouseClick(handle, Qt::LeftButton, {}, w.inWindow(w.save).center(), QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50);
    EXPECT_EQ(w.pressed, (QStringList{"save", "save"}));

    // A quick click on another control, once the mouse has moved there as a user's does, is a
    // click of its own: on a button and on a check box.
    const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    w.pressed.clear();
    // The delay separates this click from the one before it, which was on the same button. The
    // click on Cancel below has no delay: the move to another control is what makes it a click of
    // its own.
    QTest::mouseClick(handle, Qt::LeftButton, {}, w.inWindow(w.save).center(), interval + 50);
    QTest::mouseMove(handle, w.inWindow(w.cancel).center());
    QTest::mouseClick(handle, Qt::LeftButton, {}, w.inWindow(w.cancel).center());
    EXPECT_EQ(w.pressed, (QStringList{"save", "cancel"}));
    // 7 pixels in from the left and halfway down the control's height of 20.
    const QPoint onBox = w.inWindow(w.onPage).topLeft() + QPoint(7, 10);   // its box
    const bool ticked = w.onPage->Value();
    QTest::mouseClick(handle, Qt::LeftButton, {}, onBox, interval + 50);
    // Proves that the point really hits the box, so that a lost click further down cannot be
    // blamed on a bad position. The value is now flipped, and the quick click at the end has to
    // flip it back.
    ASSERT_EQ(w.onPage->Value(), !ticked) << "a click does not reach the check box";
    QTest::mouseClick(handle, Qt::LeftButton, {}, w.inWindow(w.save).center(), interval + 50);
    QTest::mouseMove(handle, onBox);
    QTest::mouseClick(handle, Qt::LeftButton, {}, onBox);
    EXPECT_EQ(w.onPage->Value(), ticked) << "the check box lost its click";
}

// Places the fields at x = 10, 100 and 190 and gives them tab indexes 2, 1 and 0, so the tab order
// runs against both the position and the order of adding. Tab from the rightmost field must go to
// the middle one and then to the left.
TEST(Controls, FocusFollowsTabIndexWithinEachContainer)
{
    rb::Window w;
    w.setWidth(300);
    w.setHeight(100);
    auto* group = new rb::GroupBox;
    group->setBounds(0, 0, 300, 100);
    w.AddControl("Group", -1, group, nullptr, 0);
    QList<rb::TextField*> fields;
    for (int i = 0; i < 3; ++i) {
        auto* f = new rb::TextField;
        f->setBounds(10 + 90 * i, 40, 80, 22);
        f->setTabIndex(2 - i);   // right to left
        w.AddControl(QString("F%1").arg(i), -1, f, group, 0);
        fields << f;
    }
    struct Opener : rb::Window {
        using rb::Window::Open;
    };
    static_cast<Opener&>(w).Open();
    activate(&w);
    fields[2]->setFocus();
    QTest::keyClick(fields[2], Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), fields[1]);
    QTest::keyClick(fields[1], Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), fields[0]);
}

TEST(Controls, PopupRowsSeparatorsAndSelection)
{
    rb::ComboBox popup;
    int changes = 0;
    popup.onChange = [&] { ++changes; };
    popup.AddRow("Geen");
    popup.AddSeparator();
    popup.AddRow("Geluid 01");
    popup.AddRow("Geluid 02");
    EXPECT_EQ(popup.ListCount(), 4);
    EXPECT_TRUE(popup.IsSeparator(1));
    EXPECT_EQ(popup.List(1), "");
    EXPECT_EQ(popup.List(2), "Geluid 01");
    EXPECT_EQ(popup.ListIndex(), 0);
    // The first row added to an empty combo box is selected at once, which may already have raised
    // a change. Counting starts from here, so the cases below do not depend on that.
    const int afterFirstRow = changes;

    // Code may select any row, a separator included, and every change is raised.
    const struct {
        // An index beyond the last row, like 9, clears the selection to -1.
        int set, expected;
        QString text;
    } cases[] = {{2, 2, "Geluid 01"}, {1, 1, ""}, {3, 3, "Geluid 02"}, {9, -1, ""}, {-1, -1, ""}, {0, 0, "Geen"}};
    int expectedChanges = afterFirstRow;
    int last = popup.ListIndex();
    for (const auto& c : cases) {
        popup.setListIndex(c.set);
        // A change is expected when the selection really moves. From row 0 the cases give 2, 1, 3,
        // -1, -1 and 0: five changes, because the second -1 is no move.
        if (c.expected != last)
            ++expectedChanges;
        last = c.expected;
        EXPECT_EQ(popup.ListIndex(), c.expected) << c.set;
        EXPECT_EQ(popup.Text(), c.text) << c.set;
        EXPECT_EQ(changes, expectedChanges) << c.set;
    }
    EXPECT_FALSE(popup.isEditable());   // no typed rows
}

TEST(Controls, PopupOpensOnAClickAndTheKeysPickARow)
{
    rb::Window w;
    w.setWidth(200);
    w.setHeight(60);
    auto* popup = new rb::PopupMenu;
    popup->setBounds(10, 10, 120, 22);
    // An empty text stands for a separator, so the rows are 0 Geen, 1 the separator, 2 Een, 3 Twee
    // and 4 Drie.
    for (const char* text : {"Geen", "", "Een", "Twee", "Drie"})
        text[0] ? popup->AddRow(text) : popup->AddSeparator();
    w.AddControl("Popup", popup);
    activate(&w);
    QTest::mouseClick(popup, Qt::LeftButton);
    // The list may open a little after the click, and keys sent before that would go to the closed
    // control.
    ASSERT_TRUE(QTest::qWaitFor([&] { return popup->view()->isVisible(); }, 2000));
    QWidget* rows = popup->view();
    // From row 0 the key must skip the separator in row 1, which the user cannot pick, and land on
    // row 2. Code can select a separator, as the test above shows.
    QTest::keyClick(rows, Qt::Key_Down);   // over the separator
    QTest::keyClick(rows, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !popup->view()->isVisible(); }, 2000));
    EXPECT_EQ(popup->ListIndex(), 2);

    QTest::mouseClick(popup, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return popup->view()->isVisible(); }, 2000));
    // End goes to the last row, index 4, whatever was selected before.
    QTest::keyClick(popup->view(), Qt::Key_End);
    QTest::keyClick(popup->view(), Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !popup->view()->isVisible(); }, 2000));
    EXPECT_EQ(popup->ListIndex(), 4);
}

TEST(Controls, ListboxRowsCellsAndSelection)
{
    rb::Listbox list;
    list.setColumnCount(2);
    list.setHasHeading(true);
    list.setHeading(0, "Account");
    list.setHeading(1, "Server");
    EXPECT_EQ(list.Heading(1), "Server");
    // With no rows the last index is -1, which is also the answer for no selection.
    EXPECT_EQ(list.LastIndex(), -1);
    EXPECT_EQ(list.ListIndex(), -1);
    EXPECT_EQ(list.Text(), "");
    list.AddRow("a@x");
    // LastIndex() straight after AddRow() is the row just added; this is how its further columns
    // are filled.
    list.setCell(list.LastIndex(), 1, "pop.x");
    // Three values for two columns: the third is dropped, so Cell(1, 2) below reads as empty, as
    // does a cell in a row that does not exist.
    list.AddRow(QStringList{"b@y", "pop.y", "ignored third"});
    EXPECT_EQ(list.ListCount(), 2);
    EXPECT_EQ(list.LastIndex(), 1);
    EXPECT_EQ(list.Cell(0, 1), "pop.x");
    EXPECT_EQ(list.List(1), "b@y");
    EXPECT_EQ(list.Cell(1, 2), "");
    EXPECT_EQ(list.Cell(5, 0), "");

    int changes = 0;
    list.onChange = [&] { ++changes; };
    list.setListIndex(1);
    EXPECT_EQ(list.ListIndex(), 1);
    EXPECT_EQ(list.Text(), "b@y");
    list.setListIndex(-1);
    EXPECT_EQ(list.ListIndex(), -1);
    list.setListIndex(7);
    EXPECT_EQ(list.ListIndex(), -1);
    // Selecting row 1 and clearing it are the two changes. Row 7 does not exist and gives -1,
    // which was already the state, so it raises nothing.
    EXPECT_EQ(changes, 2);

    list.DeleteAllRows();
    EXPECT_EQ(list.ListCount(), 0);
    EXPECT_EQ(list.LastIndex(), -1);
}

TEST(Controls, ListboxMouseAndKeyboardMoveTheSelectionAndRaiseTheirEvents)
{
    rb::Window w;
    w.setWidth(300);
    w.setHeight(200);
    auto* list = new rb::Listbox;
    list->setBounds(0, 0, 300, 200);
    list->setHasHeading(false);
    for (const char* row : {"een", "twee", "drie"})
        list->AddRow(row);
    w.AddControl("List", list);
    activate(&w);
    QStringList events;
    bool refuse = false;
    // Answering false lets the click go on to the cell; the order of the recorded events depends
    // on it.
    list->onMouseDown = [&](int, int) {
        events << "down";
        return false;
    };
    // Called before the selection moves, so answering true can still stop the move.
    list->onCellClick = [&](int row, int column, int, int) {
        events << QString("cell %1 %2").arg(row).arg(column);
        return refuse;
    };
    list->onChange = [&] { events << QString("change %1").arg(list->ListIndex()); };
    list->onDoubleClick = [&] { events << "double"; };

    // visualItemRect() gives viewport coordinates, so the clicks below go to the viewport and not
    // to the list itself.
    const QPoint row1 = list->visualItemRect(list->topLevelItem(1)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row1);
    EXPECT_EQ(events, (QStringList{"down", "cell 1 0", "change 1"}));
    events.clear();
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Up);
    QTest::keyClick(list, Qt::Key_Up);
    // Down and twice Up from row 1 pass rows 2, 1 and 0. Keys raise the change alone, without the
    // mouse events.
    EXPECT_EQ(events, (QStringList{"change 2", "change 1", "change 0"}));
    events.clear();
    // A handler that answers true keeps the click from the list.
    refuse = true;
    const QPoint row2 = list->visualItemRect(list->topLevelItem(2)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row2);
    // Row 0 was left selected by the keys, so the refused click on row 2 did not move it.
    EXPECT_EQ(list->ListIndex(), 0);
    refuse = false;
    events.clear();
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, row2);
    // Looks for the one entry, since the presses of the double click also record their own events
    // in the list.
    EXPECT_TRUE(events.contains("double"));
    EXPECT_EQ(list->ListIndex(), 2);
}

TEST(Controls, TextFieldsCheckBoxesAndRadioButtons)
{
    rb::TextField field;
    field.setPassword(true);
    field.setText("geheim");
    EXPECT_EQ(field.echoMode(), QLineEdit::Password);
    // Password mode hides what is drawn; code still reads the real text.
    EXPECT_EQ(field.Text(), "geheim");
    field.setAlignment(rb::TextField::AlignCenter);
    EXPECT_TRUE(field.alignment() & Qt::AlignHCenter);
    // The limit also holds for text set by code: of "abcdef" the first three characters are kept.
    field.setLimitText(3);
    field.setText("abcdef");
    EXPECT_EQ(field.Text(), "abc");

    // Radio buttons exclude each other when they share a parent, so both need the same holder.
    QWidget holder;
    auto* a = new rb::RadioButton(&holder);
    auto* b = new rb::RadioButton(&holder);
    int actions = 0;
    b->onAction = [&] { ++actions; };
    a->setValue(true);
    b->setValue(true);
    EXPECT_FALSE(a->Value());
    EXPECT_TRUE(b->Value());
    a->setValue(true);
    EXPECT_FALSE(b->Value());
    // The handler of b ran twice: once when b was turned on and once when turning on a switched it
    // off. Handlers must therefore read Value() and not assume the button was just chosen.
    EXPECT_EQ(actions, 2);

    rb::CheckBox box;
    box.setCaption("SSL");
    EXPECT_FALSE(box.Value());
    box.setValue(true);
    EXPECT_TRUE(box.Value());
    EXPECT_EQ(box.Caption(), "SSL");
}

TEST(Controls, WindowWithoutMinimiseAndZoomButtons)
{
    rb::Window w;
    w.setMinimizeButton(false);
    w.setMaximizeButton(false);
    // Taking away the minimise and zoom buttons must leave the close button in place.
    EXPECT_TRUE(w.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(w.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(w.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(w.CloseButton());
}

TEST(FileDialog, TheSeamAnswersForTheDialog)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("bel.wav");
    QFile(file).open(QIODevice::WriteOnly);
    QStringList asked;
    // Each call appends the type's name and its four extensions, five entries. After the first
    // call the size is 5 and the file is returned; after the second it is 10, and the empty answer
    // means cancelled.
    rb::outside().openFileDialog = [&](const QString& name, const QStringList& extensions) {
        asked << name << extensions;
        return asked.size() > 5 ? QString() : file;
    };
    // The stray space and the closing semicolon are deliberate: extensions are trimmed and empty
    // ones dropped, leaving four.
    const rb::FileType type{"Sound/", "MP3", "mp3;wav; mov;aac;"};
    const auto chosen = rb::GetOpenFolderItem(type);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->ShellPath(), file);
    EXPECT_EQ(asked, (QStringList{"Sound/", "mp3", "wav", "mov", "aac"}));
    EXPECT_FALSE(rb::GetOpenFolderItem(type));   // cancelled
    // The hook refers to locals of this test, and there is no fixture here to reset it, so it has
    // to be removed before they go out of scope.
    rb::resetOutside();
}

TEST(FileDialog, TheRealDialogTakesTheFocusAndATypedPath)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("mijn geluid.mp3");
    QFile(file).open(QIODevice::WriteOnly);
    rb::Window owner;
    activate(&owner);
    bool typed = false;
    // The call to GetOpenFolderItem() below does not return until the dialog ends, so the typing
    // is queued beforehand and runs inside the dialog's event loop.
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(QTest::qWaitFor([] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); }, 3000));
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        // Waits for the dialog to focus its name field by itself; that is part of what is tested,
        // so the test does not set the focus.
        ASSERT_TRUE(QTest::qWaitFor([&] { return qobject_cast<QLineEdit*>(QApplication::focusWidget()); }, 3000));
        auto* edit = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        EXPECT_TRUE(dialog->isAncestorOf(edit));
        QTest::keyClicks(edit, file);
        QTest::keyClick(edit, Qt::Key_Return);
        // A failing ASSERT above leaves just this lambda, so the flag tells the outer test whether
        // the typing was finished.
        typed = true;
    });
    const auto chosen = rb::GetOpenFolderItem(rb::FileType{"Sound/", "MP3", "mp3;wav;mov;aac"}, &owner);
    EXPECT_TRUE(typed);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->ShellPath(), file);

    // Closed under the dialog: it ends as cancelled, without touching the destroyed window.
    QPointer<rb::Window> doomed = new rb::Window;
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; }, 3000));
        // Destroys the owner while GetOpenFolderItem() is still waiting in the dialog. The call
        // must then return an empty result and must not use the owner again.
        delete doomed.data();
    });
    EXPECT_FALSE(rb::GetOpenFolderItem(rb::FileType{"Sound/", "MP3", "mp3"}, doomed));
    EXPECT_TRUE(doomed.isNull());
}
