#include "app/MyGrowl.h"
#include "app/App.h"
#include "app/MyCocoaMenuItemMBS.h"

void MyGrowlMBS::Event_Launched()
{
    App* a = appInstance();
    if (!a)
        return;
    // The service started: read the file again, unless that would replace edits not yet in it;
    // then only the names are registered.
    if (a->PreferencesHeldInMemory())
        a->RegisterNotificationNames();
    else
        a->ReadPreferences();
}

void MyGrowlMBS::Event_NotShown(const QString& name, const QString& title, const QString& description, bool sticky)
{
    if (App* a = appInstance())
        a->NotifyInWindow(name, title, description, sticky);
}

void MyGrowlMBS::Event_Skipped(int count, const QStringList& titles)
{
    if (App* a = appInstance())
        a->NotifySkipped(count, titles);
}

void MyGrowlNotificationMBS::Event_TimeOut() {}

void MyGrowlNotificationMBS::Event_Clicked()
{
    // Exactly what choosing an account in the status menu does.
    MyCocoaMenuItemMBS::ActivateMail();
}
