#include "app/MyGrowl.h"
#include "app/App.h"
#include "app/MyCocoaMenuItemMBS.h"

void MyGrowlMBS::Event_Launched()
{
    if (App* a = appInstance())
        a->ReadPreferences();
}

void MyGrowlNotificationMBS::Event_TimeOut() {}

void MyGrowlNotificationMBS::Event_Clicked()
{
    // Exactly what choosing an account in the status menu does.
    MyCocoaMenuItemMBS::ActivateMail();
}
