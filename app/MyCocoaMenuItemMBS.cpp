#include "app/MyCocoaMenuItemMBS.h"
#include "app/App.h"
#include "launch/LaunchServices.h"
#include "windows/about/AboutWindow.h"
#include "windows/prefs/PrefWindow.h"

void MyCocoaMenuItemMBS::Event_Action()
{
    switch (tag()) {
    case TagAbout:
        AboutWindow::instance()->Show();
        break;
    case TagCheckNow:
        // The notification goes out before any socket is asked to check.
        app().GrowlNotify(App::L_Algemeen(), QString(), ManualCheck(), false);
        app().update(true);
        break;
    case TagPreferences:
        PrefWindow::instance()->Show();
        break;
    case TagQuit:
        // An open preferences window is closed first: its Close event writes the preference
        // file, as closing the window always does. With none open, quitting writes nothing.
        PrefWindow::CloseBeforeQuit();
        app().Quit(0);
        break;
    default:
        ActivateMail();
        break;
    }
}

void MyCocoaMenuItemMBS::ActivateMail()
{
    const QString identifier = LaunchServicesDefaultHandlerForURLSchemeMBS(QStringLiteral("mailto"));
    const auto application = LaunchServicesFindApplicationForInfoMBS(QString(), identifier, QString());
    if (application && application->Exists())
        application->Launch(true);
}
