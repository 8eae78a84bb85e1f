#pragma once
// The cipher plug-in: enciphers and deciphers the passwords kept in the preference file.
//
// Encrypt gives a record that may hold any byte:
//   version byte (1) | nonce (12 bytes, random for every call) | AES-256-GCM cipher text | tag (16)
// The key is PBKDF2-HMAC-SHA256 (600 000 rounds) of the pass phrase with the salt of the pass
// phrase setting; the version byte and the offset are authenticated with the text, so a record
// deciphers only with the pass phrase, the salt and the offset that wrote it. A wrong pass
// phrase, a changed byte or a cut record is detected: Decrypt then gives an empty result and
// sets *ok to false.
//
// The pass phrase setting: 16 characters drawn at random (OpenSSL's generator) for each user at
// first use, with a random salt, kept in the file "passphrase" of the program's folder "Lumbrel"
// in the configuration folder ($XDG_CONFIG_HOME, else ~/.config), readable by its owner only.
// It is written atomically and never replaced once it exists. It is never logged.
#include <QByteArray>
#include <QString>
#include <optional>

// The pass phrase with which passwords are enciphered, and the salt of its key derivation.
struct PassPhrase {
    QString phrase;
    QByteArray salt;

    bool isNull() const { return phrase.isEmpty(); }
};

// Enciphers Data with the pass phrase. Offset is bound into the record (the program passes 0).
// Gives an empty result only when the pass phrase is null or the system's cipher fails.
QByteArray Encrypt(const QByteArray& Data, const PassPhrase& Password, int Offset);
QByteArray Encrypt(const QString& Data, const PassPhrase& Password, int Offset);

// Deciphers a record of Encrypt. On any failure (another pass phrase or offset, a changed or
// cut record, an unknown version, a null pass phrase) gives an empty result and *ok false.
QByteArray Decrypt(const QByteArray& Data, const PassPhrase& Password, int Offset, bool* ok = nullptr);

namespace cipher {

// The stored form of a password in the preference file: Base64 of Encrypt (password as UTF-8,
// offset 0), with a line feed after every 76 characters.
QString EncipherPasswordField(const QString& password, const PassPhrase& passPhrase);
// The password of a stored field, or nothing when the field is not Base64 or does not decipher
// with this pass phrase. Line breaks (CR, LF) and blanks in the field are ignored.
std::optional<QString> DecipherPasswordField(const QString& field, const PassPhrase& passPhrase);

// Standard Base64 with a line feed after every lineLength characters (none when 0).
QString EncodeBase64Lines(const QByteArray& data, int lineLength);
// Strict Base64 decoding that skips CR, LF, tabs and blanks; nothing when the text holds any
// other character outside the alphabet or is badly padded.
std::optional<QByteArray> DecodeBase64Strict(const QString& text);

// The folder that holds the pass phrase file: <configuration folder>/Lumbrel.
QString DefaultPassPhraseFolder();

// Reads the pass phrase setting from folder/passphrase, first creating the folder (mode 0700)
// and the file (mode 0600, atomically, only when no file exists) when missing. An existing
// file is never replaced; one that cannot be used gives nothing and *error says why (the
// message never holds the pass phrase).
// *created tells whether this call made the file.
std::optional<PassPhrase> LoadOrCreatePassPhrase(const QString& folder, QString* error = nullptr,
                                                 bool* created = nullptr);

// The user's pass phrase setting, read from DefaultPassPhraseFolder() at the first call (which
// the program makes before its event loop starts) and kept until ReadUserPassPhraseAgain() finds
// the file changed. A call that finds the configuration folder changed since (another
// XDG_CONFIG_HOME) reads that folder's setting as the first call did. Null when it could not be
// read or made; then nothing deciphers and nothing new is enciphered. The reference stays valid;
// what it refers to changes with the setting.
const PassPhrase& UserPassPhrase();
// Why UserPassPhrase() is null; empty when it is not.
QString UserPassPhraseError();
// True when the first call of UserPassPhrase() made the setting: passwords stored before it
// was made do not decipher with it.
bool UserPassPhraseIsNew();
// Looks at the pass phrase file again and, when it changed since it was read (replaced,
// rewritten, removed), reads it again, making a new setting when none is there any more, as
// at start; UserPassPhrase() then gives the new pass phrase. A file that holds no usable pass
// phrase leaves the one read before in use (UserPassPhraseError() says why). True when the
// pass phrase in use changed. Called before passwords are enciphered for a save.
bool ReadUserPassPhraseAgain();

} // namespace cipher
