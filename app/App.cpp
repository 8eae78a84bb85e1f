/*
 * Runs the program from start-up to quit and holds the pointer behind app(). Start-up order
 * matters: the connector search precedes the notification object that depends on it, and the
 * accounts are read before the menu makes sockets from them. Afterwards clock ticks and the menu
 * reach those sockets through update.
 */
#include "app/App.h"
#include "app/Clock.h"
#include "app/MyGrowl.h"

#include "mailcheck/PopSocket.h"
#include "windows/about/AboutWindow.h"

#include "core/FolderItem.h"

namespace {
App* g_app = nullptr;
}

App& app() { return *g_app; }
App* appInstance() { return g_app; }

App::App()
{
    g_app = this;
    NSMenuitem.append(nullptr);
    m_windowNotifier.setOnSkipped([this](int count, const QStringList& titles) { NotifySkipped(count, titles); });
}

App::~App()
{
    // A later App may have taken the pointer over; it then stays.
    if (g_app == this)
        g_app = nullptr;
}

void App::Event_Open()
{
    // Each step runs whatever the earlier ones gave; a quit asked for on the way (no status
    // bar) ends start-up there.
    GrowlRunning = OpenGrowl();
    if (QuitRequested())
        return;
    MakeNotificationObject();
    if (QuitRequested())
        return;
    ReadPreferences();
    if (QuitRequested())
        return;
    ShowSplash();
    if (QuitRequested())
        return;
    const QString name = ExecutableDisplayName();
    GrowlNotify(L_Algemeen(), name, name + L_gestart(), false);
    if (QuitRequested())
        return;
    TellAboutThePreferenceFile();
    if (QuitRequested())
        return;
    BuildStatusMenu();
    if (QuitRequested())
        return;
    // If no tray was found yet, BuildStatusMenu has returned early and the clock ticks over an
    // empty socket list until the menu is built.
    StartClock();
}

void App::MakeNotificationObject()
{
    if (GrowlRunning && myGrowl && myGrowl->IsInstalled() && myGrowl->IsRunning())
        Noti = std::make_shared<MyGrowlNotificationMBS>();
}

void App::ShowSplash()
{
    AboutWindow* about = AboutWindow::instance();
    if (about->Timer1)
        about->Timer1->setMode(rb::Timer::ModeSingle);
    about->Show();
}

void App::StartClock()
{
    clk = std::make_shared<Clock>();
    clk->setPeriod(Clock::kPeriod);
    clk->setMode(rb::Timer::ModeMultiple);
}

QString App::ExecutableDisplayName() const
{
    const auto exe = ExecutableFile();
    return exe ? exe->DisplayName() : QString();
}

void App::Event_Close()
{
    WriteHeldPreferencesBeforeQuit();
    const QString name = ExecutableDisplayName();
    // Posted before the wait below, so that this notification too gets its share of the 2000 ms.
    GrowlNotify(L_Algemeen(), name, name + L_gestopt(), false);
    FinishNotificationsBeforeQuit();
}

void App::update(bool force)
{
    for (qsizetype i = 0; i < POP3Sockets.size(); ++i)
        POP3Sockets[i]->CheckMail(force);
}
