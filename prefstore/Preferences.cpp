// The preference file: the accounts and alert rules between the file and the lists, and the
// enciphered password field.
#include "prefstore/Preferences.h"

#include "core/FolderItem.h"
#include "core/Outside.h"
#include "core/SafeFiles.h"
#include "prefstore/PrefTexts.h"
#include "prefstore/plist.h"
#include "prefstore/plistDict.h"

#include <QCoreApplication>
#include <QFile>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>

QString ApplicationNameMBS()
{
    return QCoreApplication::applicationName();
}

namespace prefsfile {

QString PreferenceFilePath()
{
    const auto folder = rb::PreferencesFolder();
    const QString dir = folder ? folder->NativePath() : rb::ConfigurationFolderPath();
    return dir + QLatin1Char('/') + PrefTexts::L_PrefFile();
}

const PassPhrase& PassPhraseInUse()
{
    if (const auto& passPhrase = rb::outside().passPhrase)
        return *passPhrase;
    return cipher::UserPassPhrase();
}

QString PasswordFieldToWrite(const Account& account, bool* notEnciphered)
{
    if (notEnciphered)
        *notEnciphered = false;
    if (account.Wachtwoord.isEmpty() && !account.KeptPasswordField.isEmpty())
        return account.KeptPasswordField;
    const QString field = cipher::EncipherPasswordField(account.Wachtwoord, PassPhraseInUse());
    if (!field.isEmpty())
        return field;
    // No pass phrase: never the password in the clear, and never an empty field over a stored one.
    if (notEnciphered)
        *notEnciphered = true;
    return account.KeptPasswordField;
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

namespace {

// Renames from into finalTarget's folder as "<base name> (<reason> <stamp>).<suffix>" of
// finalTarget's name, never replacing a file; mode 0600. The new path, or empty with *error.
QString moveAsideAs(const QString& from, const QString& finalTarget, const QString& reason, QString* error)
{
    const QFileInfo info(finalTarget);
    const QString stamp = rb::currentTime().toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString base = info.completeBaseName();
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    // The folder as the path names it, untidied (".." after a linked folder goes up from where
    // the link leads).
    const QString folder = finalTarget.left(finalTarget.lastIndexOf(QLatin1Char('/')) + 1);
    int err = 0;
    const QByteArray source = QFile::encodeName(from);
    for (int n = 0; n < 1000; ++n) {
        const QString number = n == 0 ? QString() : QLatin1Char('-') + QString::number(n);
        const QString target = folder + base + QStringLiteral(" (") + reason + QLatin1Char(' ') + stamp + number
            + QLatin1Char(')') + suffix;
        if (safefile::RenameNoReplace(source.constData(), QFile::encodeName(target).constData())) {
            // It may hold enciphered passwords: nobody but the owner reads it.
            safefile::MakeOwnerOnly(QFile::encodeName(target).constData());
            return target;
        }
        err = errno;
        if (err != EEXIST)
            break;
    }
    if (error)
        *error = QStringLiteral("Could not move ") + finalTarget + QStringLiteral(" aside: ")
            + QString::fromLocal8Bit(std::strerror(err));
    return QString();
}

} // namespace

QString MoveAside(const QString& path, QString* error, const QString& reason)
{
    // The file a link names goes aside, so that the link stays and the next save writes
    // through it again.
    const QString finalTarget = plist::FinalTargetOf(path);
    if (finalTarget.isEmpty()) {
        if (error)
            *error = QStringLiteral("Could not move ") + QFileInfo(path).absoluteFilePath()
                + QStringLiteral(" aside: ") + QString::fromLocal8Bit(std::strerror(ELOOP));
        return QString();
    }
    const QFileInfo info(finalTarget);
    if (!info.exists() && !info.isSymLink())
        return QString();
    if (!safefile::OwnerMayWrite(QFile::encodeName(finalTarget).constData())) {
        if (error)
            *error = QStringLiteral("Could not move ") + finalTarget + QStringLiteral(" aside: it is read-only");
        return QString();
    }
    return moveAsideAs(finalTarget, finalTarget, reason, error);
}

namespace {

QString keyEmail() { return QStringLiteral("Email"); }
QString keyMailServer() { return QStringLiteral("MailServer"); }
QString keyPort() { return QStringLiteral("Port"); }
QString keySSL() { return QStringLiteral("SSL"); }
QString keyInterval() { return QStringLiteral("Interval"); }
QString keySticky() { return QStringLiteral("Sticky"); }
QString keySoundFile() { return QStringLiteral("SoundFile"); }

// The table's entries in the order of one of their positions.
template <class Record>
std::vector<KeySpec<Record>> inOrder(const std::vector<KeySpec<Record>>& table, int KeySpec<Record>::*position)
{
    std::vector<KeySpec<Record>> sorted = table;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [position](const auto& a, const auto& b) { return a.*position < b.*position; });
    return sorted;
}

// Reads one record's keys from its dictionary. The password field is the account's own matter
// (readPassword), since a field that does not decipher is kept aside.
template <class Record, class PasswordReader>
Record readRecord(plistDict& d, const std::vector<KeySpec<Record>>& readOrder, PasswordReader readPassword)
{
    Record record;
    for (const KeySpec<Record>& spec : readOrder) {
        const QString key = spec.key();
        switch (spec.type) {
        case KeyType::String:
            record.*spec.text = d.GetString(key);
            break;
        case KeyType::Integer:
            record.*spec.number = d.GetInteger(key, spec.defaultValue);
            break;
        case KeyType::Boolean:
            record.*spec.flag = d.GetBoolean(key, spec.defaultValue != 0);
            break;
        case KeyType::Password:
            readPassword(record, spec, d.GetString(key));
            break;
        }
    }
    return record;
}

// The record that a dictionary without keys gives.
template <class Record>
Record recordOfMissingKeys(const std::vector<KeySpec<Record>>& table)
{
    Record record;
    for (const KeySpec<Record>& spec : table) {
        switch (spec.type) {
        case KeyType::String:
        case KeyType::Password:
            record.*spec.text = QString();
            break;
        case KeyType::Integer:
            record.*spec.number = spec.defaultValue;
            break;
        case KeyType::Boolean:
            record.*spec.flag = spec.defaultValue != 0;
            break;
        }
    }
    return record;
}

// Writes one record's keys into its dictionary; writePassword gives the password field.
template <class Record, class PasswordWriter>
void writeRecord(plistDict& d, const Record& record, const std::vector<KeySpec<Record>>& writeOrder,
                 PasswordWriter writePassword)
{
    for (const KeySpec<Record>& spec : writeOrder) {
        const QString key = spec.key();
        switch (spec.type) {
        case KeyType::String:
            d.SetString(key, record.*spec.text);
            break;
        case KeyType::Integer:
            d.SetInteger(key, record.*spec.number);
            break;
        case KeyType::Boolean:
            d.SetBoolean(key, record.*spec.flag);
            break;
        case KeyType::Password:
            d.SetString(key, writePassword(record));
            break;
        }
    }
}

// Replaces the root's array `key` with one dictionary per record.
template <class Record, class PasswordWriter>
void writeArray(plistDict& root, const QString& key, const QList<Record>& records,
                const std::vector<KeySpec<Record>>& table, PasswordWriter writePassword)
{
    if (root.Exists(key))
        root.Remove(key);
    root.AddArray(key);
    const auto array = root.child(key);
    if (!array)
        return;
    for (qsizetype i = 0; i < records.size(); ++i) {
        array->AppendDict();
        if (const auto d = array->index(int(i)))
            writeRecord(*d, records.at(i), table, writePassword);
    }
}

} // namespace

const std::vector<KeySpec<Account>>& AccountKeys()
{
    // key, type, field (text, number or flag), default, reading position, writing position
    static const std::vector<KeySpec<Account>> table = {
        {keyEmail, KeyType::String, &Account::Email, nullptr, nullptr, 0, 1, 1},
        {keyMailServer, KeyType::String, &Account::MailServer, nullptr, nullptr, 0, 4, 2},
        {keyPort, KeyType::Integer, nullptr, &Account::Port, nullptr, 110, 5, 3},
        {keySSL, KeyType::Boolean, nullptr, nullptr, &Account::SSL, false, 6, 4},
        {PrefTexts::L_Gebruikersnaam, KeyType::String, &Account::Gebruikersnaam, nullptr, nullptr, 0, 2, 5},
        {PrefTexts::L_Wachtwoord, KeyType::Password, &Account::Wachtwoord, nullptr, nullptr, 0, 7, 6},
        {keyInterval, KeyType::Integer, nullptr, &Account::Interval, nullptr, 0, 3, 7},
        {keySticky, KeyType::Boolean, nullptr, nullptr, &Account::Sticky, true, 8, 8},
        {PrefTexts::L_Geluid, KeyType::Integer, nullptr, &Account::Geluid, nullptr, -1, 9, 9},
        {keySoundFile, KeyType::String, &Account::SoundFile, nullptr, nullptr, 0, 10, 10},
    };
    return table;
}

const std::vector<KeySpec<Alert>>& AlertKeys()
{
    static const std::vector<KeySpec<Alert>> table = {
        {keyEmail, KeyType::String, &Alert::Email, nullptr, nullptr, 0, 1, 1},
        {PrefTexts::L_Geluid, KeyType::Integer, nullptr, &Alert::Geluid, nullptr, -1, 2, 2},
        {keySoundFile, KeyType::String, &Alert::SoundFile, nullptr, nullptr, 0, 3, 3},
    };
    return table;
}

Account AccountOfMissingKeys()
{
    return recordOfMissingKeys(AccountKeys());
}

Alert AlertOfMissingKeys()
{
    return recordOfMissingKeys(AlertKeys());
}

QByteArray FileFingerprint(const QString& path)
{
    // The one checked read: nothing but a regular file is read, a pipe never blocks.
    constexpr std::size_t kMostRead = 64 * 1024 * 1024;
    std::string bytes;
    struct stat info {};
    switch (safefile::ReadWhole(QFile::encodeName(path).constData(), {}, kMostRead, &bytes, &info)) {
    case safefile::OpenedFile::None:
        return "sha256 " + QCryptographicHash::hash(QByteArrayView(bytes.data(), qsizetype(bytes.size())),
                                                   QCryptographicHash::Sha256).toHex();
    case safefile::OpenedFile::TooLarge:
        return "large " + QByteArray::number(qint64(info.st_size)) + ' ' + QByteArray::number(qint64(info.st_mtim.tv_sec))
            + '.' + QByteArray::number(qint64(info.st_mtim.tv_nsec));
    case safefile::OpenedFile::NotARegularFile:
        return QByteArrayLiteral("other");
    default: {
        if (errno == ENOENT)
            return QByteArrayLiteral("none");
        // Cannot be opened: its size and time of change tell whether it changed.
        if (::stat(QFile::encodeName(path).constData(), &info) != 0)
            return QByteArrayLiteral("unopened");
        return "unopened " + QByteArray::number(qint64(info.st_size)) + ' '
            + QByteArray::number(qint64(info.st_mtim.tv_sec)) + '.' + QByteArray::number(qint64(info.st_mtim.tv_nsec));
    }
    }
}

void ReadPreferences(std::shared_ptr<plist>& document, QList<Account>& accounts, QList<Alert>& alerts)
{
    // The file holds enciphered passwords: whoever made it readable to others, from now on only
    // its owner reads it.
    if (const QString target = plist::FinalTargetOf(PreferenceFilePath()); !target.isEmpty())
        safefile::KeepFromOthers(QFile::encodeName(target).constData());
    // Taken before the reading: a change that slips in between is then taken for a change after
    // it, which keeps a copy too many rather than one too few.
    const QByteArray fingerprint = FileFingerprint(PreferenceFilePath());
    std::shared_ptr<plist> previous = std::move(document);
    document = std::make_shared<plist>(PreferenceFilePath());
    document->readFingerprint = fingerprint;
    if (document->LoadFailed() || document->LoadFailedForNow()) {
        // The file cannot be read (now): the lists stay as the program holds them, and so does
        // the tree of the last reading that succeeded, with its other keys, for the next write.
        if (previous) {
            const bool previousFailed = previous->LoadFailed() || previous->LoadFailedForNow();
            document->heldRoot = previousFailed ? previous->heldRoot : previous->root;
            document->heldFingerprint = previousFailed ? previous->heldFingerprint : previous->readFingerprint;
        }
        return;
    }
    accounts.clear();

    plistDict& root = *document->root;
    const PassPhrase& passPhrase = PassPhraseInUse();
    const auto readPassword = [&](Account& account, const KeySpec<Account>& spec, const QString& field) {
        if (const auto password = cipher::DecipherPasswordField(field, passPhrase))
            account.*spec.text = *password;
        else
            account.KeptPasswordField = field;
    };
    static const auto accountReadOrder = inOrder(AccountKeys(), &KeySpec<Account>::readPosition);
    for (const auto& element : DictionaryElements(root, QLatin1String(kAccounts)))
        accounts.append(readRecord(*element, accountReadOrder, readPassword));

    alerts.clear();
    const auto noPassword = [](Alert&, const KeySpec<Alert>&, const QString&) {};
    static const auto alertReadOrder = inOrder(AlertKeys(), &KeySpec<Alert>::readPosition);
    for (const auto& element : DictionaryElements(root, QLatin1String(kAlerts)))
        alerts.append(readRecord(*element, alertReadOrder, noPassword));
}

WriteOutcome WritePreferences(std::shared_ptr<plist>& document, const QList<Account>& accounts,
                              const QList<Alert>& alerts)
{
    WriteOutcome outcome;
    const QString path = PreferenceFilePath();
    // Never read yet: start from the file as it stands, so that its other keys stay.
    if (!document) {
        const QByteArray fingerprint = FileFingerprint(path);
        document = std::make_shared<plist>(path);
        document->readFingerprint = fingerprint;
    }

    if (document->LoadFailedForNow()) {
        // The file could not be read, for a reason that may have passed: read it again.
        // Nothing is written over it while it cannot be read.
        const QByteArray fingerprint = FileFingerprint(path);
        auto again = std::make_shared<plist>(path);
        again->readFingerprint = fingerprint;
        again->heldRoot = document->heldRoot;
        again->heldFingerprint = document->heldFingerprint;
        document = again;
        if (document->LoadFailedForNow()) {
            outcome.error = QStringLiteral("The file could not be read now and is left as it is: ")
                + document->errorMessage;
            return outcome;
        }
        if (!document->LoadFailed()) {
            // It reads now. The lists in memory came from the reading the held tree stands for,
            // or from none: a file they were not read from is kept aside before the write.
            if (document->heldRoot) {
                document->AdoptRoot(document->heldRoot);
                document->readFingerprint = document->heldFingerprint;
            } else {
                document->readFingerprint = QByteArrayLiteral("not read");
            }
            document->heldRoot.reset();
        }
    }
    if (document->LoadFailed()) {
        // What was read is not what the file holds: keep the file under another name and
        // write a fresh one with the lists (and the other keys of the last reading that
        // succeeded, when the program holds one).
        const QString readFrom = document->isBinary ? document->org : path;
        QString why;
        outcome.movedAside = MoveAside(readFrom, &why);
        if (outcome.movedAside.isEmpty() && !why.isEmpty()) {
            outcome.error = why;
            document->error = true;
            document->errorMessage = why;
            return outcome;
        }
        const std::shared_ptr<plistDict> held = document->heldRoot;
        document = std::make_shared<plist>(readFrom);
        if (held)
            document->AdoptRoot(held);
        // Nothing is there now: a file that appears before the next write is kept as well.
        document->readFingerprint = FileFingerprint(path);
    } else if (!document->readFingerprint.isEmpty() && FileFingerprint(path) != document->readFingerprint) {
        // Something else wrote the file after it was read: keep that version beside it.
        QString why;
        outcome.movedAside = MoveAside(path, &why, QStringLiteral("changed"));
        if (outcome.movedAside.isEmpty() && !why.isEmpty()) {
            outcome.error = why;
            document->error = true;
            document->errorMessage = why;
            return outcome;
        }
        document->readFingerprint = FileFingerprint(path);
    }

    // The pass phrase file may have changed since it was read: the passwords held in memory
    // are enciphered with the pass phrase it holds now, which the next start reads.
    if (!rb::outside().passPhrase)
        cipher::ReadUserPassPhraseAgain();

    plistDict& root = *document->root;
    QStringList notEnciphered;
    static const auto accountWriteOrder = inOrder(AccountKeys(), &KeySpec<Account>::writePosition);
    writeArray(root, QLatin1String(kAccounts), accounts, accountWriteOrder, [&](const Account& account) {
        bool failed = false;
        const QString field = PasswordFieldToWrite(account, &failed);
        if (failed)
            notEnciphered << account.Email;
        return field;
    });
    static const auto alertWriteOrder = inOrder(AlertKeys(), &KeySpec<Alert>::writePosition);
    writeArray(root, QLatin1String(kAlerts), alerts, alertWriteOrder, [](const Alert&) { return QString(); });

    // The document's error fields tell about the save alone from here on.
    document->error = false;
    document->errorMessage.clear();
    // The save takes some time (a binary file's conversion some seconds): the file it replaces is
    // looked at once more, exactly as it stood when the new one took its place. A version that
    // something else put there meanwhile is kept beside it like one found before the save.
    QString keptLate;
    QString keepFailed;
    const QByteArray expected = document->readFingerprint;
    document->replacedFile = [&](const QString& replaced) {
        if (expected.isEmpty() || FileFingerprint(replaced) == expected) {
            QFile::remove(replaced);
            return;
        }
        QString why;
        keptLate = moveAsideAs(replaced, plist::FinalTargetOf(path), QStringLiteral("changed"), &why);
        if (keptLate.isEmpty())
            keepFailed = QStringLiteral("The version of ") + path
                + QStringLiteral(" that something else wrote during the save is kept as ") + replaced
                + QStringLiteral(": ") + why;
    };
    document->Save();
    document->replacedFile = nullptr;
    if (!keptLate.isEmpty())
        outcome.movedAside = outcome.movedAside.isEmpty() ? keptLate : outcome.movedAside + QStringLiteral(", ") + keptLate;
    if (document->FileReplaced())
        document->readFingerprint = FileFingerprint(path);   // what the next write compares with
    if (document->error)
        outcome.error = document->errorMessage;
    else if (!keepFailed.isEmpty())
        outcome.error = keepFailed;
    else if (!notEnciphered.isEmpty())
        outcome.error = QStringLiteral("No pass phrase to encipher passwords with (")
            + cipher::UserPassPhraseError() + QStringLiteral("); password not stored for: ")
            + notEnciphered.join(QStringLiteral(", "));
    return outcome;
}

} // namespace prefsfile
