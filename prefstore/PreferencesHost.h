#pragma once
// What the preferences window needs of the program around it: reading the preference file
// into the program's lists, the lists themselves, which the window edits in place, and writing
// them back with how that went. The application object implements it.
#include "core/CurrentHost.h"
#include "records/Account.h"

#include <QList>
#include <QString>

class PreferencesHost : public CurrentHost<PreferencesHost> {
public:
    virtual ~PreferencesHost() = default;

    virtual void ReadPreferences() = 0;
    virtual void WritePreferences() = 0;

    // The accounts and the alert rules (App.Accounts, App.Alerts).
    virtual QList<Account>& AccountsToEdit() = 0;
    virtual QList<Alert>& AlertsToEdit() = 0;

    // How the last WritePreferences went: empty when the file was written with everything in
    // it, else why not (or what was not stored); and where it moved a file that stood in the
    // way (empty when it moved nothing).
    virtual QString LastWriteError() const = 0;
    virtual QString LastMovedAside() const = 0;
};
