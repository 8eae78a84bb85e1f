#pragma once
// The program's own notification window, used when a notification cannot go to the desktop's
// notification service: a small floating window at the top right of the screen with the title
// in its title bar and the text below, which fades in, holds until ten seconds after it was made,
// fades out and closes itself. Nobody keeps a reference to it.
#include "core/Timer.h"
#include "ui/StaticText.h"
#include "ui/Window.h"

#include <functional>

class NotifyWindow : public rb::Window {
    Q_OBJECT
public:
    NotifyWindow();
    ~NotifyWindow() override;

    // The notification's title (set together with the window title).
    QString WindowTitle;

    virtual void Layout();
    virtual void CreateControls();
    virtual void CreateControls0();
    virtual void Timer1_Action();
    virtual void StartTimer_Action();
    virtual void StopTimer_Action();
    void Event_Open() override;
    void Event_Close() override;

    // Called once when the window closes (its place in the notification column is free).
    std::function<void()> onClosed;

    // The controls, by their names.
    rb::StaticText* Description = nullptr;
    rb::Timer* Timer1 = nullptr;
    rb::Timer* StartTimer = nullptr;
    rb::Timer* StopTimer = nullptr;

private:
    void WinClose();

    rb::Window* MyWindow = nullptr;   // kept from the design; nothing uses it
};
