// The preference file: the accounts and alert rules between the file and App's lists, the
// enciphered password field, and the registration of the notification names.
#include "prefstore/Preferences.h"

#include "app/App.h"
#include "app/MyGrowl.h"
#include "core/FolderItem.h"
#include "core/Outside.h"
#include "prefstore/plist.h"
#include "prefstore/plistDict.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QString ApplicationNameMBS()
{
    return QCoreApplication::applicationName();
}

namespace prefsfile {

namespace {

std::optional<PassPhrase> g_testPassPhrase;

// The configuration folder by the XDG rule, without making it.
QString configurationFolderPath()
{
    QString dir = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (dir.isEmpty() || !QDir::isAbsolutePath(dir))
        dir = QDir::homePath() + QStringLiteral("/.config");
    return QDir::cleanPath(dir);
}

// Renames from to to, failing rather than replacing an existing to.
bool renameNoReplace(const QString& from, const QString& to, int* err)
{
    const QByteArray f = QFile::encodeName(from);
    const QByteArray t = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0)
        return true;
    *err = errno;
    if (*err != EINVAL && *err != ENOSYS)
        return false;
    // A file system without the flag: a hard link fails on an existing name just the same.
    if (::link(f.constData(), t.constData()) != 0) {
        *err = errno;
        return false;
    }
    ::unlink(f.constData());
    return true;
}

} // namespace

QString PreferenceFilePath()
{
    const auto folder = rb::PreferencesFolder();
    const QString dir = folder ? folder->NativePath() : configurationFolderPath();
    return dir + QLatin1Char('/') + App::L_PrefFile();
}

const PassPhrase& PassPhraseInUse()
{
    if (g_testPassPhrase)
        return *g_testPassPhrase;
    return cipher::UserPassPhrase();
}

void setPassPhraseForTests(const std::optional<PassPhrase>& passPhrase)
{
    g_testPassPhrase = passPhrase;
}

PasswordFieldKey KeyOf(const Account& account)
{
    return {account.Email, account.MailServer};
}

QString PasswordFieldToWrite(const Account& account, const KeptPasswordFieldTable& kept, bool* notEnciphered)
{
    if (notEnciphered)
        *notEnciphered = false;
    const auto found = kept.constFind(KeyOf(account));
    if (account.Wachtwoord.isEmpty() && found != kept.constEnd())
        return found.value();
    const QString field = cipher::EncipherPasswordField(account.Wachtwoord, PassPhraseInUse());
    if (!field.isEmpty())
        return field;
    // No pass phrase: never the password in the clear, and never an empty field over a stored one.
    if (notEnciphered)
        *notEnciphered = true;
    return found != kept.constEnd() ? found.value() : QString();
}

std::vector<std::shared_ptr<plistDict>> DictionaryElements(plistDict& root, const QString& key)
{
    std::vector<std::shared_ptr<plistDict>> elements;
    if (!root.Exists(key) || root.GetType(key) != QLatin1String("array"))
        return elements;
    const std::shared_ptr<plistDict> array = root.child(key);
    if (!array)
        return elements;
    const int n = array->count();
    for (int i = 0; i < n; ++i) {
        if (array->GetType(QString::number(i)) != QLatin1String("dict"))
            continue;
        std::shared_ptr<plistDict> element = array->index(i);
        if (element && !element->isArray)
            elements.push_back(std::move(element));
    }
    return elements;
}

QString MoveAside(const QString& path, QString* error)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return QString();
    const QString stamp = rb::currentTime().toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString base = info.completeBaseName();
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    const QString folder = info.absolutePath() + QLatin1Char('/');
    int err = 0;
    for (int n = 0; n < 1000; ++n) {
        const QString number = n == 0 ? QString() : QLatin1Char('-') + QString::number(n);
        const QString target = folder + base + QStringLiteral(" (unreadable ") + stamp + number
            + QLatin1Char(')') + suffix;
        if (renameNoReplace(info.absoluteFilePath(), target, &err)) {
            // It may hold enciphered passwords: nobody but the owner reads it.
            struct stat st {};
            if (::lstat(QFile::encodeName(target).constData(), &st) == 0 && S_ISREG(st.st_mode))
                ::chmod(QFile::encodeName(target).constData(), S_IRUSR | S_IWUSR);
            return target;
        }
        if (err != EEXIST)
            break;
    }
    if (error)
        *error = QStringLiteral("Could not move ") + info.absoluteFilePath() + QStringLiteral(" aside: ")
            + QString::fromLocal8Bit(std::strerror(err));
    return QString();
}

} // namespace prefsfile

