#pragma once
// The application object: owns the accounts, alert rules, sockets, status menu, clock and the
// notification objects for the whole run.
#include "app/Notifier.h"
#include "core/Application.h"
#include "core/Date.h"
#include "core/ProgramVersion.h"
#include "core/Texts.h"
#include "mailcheck/MailHost.h"
#include "mailcheck/MailTexts.h"
#include "prefstore/PrefTexts.h"
#include "prefstore/PreferencesHost.h"
#include "records/Account.h"

#include <QElapsedTimer>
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

// It is what the account sockets and the preferences window reach through MailHost and
// PreferencesHost, and it has their texts and the version numbers as its own (App::L_Error1(),
// App::L_PrefFile(), App::MajorVersion).
class App : public rb::Application, public MailHost, public PreferencesHost, public MailTexts,
            public PrefTexts, public ProgramVersion {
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
private:
    // The two ways GrowlNotify shows a notification (app/Notifier.h).
    DesktopNotifier m_desktopNotifier{Noti};
    WindowNotifier m_windowNotifier;
public:

    void Event_Open() override;
    void Event_Close() override;
    void ReadPreferences() override;        // app/AppPreferences.cpp, over prefstore/Preferences.h
    virtual void update(bool force);
    void WritePreferences() override;       // app/AppPreferences.cpp, over prefstore/Preferences.h
    // What the preferences window edits and reads back (PreferencesHost).
    QList<Account>& AccountsToEdit() override { return Accounts; }
    // The notification names of the accounts in the lists, registered with the service (the
    // last step of ReadPreferences).
    virtual void RegisterNotificationNames();
    // True while the lists hold edits that the preference file lacks: the preferences window
    // is open, or its last write failed. The file is then not read over them.
    bool PreferencesHeldInMemory() const;
    // Edits that a failed write left in the program (the user was told that they wait for the
    // window's next close) are written once more on the way out when no window is open to do
    // it; a failure goes to standard error, since nobody is left to answer a dialog.
    void WriteHeldPreferencesBeforeQuit();
    QList<Alert>& AlertsToEdit() override { return Alerts; }
    QString LastWriteError() const override { return PrefsWriteError; }
    QString LastMovedAside() const override { return PrefsMovedAside; }
    void GrowlNotify(const QString& name, const QString& title, const QString& description,
                     bool sticky) override; // app/AppGrowl.cpp
    // The program's own window for a notification, whatever the service does.
    void NotifyInWindow(const QString& name, const QString& title, const QString& description, bool sticky);
    // One notification for `count` notifications that came faster than they could be shown
    // (the service's queue or the waiting windows were full): "<count> meldingen overgeslagen...",
    // followed by the accounts among `titles` (the skipped notifications' titles) in brackets,
    // at most kSkippedAccountsNamed of them and how many others.
    void NotifySkipped(int count, const QStringList& titles = {});
    static constexpr int kSkippedAccountsNamed = 5;
    // True when `address` is the e-mail address of an account (of a socket, or in the lists).
    bool IsAccountAddress(const QString& address) const;
    // The end of the program: the posts still waiting go out to the service first, for at most
    // kQuitPostWaitMs; what could not go out is named on standard error, with its count.
    void FinishNotificationsBeforeQuit();

    // What the account sockets read of the application (MailHost).
    QList<Alert> AlertRules() const override { return Alerts; }
    QList<std::shared_ptr<NSMenuItemMBS>> StatusMenuItems() const override { return NSMenuitem; }
    std::shared_ptr<NSMenuItemMBS> NewMessageItem() override;   // app/AppMenu.cpp
protected:
    virtual bool OpenGrowl();               // app/AppGrowl.cpp
public:
    virtual std::shared_ptr<rb::Picture> OpenPictureWithMask(const QString& name);  // app/AppResources.cpp

    // Start-up step 6: the status item, its menu and the account sockets (app/AppMenu.cpp).
    // Without a tray it looks again every quarter second, for at most the tray wait, and builds
    // the menu as soon as one appears; only then does it give up with its message.
    virtual void BuildStatusMenu();
    // Start-up, once: tells the user, in error notifications, about a preference file that could
    // not be read (moving it aside now, so that the message can name where it went; one that
    // could not be read now, for a reason outside the file, stays where it is), about a
    // pass phrase made at this start while the file holds enciphered passwords, and about each
    // account whose stored password did not decipher (app/AppNotices.cpp).
    virtual void TellAboutThePreferenceFile();
    // True when the pass phrase setting was made at this start.
    virtual bool PassPhraseMadeAtStart() const;
    // An account whose stored password did not decipher: never checked with an empty one.
    static bool PasswordMustBeEnteredAgain(const Account& account);
    // How long start-up waits for a tray to appear (rb::outside().trayWaitMs in tests).
    static constexpr int kTrayWait = 30000;
    // How long the posts still waiting at the end, the stopped notification last, may wait for
    // the notification service: the quit is never held longer.
    static constexpr int kQuitPostWaitMs = 2000;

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

    // The preference file (app/AppPreferences.cpp, prefstore/Preferences.h).
    // The outcome of the last WritePreferences, for the preferences window to tell the user:
    // empty when the file was written, else why not (or what was not stored).
    QString PrefsWriteError;
    // Where the last WritePreferences moved a preference file that could not be read.
    QString PrefsMovedAside;

private:
    QElapsedTimer m_trayWaited; // runs from the first look that found no tray
public:

    // Localisable texts of the application object.
#include "app/AppTexts.h"
};

// The global accessor of the one application object (null before it is made).
App& app();
App* appInstance();
