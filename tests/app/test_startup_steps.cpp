// The start-up steps that the application object carries out itself: the notification object
// (step 2) and the splash (step 4).
#include "app/App.h"
#include "app/MyGrowl.h"
#include "windows/about/AboutWindow.h"

#include "core/Outside.h"
#include "core/Timer.h"
#include "growl/NotificationConnector.h"
#include "support/NullNotificationConnector.h"

#include <gtest/gtest.h>

namespace {

// A notification service that answers what the test says and notes what it was asked.
class FakeConnector : public NullNotificationConnector {
public:
    // The list belongs to the test and is only pointed to, so it must outlive the connector.
    FakeConnector(bool installed, bool running, QStringList* asked)
        : m_installed(installed), m_running(running), m_asked(asked) {}
    bool IsInstalled() override { *m_asked << QStringLiteral("IsInstalled"); return m_installed; }
    bool IsRunning() override { *m_asked << QStringLiteral("IsRunning"); return m_running; }
    // Leaves no note in the list, so a call to it would not show up in the comparison of the
    // questions asked.
    bool LaunchIfInstalled() override { return m_running; }

private:
    bool m_installed;
    bool m_running;
    QStringList* m_asked;
};

// Gives the test the protected Growl fields.
class StepApp : public App {
public:
    // Stands in for step 1: sets the fields that MakeNotificationObject reads, without loading a
    // real framework.
    void setGrowl(bool loaded, bool connector, bool installed, bool running, QStringList* asked)
    {
        GrowlRunning = loaded;
        myGrowl = std::make_shared<MyGrowlMBS>();
        if (connector) {
            // The lambda copies the answers and the list pointer, because it stays installed after
            // this function has returned. It has to be set before LoadFramework, and it ignores
            // the path, so any name will do.
            rb::outside().loadNotificationConnector = [=](const QString&) {
                return std::make_unique<FakeConnector>(installed, running, asked);
            };
            myGrowl->LoadFramework(QStringLiteral("unused"));
        }
    }
};

struct OutsideReset {
    ~OutsideReset() { rb::resetOutside(); }
};

} // namespace

TEST(StartupSteps, NotificationObjectOnlyWhenGrowlIsLoadedInstalledAndRunning)
{
    struct Case {
        const char* what;
        bool loaded, installed, running;
        bool notiMade;
        QStringList asked;
    };
    // In each refused case the answers after the failing condition are true where possible: the
    // first row says installed and running, so only the missing load can be what stops it.
    const Case cases[] = {
        {"not loaded: nothing is asked", false, true, true, false, {}},
        {"loaded, not installed: running is not asked", true, false, true, false, {"IsInstalled"}},
        {"loaded, installed, not running", true, true, false, false, {"IsInstalled", "IsRunning"}},
        {"loaded, installed and running", true, true, true, true, {"IsInstalled", "IsRunning"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared first and so destroyed last, after the application object. The list also comes
        // before that object, because the connector writes to it through a pointer.
        OutsideReset reset;
        QStringList asked;
        StepApp a;
        a.setGrowl(c.loaded, true, c.installed, c.running, &asked);
        a.MakeNotificationObject();
        EXPECT_EQ(bool(a.Noti), c.notiMade);
        // Compares the exact questions in order, so asking IsRunning after a negative IsInstalled
        // fails even though the outcome would be the same.
        EXPECT_EQ(asked, c.asked);
    }
}

TEST(StartupSteps, SplashIsTheAboutWindowWithItsTimerSetToFireOnce)
{
    App a;
    a.ShowSplash();
    AboutWindow* about = AboutWindow::instance();
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(about->isVisible());
    auto* timer = about->ControlNamed<rb::Timer>(QStringLiteral("Timer1"));
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->Mode(), rb::Timer::ModeSingle);
    // In milliseconds: the timer fires once, four seconds after it starts.
    EXPECT_EQ(timer->Period(), 4000);
    EXPECT_TRUE(timer->isRunning());
    // The window is reached through a static instance and not through the local object, so it is
    // closed here and not left open for later tests.
    about->Close();
}
