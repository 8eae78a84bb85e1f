#pragma once
// The application object: owns the accounts, alert rules, sockets, status menu, clock and the
// notification objects for the whole run.
#include "app/Account.h"
#include "core/Application.h"
#include "core/Texts.h"
#include "core/Date.h"
#include "BuildInfo.h"

#include <QList>
#include <QMap>
#include <QPair>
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

    // The program's version numbers and build date, set by the build (BuildInfo.h).
    static constexpr int MajorVersion = LUMBREL_MAJOR_VERSION;
    static constexpr int MinorVersion = LUMBREL_MINOR_VERSION;
    static constexpr int BugVersion = LUMBREL_BUG_VERSION;
    static constexpr int NonReleaseVersion = LUMBREL_NON_RELEASE_VERSION;
    // A new Date at the build's date (midnight, local time) on every call.
    static rb::Date BuildDate()
    {
        return rb::Date(QDateTime(QDate::fromString(QStringLiteral(LUMBREL_BUILD_DATE), Qt::ISODate), QTime(0, 0)));
    }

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
    virtual void ReadPreferences();         // prefstore/Preferences.cpp
    virtual void update(bool force);
    virtual void WritePreferences();        // prefstore/Preferences.cpp
    virtual void GrowlNotify(const QString& name, const QString& title, const QString& description,
                     bool sticky);          // app/AppGrowl.cpp
protected:
    virtual bool OpenGrowl();               // app/AppGrowl.cpp
public:
    virtual std::shared_ptr<rb::Picture> OpenPictureWithMask(const QString& name);  // app/AppResources.cpp

    // Start-up step 6: the status item, its menu and the account sockets (app/AppMenu.cpp).
    virtual void BuildStatusMenu();

    // The start-up steps, the dispatch and the preference file are virtual so that tests can
    // watch their order and replace what reaches outside.
    // Start-up step 2: the notification object, when Growl is loaded, installed and running.
    virtual void MakeNotificationObject();
    // Start-up step 4: the About window as splash, closing itself after its timer.
    virtual void ShowSplash();
    // Start-up step 7: the polling clock.
    virtual void StartClock();
    // The display name of the program's executable, title of the started/stopped notifications.
    virtual QString ExecutableDisplayName() const;

    // The preference file (prefstore/Preferences.cpp, prefstore/Preferences.h).
    // Stored password fields that did not decipher at the last reading, by the account's address
    // and mail server: written back unchanged for such an account whose password is still empty.
    QMap<QPair<QString, QString>, QString> KeptPasswordFields;
    // The outcome of the last WritePreferences, for the preferences window to tell the user:
    // empty when the file was written, else why not (or what was not stored).
    QString PrefsWriteError;
    // Where the last WritePreferences moved a preference file that could not be read.
    QString PrefsMovedAside;

    // Localisable texts of the application object.
#include "app/AppTexts.h"
};

// The global accessor of the one application object (null before it is made).
App& app();
App* appInstance();
