#pragma once
// Helpers of the preference file, shared by App::ReadPreferences and App::WritePreferences
// (prefstore/Preferences.cpp) and by the preferences window, which keeps to the same rules.
//
// The file is App::L_PrefFile() ("Lumbrel Voorkeuren.plist") in the user's Preferences folder
// (the XDG configuration folder). Passwords are stored enciphered with the user's pass phrase
// (cipher::UserPassPhrase()). A stored password field that does not decipher is never lost:
// App::KeptPasswordFields holds its text, keyed by the account's address and mail server, and
// the next write puts it back for such an account whose password is still empty.
#include "cipher/Cipher.h"

#include <QMap>
#include <QPair>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

struct Account;
class plistDict;

// The application's name as the system knows it (the kit's Application.ApplicationNameMBS):
// the name the program gave itself at start.
QString ApplicationNameMBS();

namespace prefsfile {

// The fixed keys of the account and alert dictionaries (the other three are App's texts
// L_Gebruikersnaam, L_Wachtwoord and L_Geluid).
inline constexpr char kAccounts[] = "Accounts";
inline constexpr char kAlerts[] = "Alerts";
inline constexpr char kEmail[] = "Email";
inline constexpr char kMailServer[] = "MailServer";
inline constexpr char kPort[] = "Port";
inline constexpr char kSSL[] = "SSL";
inline constexpr char kInterval[] = "Interval";
inline constexpr char kSticky[] = "Sticky";
inline constexpr char kSoundFile[] = "SoundFile";

// The full path of the preference file: App::L_PrefFile() in the Preferences folder, which is
// made when missing. When it cannot be made the path is still given (reading then finds no
// file and writing fails with the document's error).
QString PreferenceFilePath();

// The pass phrase of both directions: the user's setting, or the one a test put in its place.
const PassPhrase& PassPhraseInUse();
// Tests: replaces the user's setting (nothing gives it back).
void setPassPhraseForTests(const std::optional<PassPhrase>& passPhrase);

// The key of a kept password field: the account's address and mail server, as they stand.
using PasswordFieldKey = QPair<QString, QString>;
PasswordFieldKey KeyOf(const Account& account);
using KeptPasswordFieldTable = QMap<PasswordFieldKey, QString>;

// The password field to store for an account. An empty password whose address and server have
// a kept field gives that field unchanged; otherwise the password is enciphered. When it cannot
// be enciphered (no pass phrase) the kept field, if any, is given, else the empty text, and
// *notEnciphered is set.
QString PasswordFieldToWrite(const Account& account, const KeptPasswordFieldTable& kept,
                             bool* notEnciphered = nullptr);

// The elements of the root's array `key` that are dictionaries, in order. A key that holds no
// array gives none; elements that are no dictionaries are passed over.
std::vector<std::shared_ptr<plistDict>> DictionaryElements(plistDict& root, const QString& key);

// Moves a preference file that could not be read out of the way, so that a fresh file can be
// written without losing it: it keeps its folder and gets the name
// "<base name> (unreadable <yyyyMMdd-HHmmss>).<suffix>", readable by its owner only; an existing
// file of that name is never replaced. Gives the new path, or the empty text when there was
// nothing to move or the move failed (*error then says why).
QString MoveAside(const QString& path, QString* error);

} // namespace prefsfile
