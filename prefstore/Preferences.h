#pragma once
// The preference file: reading it into the accounts and alert rules, writing them back, and the
// helpers of both, also used by the preferences window, which keeps to the same rules.
// App::ReadPreferences and App::WritePreferences forward to ReadPreferences and WritePreferences.
//
// The file is App::L_PrefFile() ("Lumbrel Voorkeuren.plist") in the user's Preferences folder
// (the XDG configuration folder). Passwords are stored enciphered with the user's pass phrase
// (cipher::UserPassPhrase()). A stored password field that does not decipher is never lost: its
// account keeps the text (Account::KeptPasswordField), and a write puts it back while the
// account's password is still empty.
#include "cipher/Cipher.h"
#include "records/Account.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

class plist;
class plistDict;

// The application's name as the system knows it (the kit's Application.ApplicationNameMBS):
// the name the program gave itself at start.
QString ApplicationNameMBS();

namespace prefsfile {

// The root's keys of the two lists. The keys inside an account or alert dictionary are named
// by the rows of AccountKeys() and AlertKeys() (three of them are the texts L_Gebruikersnaam,
// L_Wachtwoord and L_Geluid of prefstore/PrefTexts.h).
inline constexpr char kAccounts[] = "Accounts";
inline constexpr char kAlerts[] = "Alerts";

// The full path of the preference file: App::L_PrefFile() in the Preferences folder, which is
// made when missing. When it cannot be made the path is still given (reading then finds no
// file and writing fails with the document's error).
QString PreferenceFilePath();

// The pass phrase of both directions: the user's setting, or the one a test put in its place
// (rb::outside().passPhrase).
const PassPhrase& PassPhraseInUse();

// The password field to store for an account. An empty password of an account that kept its
// stored field gives that field unchanged; otherwise the password is enciphered. When it cannot
// be enciphered (no pass phrase) the kept field, if any, is given, else the empty text, and
// *notEnciphered is set.
QString PasswordFieldToWrite(const Account& account, bool* notEnciphered = nullptr);

// One key of an account or alert dictionary and the record's field it holds. The table of a
// record drives both reading and writing, so that no key is read without being written or the
// other way round. Keys are read in the order of readPosition and written in the order of
// writePosition (the password field is read after the address and the server, which key a
// field that does not decipher).
enum class KeyType { String, Integer, Boolean, Password };

template <class Record>
struct KeySpec {
    QString (*key)();
    KeyType type;
    QString Record::*text = nullptr;     // String and Password
    int32_t Record::*number = nullptr;   // Integer
    bool Record::*flag = nullptr;        // Boolean
    int32_t defaultValue = 0;            // Integer and Boolean: the value of a missing key
    int readPosition = 0;
    int writePosition = 0;
};

// The tables, each in writing order. A row is the one place of its key: its name, type, field,
// the value of a missing key, and its two positions.
const std::vector<KeySpec<Account>>& AccountKeys();
const std::vector<KeySpec<Alert>>& AlertKeys();

// A record as reading makes it from a dictionary without any key: every field holds the value
// of its missing key (the table's default; the empty text for texts and the password). A new
// record made in code holds zeros instead; these are what the file gives.
Account AccountOfMissingKeys();
Alert AlertOfMissingKeys();

// Reads the preference file into a new document, then the accounts and alert rules from it,
// replacing the lists. A password field that does not decipher stays with its account.
void ReadPreferences(std::shared_ptr<plist>& document, QList<Account>& accounts, QList<Alert>& alerts);

// What WritePreferences did: `error` is empty when the file was written with everything in it,
// else why not (or what was not stored); `movedAside` is where a file that could not be read
// was moved to.
struct WriteOutcome {
    QString error;
    QString movedAside;
};

// Writes the accounts and alert rules into the document (read first when null, so that the
// file's other keys stay) and saves it. A document whose file could not be read is replaced by
// a fresh one after the file has been moved aside. A file that something else changed since the
// document was read is moved aside first as well, so that nothing is written over it.
WriteOutcome WritePreferences(std::shared_ptr<plist>& document, const QList<Account>& accounts,
                              const QList<Alert>& alerts);

// The elements of the root's array `key` that are dictionaries, in order. A key that holds no
// array gives none; elements that are no dictionaries are passed over.
std::vector<std::shared_ptr<plistDict>> DictionaryElements(plistDict& root, const QString& key);

// Moves a preference file out of the way, so that a fresh file can be written without losing
// it: it keeps its folder and gets the name "<base name> (<reason> <yyyyMMdd-HHmmss>).<suffix>",
// readable by its owner only; an existing file of that name is never replaced. The reason is
// "unreadable" for a file that could not be read, "changed" for one that something else changed
// after it was read. Gives the new path, or the empty text when there was nothing to move or
// the move failed (*error then says why).
QString MoveAside(const QString& path, QString* error, const QString& reason = QStringLiteral("unreadable"));

// What a file holds, to tell later whether it changed: a digest of its content (or, for a file
// too large to read, its size and time of change), or a mark for no file and for something
// that is no regular file. Never blocks on a pipe.
QByteArray FileFingerprint(const QString& path);

} // namespace prefsfile
