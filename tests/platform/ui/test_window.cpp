/*
 * Exercises the window, label, timer and screen classes on real Qt widgets through their public
 * setters, getters and events. A sample window sets its properties, adds a label and a timer, then
 * opens itself, and counters and lists in it record the events that reach it. The tests compare
 * those records and the Qt state behind the wrappers with literal values. Windows are created with
 * new and removed in two steps, Close() first and then a flush of the deferred deletes, so a test
 * that watches for destruction holds a QPointer.
 */
#include "ui/Screen.h"
#include "ui/StaticText.h"
#include "ui/Window.h"
#include "core/Timer.h"

#include <QApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// A window with one label and one timer, built the way the program's windows build themselves.
class SampleWindow : public rb::Window {
public:
    explicit SampleWindow(bool visible = true)
    {
        setWidth(230);
        setHeight(64);
        setVisibleAtOpen(visible);
        label = new rb::StaticText;
        label->setBounds(4, 8, 222, 20);
        // Set before AddControl and Open, so the handler is already in place when the label's
        // opening event comes.
        label->onOpen = [this] { opened << "label"; };
        AddControl("Label1", label);
        timer = new rb::Timer;
        timer->setPeriod(500);
        AddControl("Timer1", timer);
        // Comes last because opening uses the size, visibility and controls set above. Called from
        // this constructor, a virtual call reaches the overrides of this class, and the members
        // they write to are already initialised; an override in a class derived from this one
        // would not be reached.
        Open();
    }
    void Event_Open() override { opened << "window"; }
    void Event_Close() override { ++closes; }
    bool Event_MouseDown(int x, int y) override
    {
        clicks << QPoint(x, y);
        return false;
    }

    rb::StaticText* label;
    rb::Timer* timer;
    QStringList opened;
    QList<QPoint> clicks;
    int closes = 0;
};

void processDeletes()
{
    // A plain processEvents() does not carry out deferred deletes posted outside a running event
    // loop, so they are sent explicitly. The null receiver covers every object with such an event
    // pending.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

} // namespace

TEST(Window, OpensControlsFirstThenItselfAndShows)
{
    auto* w = new SampleWindow;
    // A single list takes both events, so it proves their order as well as their number.
    EXPECT_EQ(w->opened, (QStringList{"label", "window"}));
    EXPECT_TRUE(w->isVisible());
    auto* hidden = new SampleWindow(false);
    EXPECT_FALSE(hidden->isVisible());
    EXPECT_FALSE(hidden->Visible());
    hidden->Show();
    EXPECT_TRUE(hidden->isVisible());
    w->Close();
    hidden->Close();
    processDeletes();
}

TEST(Window, GeometryIsThatOfTheContentArea)
{
    QPointer<SampleWindow> w = new SampleWindow;
    w->setLeft(120);
    w->setTop(75);
    EXPECT_EQ(w->Left(), 120);
    EXPECT_EQ(w->Top(), 75);
    EXPECT_EQ(w->Width(), 230);
    EXPECT_EQ(w->Height(), 64);
    // Moving does not change the size; resizing keeps the position.
    w->setWidth(300);
    EXPECT_EQ(w->Left(), 120);
    EXPECT_EQ(w->Width(), 300);
    // Qt's geometry() leaves out the window manager's frame, so it should equal the four values
    // set.
    EXPECT_EQ(w->geometry(), QRect(120, 75, 300, 64));
    // A label's geometry is relative to the content area.
    EXPECT_EQ(w->label->Left(), 4);
    EXPECT_EQ(w->label->Top(), 8);
    EXPECT_EQ(w->label->mapTo(w.data(), QPoint(0, 0)), QPoint(4, 8));
    w->Close();
    processDeletes();
}

TEST(Window, FixedSizeWhenNotResizeable)
{
    QPointer<SampleWindow> w = new SampleWindow;
    w->setResizeable(false);
    EXPECT_EQ(w->minimumSize(), QSize(230, 64));
    EXPECT_EQ(w->maximumSize(), QSize(230, 64));
    w->setWidth(300);
    // Qt holds a widget between its minimum and maximum size. Both limits have to move along with
    // the new width, or it would stay at 230.
    EXPECT_EQ(w->Width(), 300);
    EXPECT_EQ(w->maximumSize(), QSize(300, 64));
    w->Close();
    processDeletes();
}

TEST(Window, PlacementCentresOnTheMainScreen)
{
    class Centred : public rb::Window {
    public:
        Centred()
        {
            setWidth(300);
            setHeight(247);
            setPlacement(PlacementMainScreen);
            Open();
        }
    };
    QPointer<Centred> w = new Centred;
    const auto screen = rb::Screen(0);
    ASSERT_GT(screen.AvailableWidth(), 0);
    EXPECT_EQ(w->Left(), screen.AvailableLeft() + (screen.AvailableWidth() - 300) / 2);
    // Integer division drops the odd pixel: with 1080 available rows, (1080 - 247) / 2 gives 416,
    // not 416.5.
    EXPECT_EQ(w->Top(), screen.AvailableTop() + (screen.AvailableHeight() - 247) / 2);
    w->Close();
    processDeletes();
}

