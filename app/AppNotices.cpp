// What start-up tells the user about the preference file and the stored passwords.
#include "app/App.h"
#include "cipher/Cipher.h"
#include "prefstore/Preferences.h"
#include "prefstore/plist.h"

#include <QFileInfo>

bool App::PassPhraseMadeAtStart() const
{
    return cipher::UserPassPhraseIsNew();
}

bool App::PasswordMustBeEnteredAgain(const Account& account)
{
    return account.Wachtwoord.isEmpty() && !account.KeptPasswordField.isEmpty();
}

void App::TellAboutThePreferenceFile()
{
    const QString lf(QChar(10));
    auto tell = [&](const QString& text) { GrowlNotify(L_Alerts(), L_PrefsTitle(), text, true); };

    // A file that could not be read goes aside now, whole, under a name the user is given; the
    // program goes on with empty lists and the next write makes a fresh file.
    if (Prefs && Prefs->LoadFailed()) {
        const QString readFrom = Prefs->isBinary ? Prefs->org : prefsfile::PreferenceFilePath();
        QString why;
        const QString movedTo = prefsfile::MoveAside(readFrom, &why);
        if (!movedTo.isEmpty())
            tell(L_PrefsMovedAside() + movedTo);
        else if (!why.isEmpty())
            tell(L_PrefsUnreadable() + QFileInfo(readFrom).absoluteFilePath());
    } else if (Prefs && Prefs->LoadFailedForNow()) {
        // Nothing wrong with the file itself (a full disk, a converter that failed): it stays.
        tell(L_PrefsUnreadableNow() + QFileInfo(prefsfile::PreferenceFilePath()).absoluteFilePath() + lf
             + Prefs->errorMessage);
    }

    bool anyUnreadable = false;
    for (const Account& account : std::as_const(Accounts))
        anyUnreadable = anyUnreadable || PasswordMustBeEnteredAgain(account);
    if (anyUnreadable && PassPhraseMadeAtStart())
        tell(L_NewPassPhrase());
    for (const Account& account : std::as_const(Accounts))
        if (PasswordMustBeEnteredAgain(account))
            tell(L_PasswordAgain() + lf + QStringLiteral("Account: ") + account.Email + lf
                 + QStringLiteral("Mailserver: ") + account.MailServer);
}
