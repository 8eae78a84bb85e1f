#pragma once
// The item class of the status menu and of the accounts' message submenus. Choosing an item
// is dispatched by its tag: 1 About, 2 Check Now, 3 Preferences, 4 Quit; every other tag
// (an account or a message) opens the user's mail application.
#include "core/Texts.h"
#include "mailcheck/AccountMenu.h"
#include "statusitem/NSMenuItemMBS.h"

class MyCocoaMenuItemMBS : public NSMenuItemMBS {
public:
    void Event_Action() override;

    // Opens the user's default mail application (the handler of "mailto"); does nothing, and
    // shows nothing, when there is none or it is gone. A click on a notification uses it too.
    static void ActivateMail();

    LUMBREL_TEXT(MyCocoaMenuItemMBS, ManualCheck, "ManualCheck", "Forcing Mail Check")
};