void App::ReadPreferences()
{
    using namespace prefsfile;
    QStringList names;

    Prefs = std::make_shared<plist>(PreferenceFilePath());
    Accounts.clear();
    KeptPasswordFields.clear();
    names << L_Algemeen() << L_Alerts() << XAlerts();

    plistDict& root = *Prefs->root;
    const PassPhrase& passPhrase = PassPhraseInUse();
    for (const auto& element : DictionaryElements(root, QLatin1String(kAccounts))) {
        Account account;
        account.Email = element->GetString(QLatin1String(kEmail));
        if (!account.Email.isEmpty())
            names << account.Email;
        account.Gebruikersnaam = element->GetString(L_Gebruikersnaam());
        account.Interval = element->GetInteger(QLatin1String(kInterval), 0);
        account.MailServer = element->GetString(QLatin1String(kMailServer));
        account.Port = element->GetInteger(QLatin1String(kPort), 110);
        account.SSL = element->GetBoolean(QLatin1String(kSSL), false);
        const QString field = element->GetString(L_Wachtwoord());
        if (const auto password = cipher::DecipherPasswordField(field, passPhrase))
            account.Wachtwoord = *password;
        else if (!field.isEmpty())
            KeptPasswordFields.insert(KeyOf(account), field);
        account.Sticky = element->GetBoolean(QLatin1String(kSticky), true);
        account.Geluid = element->GetInteger(L_Geluid(), -1);
        account.SoundFile = element->GetString(QLatin1String(kSoundFile));
        Accounts.append(account);
    }

    Alerts.clear();
    for (const auto& element : DictionaryElements(root, QLatin1String(kAlerts))) {
        Alert alert;
        alert.Email = element->GetString(QLatin1String(kEmail));
        alert.Geluid = element->GetInteger(L_Geluid(), -1);
        alert.SoundFile = element->GetString(QLatin1String(kSoundFile));
        Alerts.append(alert);
    }

    // Registration: each step only when the one before holds.
    if (!GrowlRunning || !myGrowl)
        return;
    if (!myGrowl->IsInstalled())
        return;
    if (!myGrowl->LaunchIfInstalled())
        return;
    if (!myGrowl->IsRunning())
        return;
    myGrowl->setApplicationName(ApplicationNameMBS());
    myGrowl->SetDefaultNotificationArray(names);
    myGrowl->SetAllNotificationArray(names);
    myGrowl->Register();
}

void App::WritePreferences()
{
    using namespace prefsfile;
    PrefsWriteError.clear();
    PrefsMovedAside.clear();

    const QString path = PreferenceFilePath();
    // Never read yet: start from the file as it stands, so that its other keys stay.
    if (!Prefs)
        Prefs = std::make_shared<plist>(path);

    if (Prefs->LoadFailed()) {
        // What was read is not what the file holds: keep the file under another name and
        // write a fresh one with the lists.
        const QString readFrom = Prefs->isBinary ? Prefs->org : path;
        QString why;
        PrefsMovedAside = MoveAside(readFrom, &why);
        if (PrefsMovedAside.isEmpty() && !why.isEmpty()) {
            PrefsWriteError = why;
            Prefs->error = true;
            Prefs->errorMessage = why;
            return;
        }
        Prefs = std::make_shared<plist>(readFrom);
    }

    plistDict& root = *Prefs->root;
    QStringList notEnciphered;

    const QString accountsKey = QLatin1String(kAccounts);
    if (root.Exists(accountsKey))
        root.Remove(accountsKey);
    root.AddArray(accountsKey);
    if (const auto array = root.child(accountsKey)) {
        for (qsizetype i = 0; i < Accounts.size(); ++i) {
            const Account& account = Accounts.at(i);
            array->AppendDict();
            const auto d = array->index(int(i));
            if (!d)
                continue;
            d->SetString(QLatin1String(kEmail), account.Email);
            d->SetString(QLatin1String(kMailServer), account.MailServer);
            d->SetInteger(QLatin1String(kPort), account.Port);
            d->SetBoolean(QLatin1String(kSSL), account.SSL);
            d->SetString(L_Gebruikersnaam(), account.Gebruikersnaam);
            bool failed = false;
            d->SetString(L_Wachtwoord(), PasswordFieldToWrite(account, KeptPasswordFields, &failed));
            if (failed)
                notEnciphered << account.Email;
            d->SetInteger(QLatin1String(kInterval), account.Interval);
            d->SetBoolean(QLatin1String(kSticky), account.Sticky);
            d->SetInteger(L_Geluid(), account.Geluid);
            d->SetString(QLatin1String(kSoundFile), account.SoundFile);
        }
    }

    const QString alertsKey = QLatin1String(kAlerts);
    if (root.Exists(alertsKey))
        root.Remove(alertsKey);
    root.AddArray(alertsKey);
    if (const auto array = root.child(alertsKey)) {
        for (qsizetype i = 0; i < Alerts.size(); ++i) {
            const Alert& alert = Alerts.at(i);
            array->AppendDict();
            const auto d = array->index(int(i));
            if (!d)
                continue;
            d->SetString(QLatin1String(kEmail), alert.Email);
            d->SetInteger(L_Geluid(), alert.Geluid);
            d->SetString(QLatin1String(kSoundFile), alert.SoundFile);
        }
    }

    // The document's error fields tell about the save alone from here on.
    Prefs->error = false;
    Prefs->errorMessage.clear();
    Prefs->Save();
    if (Prefs->error)
        PrefsWriteError = Prefs->errorMessage;
    else if (!notEnciphered.isEmpty())
        PrefsWriteError = QStringLiteral("No pass phrase to encipher passwords with (")
            + cipher::UserPassPhraseError() + QStringLiteral("); password not stored for: ")
            + notEnciphered.join(QStringLiteral(", "));
}
