#include "app/MyGrowl.h"
#include "app/App.h"
#include "launch/LaunchServices.h"

void MyGrowlMBS::Event_Launched()
{
    if (App* a = appInstance())
        a->ReadPreferences();
}

void MyGrowlNotificationMBS::Event_TimeOut() {}

void MyGrowlNotificationMBS::Event_Clicked()
{
    // The three steps of the status menu's ActivateMail: the "mailto" handler, its
    // application, and its launch when it exists.
    const QString identifier = LaunchServicesDefaultHandlerForURLSchemeMBS(QStringLiteral("mailto"));
    const auto application = LaunchServicesFindApplicationForInfoMBS(QString(), identifier, QString());
    if (application && application->Exists())
        application->Launch(true);
}
