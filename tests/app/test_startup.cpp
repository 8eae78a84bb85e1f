// Start-up and shut-down of the application object, with every step replaced by a recorder.
#include "app/App.h"
#include "app/Clock.h"

#include "core/Outside.h"
#include "prefstore/Preferences.h"
#include "support/RecordSamples.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>

namespace {

// An App whose start-up steps only write down that they ran. quitAtStep names the step
// (1 to 7) that asks the program to quit, as a missing status bar does at step 6.
class RecordingApp : public App {
public:
    // What ran, in order, including the close and the stop notification; the tests compare
    // positions in this list.
    QStringList steps;
    // 0 matches no step, so by default start-up runs to its end.
    int quitAtStep = 0;
    bool growlLoaded = false;

    bool OpenGrowl() override
    {
        step(1, QStringLiteral("OpenGrowl"));
        return growlLoaded;
    }
    void MakeNotificationObject() override
    {
        // Writes down GrowlRunning as it stands at this moment, which shows that the result of
        // step 1 was stored before step 2 began. The flag is formatted as 1 or 0.
        step(2, QStringLiteral("MakeNotificationObject GrowlRunning=%1").arg(GrowlRunning));
    }
    void ReadPreferences() override { step(3, QStringLiteral("ReadPreferences")); }
    void ShowSplash() override { step(4, QStringLiteral("ShowSplash")); }
    void GrowlNotify(const QString& name, const QString& title, const QString& description, bool sticky) override
    {
        // The stop notification comes through here too, after Close. With quitAtStep 5 this
        // therefore asks for the quit a second time, with the same code 3.
        step(5, QStringLiteral("GrowlNotify|%1|%2|%3|%4").arg(name, title, description).arg(sticky));
    }
    void BuildStatusMenu() override { step(6, QStringLiteral("BuildStatusMenu")); }
    void StartClock() override
    {
        step(7, QStringLiteral("StartClock"));
        // The real step runs as well, even when the line above has just asked to quit, so clk
        // exists whenever step 7 was reached.
        App::StartClock();
    }
    void Event_Close() override
    {
        // Noted before the base class runs, so that anything the base class records while closing
        // comes after it.
        steps << QStringLiteral("Close");
        App::Event_Close();
    }
    // Runs once Open has returned, from the event loop (only when the loop goes on).
    std::function<void()> afterOpen;
    void Event_Open() override
    {
        App::Event_Open();
        // The timer is tied to this object, so a callback that is still waiting is dropped when
        // the object is destroyed.
        if (afterOpen)
            QTimer::singleShot(0, this, afterOpen);
    }

private:
    void step(int number, const QString& what)
    {
        // Recorded before the quit, so the step that asks for it is itself in the list.
        steps << what;
        if (number == quitAtStep)
            Quit(3);
    }
};

QString exeName() { return QFileInfo(QCoreApplication::applicationFilePath()).fileName(); }

// Ends the event loop once start-up is over.
void quitSoonAfterOpen(RecordingApp& a)
{
    // Holds a reference to the application object, which must therefore still exist while the
    // event loop runs.
    a.afterOpen = [&a] { a.Quit(0); };
}

} // namespace

TEST(Startup, SevenStepsInOrderThenClockAndStoppedNotificationAtQuit)
{
    RecordingApp a;
    a.growlLoaded = true;
    quitSoonAfterOpen(a);
    EXPECT_EQ(a.Run(), 0);

    const QString name = exeName();
    // arg(name) fills both places marked %1 in a notification line. The closing 0 is the sticky
    // flag: neither notification is sticky.
    const QStringList expected = {
        QStringLiteral("OpenGrowl"),
        QStringLiteral("MakeNotificationObject GrowlRunning=1"),
        QStringLiteral("ReadPreferences"),
        QStringLiteral("ShowSplash"),
        QStringLiteral("GrowlNotify|(Algemeen)|%1|%1 gestart|0").arg(name),
        QStringLiteral("BuildStatusMenu"),
        QStringLiteral("StartClock"),
        QStringLiteral("Close"),
        QStringLiteral("GrowlNotify|(Algemeen)|%1|%1 gestopt|0").arg(name),
    };
    EXPECT_EQ(a.steps, expected);
    EXPECT_EQ(a.ExecutableDisplayName(), name);
    ASSERT_TRUE(a.clk);
}

TEST(Startup, GrowlRunningIsWhatOpenGrowlReturned)
{
    RecordingApp a;
    a.growlLoaded = false;
    quitSoonAfterOpen(a);
    a.Run();
    // Stops the test here if step 2 never ran, because the next line indexes the list.
    ASSERT_GE(a.steps.size(), 2);
    EXPECT_EQ(a.steps[1], QStringLiteral("MakeNotificationObject GrowlRunning=0"));
    EXPECT_FALSE(a.Noti);
}

