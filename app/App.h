#pragma once
// The application object: owns the accounts, alert rules, sockets, status menu, clock and the
// notification objects for the whole run.
#include "app/Account.h"
#include "core/Application.h"

#include <QList>
#include <QString>
#include <memory>

class PopSocket;
class NSStatusItemMBS;
class NSMenuItemMBS;
class MyGrowlMBS;
class MyGrowlNotificationMBS;
class plist;
class Clock;
namespace rb { class Picture; }

class App : public rb::Application {
    Q_OBJECT
public:
    App();
    ~App() override;

    // Fields, in the order of the design.
    QList<Account> Accounts;
    std::shared_ptr<plist> Prefs;
    std::shared_ptr<Clock> clk;
    std::shared_ptr<NSStatusItemMBS> s;
    QList<std::shared_ptr<PopSocket>> POP3Sockets;
    QList<std::shared_ptr<NSMenuItemMBS>> NSMenuitem;   // element 0 stays null
    QList<Alert> Alerts;
protected:
    std::shared_ptr<MyGrowlMBS> myGrowl;
    bool GrowlRunning = false;
public:
    std::shared_ptr<MyGrowlNotificationMBS> Noti;

    void Event_Open() override;
    void Event_Close() override;
    void ReadPreferences();                 // prefstore/Preferences.cpp
    void update(bool force);
    void WritePreferences();                // prefstore/Preferences.cpp
    void GrowlNotify(const QString& name, const QString& title, const QString& description,
                     bool sticky);          // app/AppGrowl.cpp
protected:
    bool OpenGrowl();                       // app/AppGrowl.cpp
public:
    std::shared_ptr<rb::Picture> OpenPictureWithMask(const QString& name);

    // Start-up step 6: the status item, its menu and the account sockets (app/AppMenu.cpp).
    void BuildStatusMenu();

    // Localisable texts of the application object are declared in app/AppTexts.h.
};

// The global accessor of the one application object (null before it is made).
App& app();
App* appInstance();
