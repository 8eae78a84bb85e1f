// The preference file on the application object: the file's reading and writing are the
// preference store's (prefstore/Preferences.h); what is App's own is the registration of the
// notification names after a reading.
#include "app/App.h"
#include "app/MyGrowl.h"
#include "prefstore/Preferences.h"
#include "windows/prefs/PrefWindow.h"

#include <QStringList>
#include <cstdio>

void App::ReadPreferences()
{
    prefsfile::ReadPreferences(Prefs, Accounts, Alerts);
    RegisterNotificationNames();
}

void App::RegisterNotificationNames()
{
    QStringList names;
    names << L_Algemeen() << L_Alerts() << XAlerts();
    for (const Account& account : std::as_const(Accounts))
        if (!account.Email.isEmpty())
            names << account.Email;

    // Registration: each step only when the one before holds.
    if (!GrowlRunning || !myGrowl)
        return;
    if (!myGrowl->IsInstalled())
        return;
    if (!myGrowl->LaunchIfInstalled())
        return;
    if (!myGrowl->IsRunning())
        return;
    myGrowl->setApplicationName(ApplicationNameMBS());
    myGrowl->SetDefaultNotificationArray(names);
    myGrowl->SetAllNotificationArray(names);
    myGrowl->Register();
}

void App::WritePreferences()
{
    const prefsfile::WriteOutcome outcome =
        prefsfile::WritePreferences(Prefs, Accounts, Alerts);
    PrefsWriteError = outcome.error;
    PrefsMovedAside = outcome.movedAside;
}

void App::WriteHeldPreferencesBeforeQuit()
{
    if (PrefsWriteError.isEmpty() || PrefWindow::openWindow())
        return;
    WritePreferences();
    if (!PrefsWriteError.isEmpty())
        std::fprintf(stderr, "Lumbrel: %s\n", qPrintable(PrefWindow::WriteReport(*this)));
}

bool App::PreferencesHeldInMemory() const
{
    return PrefWindow::openWindow() != nullptr || !PrefsWriteError.isEmpty();
}