TEST(Window, ControlsAreFoundByName)
{
    QPointer<SampleWindow> w = new SampleWindow;
    EXPECT_EQ(w->ControlByName("Label1"), w->label);
    EXPECT_EQ(w->ControlNamed<rb::Timer>("Timer1"), w->timer);
    // The name exists but belongs to a control of another type, so the typed lookup yields null
    // instead of a bad cast.
    EXPECT_EQ(w->ControlNamed<rb::StaticText>("Timer1"), nullptr);
    EXPECT_EQ(w->ControlByName("timer1"), nullptr);
    EXPECT_EQ(w->ControlByName("Missing"), nullptr);
    EXPECT_EQ(w->ControlCount(), 2);
    // Indexes start at 0 in the order of adding: the label is 0, the timer 1, and 2 is already
    // past the end.
    EXPECT_EQ(w->ControlAt(1), w->timer);
    EXPECT_EQ(w->ControlAt(2), nullptr);
    w->Close();
    processDeletes();
}

TEST(Window, OpenWindowsListFrontmostFirst)
{
    // Counts are taken relative to this, so windows still open from elsewhere do not upset the
    // test.
    const int before = rb::WindowCount();
    QPointer<SampleWindow> a = new SampleWindow;
    QPointer<SampleWindow> b = new SampleWindow;
    ASSERT_EQ(rb::WindowCount(), before + 2);
    EXPECT_EQ(rb::WindowAt(0), b.data());
    EXPECT_EQ(rb::WindowAt(1), a.data());
    // Showing a window that is already visible brings it to the front of the list.
    a->Show();
    EXPECT_EQ(rb::WindowAt(0), a.data());
    EXPECT_EQ(rb::WindowAt(rb::WindowCount()), nullptr);
    EXPECT_EQ(rb::WindowAt(-1), nullptr);
    a->Close();
    // The list shrinks at Close() itself, before the object is deleted.
    EXPECT_EQ(rb::WindowCount(), before + 1);
    EXPECT_EQ(rb::WindowAt(0), b.data());
    b->Close();
    EXPECT_EQ(rb::WindowCount(), before);
    processDeletes();
    EXPECT_TRUE(a.isNull());
    EXPECT_TRUE(b.isNull());
}

TEST(Window, CloseStopsTimersRaisesCloseOnceAndDestroys)
{
    QPointer<SampleWindow> w = new SampleWindow;
    int fired = 0;
    w->timer->onAction = [&] { ++fired; };
    w->timer->setMode(rb::Timer::ModeMultiple);
    ASSERT_TRUE(w->timer->isRunning());
    // A pointer of its own, because w->timer cannot be read once the window is gone.
    QPointer<rb::Timer> timer = w->timer;
    w->Close();
    EXPECT_EQ(w->closes, 1);
    // Reading the timer here is valid only because the deletion is still pending.
    EXPECT_FALSE(timer->isRunning());
    EXPECT_EQ(timer->Mode(), rb::Timer::ModeOff);
    EXPECT_FALSE(w->isVisible());
    // The window still exists until the deletes are flushed, so a second Close() can happen and
    // must not raise the event again.
    w->Close();
    EXPECT_EQ(w->closes, 1);
    processDeletes();
    EXPECT_TRUE(w.isNull());
    EXPECT_TRUE(timer.isNull());
    EXPECT_EQ(fired, 0);
}

TEST(Window, WindowManagerCloseIsAClose)
{
    QPointer<SampleWindow> w = new SampleWindow;
    // Taken with the window already open, hence one less after closing.
    const int before = rb::WindowCount();
    w->close();   // as the window manager's close does
    EXPECT_EQ(rb::WindowCount(), before - 1);
    processDeletes();
    EXPECT_TRUE(w.isNull());
}

