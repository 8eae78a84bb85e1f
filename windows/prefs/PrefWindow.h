#pragma once
// The preferences window.
//
// For now this is only the window's frame: the accessor that gives the one window (made and
// opened when none is open), its Open event, which reads the preference file again, and its
// Close event, which writes it. The tabs
// with the account and alert-rule forms are still to be built; until then the window is empty.
#include "ui/Window.h"

class PrefWindow : public rb::Window {
    Q_OBJECT
public:
    // The one preferences window: the open one, or a new one, opened. Never null.
    static PrefWindow* instance();
    // The open preferences window, or null when none is open (makes nothing).
    static PrefWindow* openWindow();

    // Opening the window first reads the preference file again.
    void Event_Open() override;
    // Closing the window writes the preference file; this is the only place that writes it.
    void Event_Close() override;

private:
    PrefWindow();
    ~PrefWindow() override;
};