TEST(Startup, AQuitAskedForDuringStartUpEndsItThereAndStillRaisesClose)
{
    for (int quitAt = 1; quitAt <= 7; ++quitAt) {
        RecordingApp a;
        a.quitAtStep = quitAt;
        // Once a quit was asked for the loop must not run on: this would add "late".
        a.afterOpen = [&a] { a.steps << QStringLiteral("late"); a.Quit(0); };
        EXPECT_EQ(a.Run(), 3) << "quit at step " << quitAt;
        // The steps up to the quit, then Close and the stop notification. For quitAt 3 that is
        // three steps plus two, five entries, with Close at index 3.
        ASSERT_EQ(a.steps.size(), quitAt + 2) << a.steps.join(QLatin1Char(',')).toStdString();
        EXPECT_EQ(a.steps[quitAt], QStringLiteral("Close")) << "quit at step " << quitAt;
        EXPECT_TRUE(a.steps.last().endsWith(QStringLiteral(" gestopt|0")));
        // Only step 7 makes the clock, so a quit at any earlier step must leave the pointer empty.
        EXPECT_EQ(bool(a.clk), quitAt == 7) << "quit at step " << quitAt;
        EXPECT_TRUE(a.QuitRequested());
    }
}

TEST(Startup, QuitGoesThroughTheOutsideDoubleWhenOneIsSet)
{
    struct Reset { ~Reset() { rb::resetOutside(); } } reset;
    QList<int> quits;
    // The double takes the place of the usual quit, so it has to pass the code on to Qt itself
    // besides noting it.
    rb::outside().quit = [&](int code) {
        quits << code;
        QCoreApplication::exit(code);
    };
    RecordingApp a;
    // Step 6 runs only once, unlike step 5, so exactly one quit with code 3 is expected below.
    a.quitAtStep = 6;
    EXPECT_EQ(a.Run(), 3);
    EXPECT_EQ(quits, QList<int>{3});
    EXPECT_FALSE(a.steps.contains(QStringLiteral("StartClock")));
}

TEST(Startup, ClosingTheLastWindowDoesNotEndTheProgram)
{
    RecordingApp a;
    // The exit code alone proves nothing: a quit caused by the last window closing would also
    // return 0. Only the innermost callback sets this flag.
    bool stillRunning = false;
    auto* splash = new QWidget;
    // The window has no parent and is not deleted here; Qt deletes it when it closes.
    splash->setAttribute(Qt::WA_DeleteOnClose);
    a.afterOpen = [&] {
        splash->show();
        // Closes the window one turn of the loop after showing it. The nested callbacks use the
        // test's locals by reference, which holds because Run returns before they go out of scope.
        QTimer::singleShot(0, &a, [&] {
            splash->close();
            // Two more turns of the loop: any quit that closing caused would have happened.
            QTimer::singleShot(0, &a, [&] {
                QTimer::singleShot(0, &a, [&] {
                    stillRunning = true;
                    a.Quit(0);
                });
            });
        });
    };
    EXPECT_EQ(a.Run(), 0);
    EXPECT_TRUE(stillRunning);
}

TEST(Startup, TerminationSignalQuitsNormallyWithClose)
{
    RecordingApp a;
    a.afterOpen = [] { std::raise(SIGTERM); };
    // A deadline instead of hanging when the signal is lost.
    bool timedOut = false;
    // Code 9 keeps a timeout apart from the normal 0.
    QTimer::singleShot(5000, &a, [&] { timedOut = true; a.Quit(9); });
    EXPECT_EQ(a.Run(), 0);
    EXPECT_FALSE(timedOut);
    EXPECT_TRUE(a.steps.contains(QStringLiteral("Close")));
}

TEST(App, FreshApplicationObjectHoldsEmptyListsAndIsTheGlobalOne)
{
    App a;
    EXPECT_EQ(&app(), &a);
    EXPECT_EQ(appInstance(), &a);
    EXPECT_TRUE(a.Accounts.isEmpty());
    EXPECT_TRUE(a.Alerts.isEmpty());
    EXPECT_TRUE(a.POP3Sockets.isEmpty());
    // Unlike the other lists this one starts with one entry, a null pointer, so its size is 1 and
    // not 0.
    ASSERT_EQ(a.NSMenuitem.size(), 1);
    EXPECT_EQ(a.NSMenuitem[0], nullptr);
    EXPECT_FALSE(a.clk);
    EXPECT_FALSE(a.s);
    EXPECT_FALSE(a.Noti);
    EXPECT_FALSE(a.Prefs);
}

TEST(App, RecordsStartWithEmptyTextsZerosAndFalse)
{
    // Every key's field, whatever keys the tables have.
    const auto zeroOf = [](prefsfile::KeyType type) {
        // Gives the text that samples::valueOf must produce for an untouched field. Types other
        // than Integer and Boolean are expected as an empty text in quotes.
        switch (type) {
        case prefsfile::KeyType::Integer: return QStringLiteral("0");
        case prefsfile::KeyType::Boolean: return QStringLiteral("false");
        default: return QStringLiteral("\"\"");
        }
    };
    // Driven by the key table, so a key added there is checked without a change here, as long as
    // its type starts as one of the three values above.
    for (const auto& spec : prefsfile::AccountKeys())
        EXPECT_EQ(samples::valueOf(Account{}, spec), zeroOf(spec.type)) << spec.key().toStdString();
    EXPECT_TRUE(Account{}.KeptPasswordField.isEmpty());
    for (const auto& spec : prefsfile::AlertKeys())
        EXPECT_EQ(samples::valueOf(Alert{}, spec), zeroOf(spec.type)) << spec.key().toStdString();
}