TEST(Window, MouseDownOnBackgroundAndOnLabels)
{
    QPointer<SampleWindow> w = new SampleWindow;
    // The label covers rows 8 to 27, so row 50 hits bare background.
    QTest::mouseClick(w.data(), Qt::LeftButton, {}, QPoint(100, 50));
    ASSERT_EQ(w->clicks.size(), 1);
    EXPECT_EQ(w->clicks.at(0), QPoint(100, 50));
    // A label without a MouseDown handler passes the click on to the window.
    QTest::mouseClick(w->label, Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_EQ(w->clicks.size(), 2);
    // With a handler the label takes it.
    QPoint at;
    w->label->onMouseDown = [&](int x, int y) {
        at = QPoint(x, y);
        return true;
    };
    // The handler gets label coordinates, (5, 6), not the window's (9, 14).
    QTest::mouseClick(w->label, Qt::LeftButton, {}, QPoint(5, 6));
    EXPECT_EQ(at, QPoint(5, 6));
    EXPECT_EQ(w->clicks.size(), 2);
    w->Close();
    processDeletes();
}

TEST(Window, TransparencyKeepsTheValueAsSetAndClampsTheWindow)
{
    QPointer<SampleWindow> w = new SampleWindow;
    EXPECT_FLOAT_EQ(w->TransparencyMBS(), 1.0f);
    w->setTransparencyMBS(0.0f);
    float v = w->TransparencyMBS();
    int steps = 0;
    // The limit of 50 ends the loop if the value ever stops rising.
    while (v < 1.0f && steps < 50) {
        // The sum is made in double and narrowed to float on each step; that rounding decides the
        // step count.
        w->setTransparencyMBS(float(double(w->TransparencyMBS()) + 0.1));
        v = w->TransparencyMBS();
        ++steps;
    }
    // Single precision: ten steps of 0.1 reach 1.0 (in double they would take eleven).
    EXPECT_EQ(steps, 10);
    w->setTransparencyMBS(-0.1f);
    // The property returns what was set, even out of range; only the opacity handed to Qt is
    // clamped.
    EXPECT_FLOAT_EQ(w->TransparencyMBS(), -0.1f);
    EXPECT_DOUBLE_EQ(w->windowOpacity(), 0.0);
    w->setTransparencyMBS(0.5f);
    // Qt stores opacity in steps of 1/255, so 0.5 does not read back exactly.
    EXPECT_NEAR(w->windowOpacity(), 0.5, 0.01);
    w->Close();
    processDeletes();
}

TEST(Window, FrameKinds)
{
    QPointer<SampleWindow> w = new SampleWindow;
    w->setFrame(rb::Window::FramePlainBox);
    EXPECT_TRUE(w->windowFlags() & Qt::FramelessWindowHint);
    w->setFrame(rb::Window::FrameFloating);
    EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
    // Changing the frame must also clear the flags of the previous kind.
    EXPECT_FALSE(w->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_FALSE(w->windowFlags() & Qt::WindowCloseButtonHint);
    w->setTitle("Nieuw bericht");
    EXPECT_EQ(w->Title(), "Nieuw bericht");
    EXPECT_EQ(w->windowTitle(), "Nieuw bericht");
    w->Close();
    processDeletes();
}

TEST(StaticText, ShowsMarkupAndLinksAsPlainText)
{
    const QStringList texts = {
        "<b>bold</b>", "<a href=\"http://x.invalid/\">click</a>", "<img src=\"/etc/passwd\">",
        "a &amp; b", "Van: \"Ann\" <ann@x.nl>", "<html><body><h1>x</h1></body></html>",
    };
    rb::StaticText label;
    label.resize(400, 20);
    for (const auto& text : texts) {
        label.setText(text);
        EXPECT_EQ(label.Text(), text);
        // QLabel's default format guesses from the content and would render several of these texts
        // as rich text.
        EXPECT_EQ(label.textFormat(), Qt::PlainText) << text.toStdString();
        EXPECT_FALSE(label.openExternalLinks());
        EXPECT_EQ(label.textInteractionFlags(), Qt::NoTextInteraction);
    }
}

TEST(StaticText, DesignProperties)
{
    rb::StaticText label;
    label.setTextAlign(rb::StaticText::AlignCenter);
    EXPECT_TRUE(label.alignment() & Qt::AlignHCenter);
    label.setTextAlign(rb::StaticText::AlignRight);
    EXPECT_TRUE(label.alignment() & Qt::AlignRight);
    label.setTextSize(24);
    label.setBold(true);
    EXPECT_DOUBLE_EQ(label.TextSize(), 24.0);
    EXPECT_TRUE(label.Bold());
    label.setTextColor(Qt::white);
    EXPECT_EQ(label.TextColor(), QColor(Qt::white));
    EXPECT_FALSE(label.Multiline());
    label.setMultiline(true);
    EXPECT_TRUE(label.wordWrap());
}

TEST(Screen, MainScreenHasAUsableArea)
{
    const auto s = rb::Screen(0);
    EXPECT_GT(s.Width(), 0);
    EXPECT_GT(s.AvailableWidth(), 0);
    EXPECT_GE(s.AvailableTop(), s.Top());
    EXPECT_LE(s.AvailableWidth(), s.Width());
    EXPECT_GE(rb::ScreenCount(), 1);
    // An index beyond the last screen yields an empty screen whose sizes are 0.
    const auto none = rb::Screen(99);
    EXPECT_EQ(none.AvailableWidth(), 0);
}
