#include "cipher/Cipher.h"
#include "core/FolderItem.h"
#include "core/SafeFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr unsigned char kVersion = 1;
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;
constexpr int kKeySize = 32;
constexpr int kKdfRounds = 600000;
constexpr int kSaltSize = 16;
constexpr int kPhraseLength = 16;
const char kPassPhraseFileName[] = "passphrase";

using Key = std::array<unsigned char, kKeySize>;

// The key of the last pass phrase and salt used: the derivation is slow on purpose, and the
// program uses one pass phrase until its file changes.
struct KeyCache {
    std::mutex mutex;
    QString phrase;
    QByteArray salt;
    Key key{};
    bool valid = false;
};

KeyCache& keyCache()
{
    static KeyCache cache;
    return cache;
}

bool deriveKey(const PassPhrase& passPhrase, Key& key)
{
    if (passPhrase.isNull() || passPhrase.salt.isEmpty())
        return false;
    KeyCache& cache = keyCache();
    std::lock_guard lock(cache.mutex);
    if (cache.valid && cache.phrase == passPhrase.phrase && cache.salt == passPhrase.salt) {
        key = cache.key;
        return true;
    }
    const QByteArray phrase = passPhrase.phrase.toUtf8();
    Key derived{};
    if (PKCS5_PBKDF2_HMAC(phrase.constData(), int(phrase.size()),
                          reinterpret_cast<const unsigned char*>(passPhrase.salt.constData()),
                          int(passPhrase.salt.size()), kKdfRounds, EVP_sha256(), kKeySize,
                          derived.data()) != 1)
        return false;
    OPENSSL_cleanse(cache.key.data(), cache.key.size());
    cache.phrase = passPhrase.phrase;
    cache.salt = passPhrase.salt;
    cache.key = derived;
    cache.valid = true;
    key = derived;
    OPENSSL_cleanse(derived.data(), derived.size());
    return true;
}

// What is authenticated beside the text: the version and the offset.
std::array<unsigned char, 5> associatedData(unsigned char version, int offset)
{
    const auto o = static_cast<quint32>(offset);
    return {version, static_cast<unsigned char>(o >> 24), static_cast<unsigned char>(o >> 16),
            static_cast<unsigned char>(o >> 8), static_cast<unsigned char>(o)};
}

struct CtxDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter>;

} // namespace

QByteArray Encrypt(const QByteArray& Data, const PassPhrase& Password, int Offset)
{
    Key key;
    if (!deriveKey(Password, key))
        return {};
    QByteArray record(1 + kNonceSize + Data.size() + kTagSize, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(record.data());
    out[0] = kVersion;
    unsigned char* nonce = out + 1;
    unsigned char* body = nonce + kNonceSize;
    unsigned char* tag = body + Data.size();
    const auto aad = associatedData(kVersion, Offset);

    Ctx ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    int finalLength = 0;
    const bool good =
        ctx && RAND_bytes(nonce, kNonceSize) == 1
        && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1
        && EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) == 1
        && EVP_EncryptUpdate(ctx.get(), nullptr, &length, aad.data(), int(aad.size())) == 1
        && EVP_EncryptUpdate(ctx.get(), body, &length,
                             reinterpret_cast<const unsigned char*>(Data.constData()), int(Data.size())) == 1
        && EVP_EncryptFinal_ex(ctx.get(), body + length, &finalLength) == 1
        && length + finalLength == Data.size()
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag) == 1;
    OPENSSL_cleanse(key.data(), key.size());
    return good ? record : QByteArray();
}

QByteArray Encrypt(const QString& Data, const PassPhrase& Password, int Offset)
{
    return Encrypt(Data.toUtf8(), Password, Offset);
}

QByteArray Decrypt(const QByteArray& Data, const PassPhrase& Password, int Offset, bool* ok)
{
    if (ok)
        *ok = false;
    if (Data.size() < 1 + kNonceSize + kTagSize || static_cast<unsigned char>(Data.at(0)) != kVersion)
        return {};
    Key key;
    if (!deriveKey(Password, key))
        return {};
    const auto* in = reinterpret_cast<const unsigned char*>(Data.constData());
    const unsigned char* nonce = in + 1;
    const unsigned char* body = nonce + kNonceSize;
    const int bodySize = int(Data.size()) - 1 - kNonceSize - kTagSize;
    const unsigned char* tag = body + bodySize;
    const auto aad = associatedData(kVersion, Offset);

    QByteArray plain(bodySize, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    Ctx ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    int finalLength = 0;
    const bool good =
        ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1
        && EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) == 1
        && EVP_DecryptUpdate(ctx.get(), nullptr, &length, aad.data(), int(aad.size())) == 1
        && EVP_DecryptUpdate(ctx.get(), out, &length, body, bodySize) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, const_cast<unsigned char*>(tag)) == 1
        && EVP_DecryptFinal_ex(ctx.get(), out + length, &finalLength) == 1
        && length + finalLength == bodySize;
    OPENSSL_cleanse(key.data(), key.size());
    if (!good) {
        OPENSSL_cleanse(plain.data(), size_t(plain.size()));
        return {};
    }
    if (ok)
        *ok = true;
    return plain;
}

namespace cipher {

QString EncodeBase64Lines(const QByteArray& data, int lineLength)
{
    const QString encoded = QString::fromLatin1(data.toBase64());
    if (lineLength <= 0)
        return encoded;
    QString out;
    out.reserve(encoded.size() + encoded.size() / lineLength);
    for (qsizetype i = 0; i < encoded.size(); i += lineLength) {
        if (i > 0)
            out += u'\n';
        out += QStringView(encoded).mid(i, lineLength);
    }
    return out;
}

std::optional<QByteArray> DecodeBase64Strict(const QString& text)
{
    QByteArray compact;
    compact.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'\r' || c == u'\n' || c == u'\t' || c == u' ')
            continue;
        if (c.unicode() > 127)
            return std::nullopt;
        compact.append(char(c.unicode()));
    }
    auto result = QByteArray::fromBase64Encoding(
        compact, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return *result;
}

QString EncipherPasswordField(const QString& password, const PassPhrase& passPhrase)
{
    const QByteArray record = Encrypt(password, passPhrase, 0);
    if (record.isEmpty())
        return {};
    return EncodeBase64Lines(record, 76);
}

std::optional<QString> DecipherPasswordField(const QString& field, const PassPhrase& passPhrase)
{
    const auto record = DecodeBase64Strict(field);
    if (!record)
        return std::nullopt;
    bool ok = false;
    const QByteArray plain = Decrypt(*record, passPhrase, 0, &ok);
    if (!ok)
        return std::nullopt;
    return QString::fromUtf8(plain);
}

QString DefaultPassPhraseFolder()
{
    return rb::ConfigurationFolderPath() + QStringLiteral("/Lumbrel");
}

namespace {

QString systemReason(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

QString randomPhrase()
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr int size = sizeof alphabet - 1; // 62
    constexpr int limit = 256 - 256 % size;   // draws at or above it would favour some letters
    QString phrase;
    while (phrase.size() < kPhraseLength) {
        unsigned char draws[32];
        if (RAND_bytes(draws, sizeof draws) != 1)
            return {};
        for (unsigned char d : draws) {
            if (d < limit && phrase.size() < kPhraseLength)
                phrase += QLatin1Char(alphabet[d % size]);
        }
        OPENSSL_cleanse(draws, sizeof draws);
    }
    return phrase;
}

// Creates folder/passphrase with a new setting unless a file of that name exists. The file is
// written under a temporary name and then linked to its name, which fails instead of replacing
// a file that appeared meanwhile; either way the file present afterwards is the one to use.
bool createPassPhraseFile(const QString& path, QString* error)
{
    const QString phrase = randomPhrase();
    QByteArray salt(kSaltSize, Qt::Uninitialized);
    if (phrase.size() != kPhraseLength
        || RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), kSaltSize) != 1) {
        *error = QStringLiteral("no random numbers for a new pass phrase");
        return false;
    }
    QByteArray content = phrase.toLatin1() + '\n' + salt.toBase64() + '\n';

    const safefile::Created created =
        safefile::CreateOwnerOnly(QFile::encodeName(path).constData(), content.constData(), std::size_t(content.size()));
    OPENSSL_cleanse(content.data(), size_t(content.size()));
    // Existed: another start of the program made it first; that one is used.
    if (created == safefile::Created::Failed) {
        *error = QStringLiteral("cannot write the pass phrase file %1").arg(path);
        return false;
    }
    return true;
}

std::optional<PassPhrase> readPassPhraseFile(const QString& path, QString* error)
{
    const safefile::OpenedFile opened =
        safefile::OpenForReading(QFile::encodeName(path).constData(), {.noFollow = true, .ownOnly = true});
    if (opened.problem == safefile::OpenedFile::CannotOpen) {
        *error = QStringLiteral("cannot open the pass phrase file %1").arg(path);
        return std::nullopt;
    }
    if (opened.problem != safefile::OpenedFile::None) {
        *error = QStringLiteral("the pass phrase file %1 is not a file of this user").arg(path);
        return std::nullopt;
    }
    const int fd = opened.fd;
    // A file that others may write may hold another pass phrase than the one this user's
    // passwords were enciphered with, or be replaced at any time: it is not used.
    if (opened.info.st_mode & (S_IWGRP | S_IWOTH)) {
        ::close(fd);
        *error = QStringLiteral("the pass phrase file %1 can be written by others").arg(path);
        return std::nullopt;
    }
    // Readable by its owner only, whoever loosened it.
    if (opened.info.st_mode & (S_IRWXG | S_IRWXO))
        ::fchmod(fd, S_IRUSR | S_IWUSR);

    QByteArray content;
    char buffer[512];
    while (content.size() <= 4096) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        content.append(buffer, n);
    }
    OPENSSL_cleanse(buffer, sizeof buffer);
    ::close(fd);

    const QList<QByteArray> lines = content.split('\n');
    PassPhrase result;
    bool usable = content.size() <= 4096 && lines.size() >= 2;
    if (usable) {
        result.phrase = QString::fromUtf8(lines.at(0));
        usable = result.phrase.size() == kPhraseLength;
        for (const QChar c : result.phrase)
            usable = usable && !c.isSpace() && c.category() != QChar::Other_Control;
    }
    if (usable) {
        auto salt = QByteArray::fromBase64Encoding(lines.at(1).trimmed(), QByteArray::AbortOnBase64DecodingErrors);
        usable = salt && (*salt).size() >= kSaltSize;
        if (usable)
            result.salt = *salt;
    }
    OPENSSL_cleanse(content.data(), size_t(content.size()));
    if (!usable) {
        *error = QStringLiteral("the pass phrase file %1 does not hold a pass phrase of %2 characters and a salt")
                     .arg(path)
                     .arg(kPhraseLength);
        return std::nullopt;
    }
    return result;
}

} // namespace

std::optional<PassPhrase> LoadOrCreatePassPhrase(const QString& folder, QString* error, bool* created)
{
    if (created)
        *created = false;
    QString ignored;
    QString& why = error ? *error : ignored;
    why.clear();

    if (!safefile::MakeOwnerOnlyFolder(QFile::encodeName(folder).constData())) {
        const int err = errno;
        why = QStringLiteral("cannot make the folder %1: %2").arg(folder, systemReason(err));
        return std::nullopt;
    }
    // The pass phrase is kept only where nobody else can put another in its place or take it
    // away (a link to the folder is followed, and its target is what counts).
    if (!safefile::IsOwnPrivateFolder(QFile::encodeName(folder).constData())) {
        const int err = errno;
        switch (err) {
        case EPERM:
            why = QStringLiteral("the folder %1 belongs to another user").arg(folder);
            break;
        case EACCES:
            why = QStringLiteral("the folder %1 can be written by others").arg(folder);
            break;
        default:
            why = QStringLiteral("cannot look at the folder %1: %2").arg(folder, systemReason(err));
            break;
        }
        return std::nullopt;
    }
    const QString path = folder + u'/' + QLatin1String(kPassPhraseFileName);
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        if (const int err = errno; err != ENOENT) {
            why = QStringLiteral("cannot look at the pass phrase file %1: %2").arg(path, systemReason(err));
            return std::nullopt;
        }
        if (!createPassPhraseFile(path, &why))
            return std::nullopt;
        if (created)
            *created = true;
    }
    return readPassPhraseFile(path, &why);
}

namespace {

struct UserSetting {
    PassPhrase passPhrase;
    QString error;
    bool created = false;
    // What the pass phrase file was when it was read: its path, and its identity, size and
    // times of change, to tell whether it changed since.
    QString path;
    QByteArray identity;
};

// The pass phrase file as it stands now (a symbolic link not followed); empty when there is none.
QByteArray fileIdentity(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return QByteArray();
    return QByteArray::number(quint64(st.st_dev)) + ' ' + QByteArray::number(quint64(st.st_ino)) + ' '
        + QByteArray::number(qint64(st.st_size)) + ' ' + QByteArray::number(qint64(st.st_mtim.tv_sec)) + '.'
        + QByteArray::number(qint64(st.st_mtim.tv_nsec)) + ' ' + QByteArray::number(qint64(st.st_ctim.tv_sec)) + '.'
        + QByteArray::number(qint64(st.st_ctim.tv_nsec));
}

QString passPhraseFilePath()
{
    return DefaultPassPhraseFolder() + u'/' + QLatin1String(kPassPhraseFileName);
}

// The setting of the pass phrase file as it stands: read as at start at the first call, and
// again whenever the configuration folder names another file (the program's never changes; a
// test's folder does), so that a pass phrase never crosses from one folder to another.
UserSetting& userSetting()
{
    static UserSetting setting;
    static bool read = false;
    const QString path = passPhraseFilePath();
    if (!read || path != setting.path) {
        read = true;
        UserSetting s;
        if (auto loaded = LoadOrCreatePassPhrase(DefaultPassPhraseFolder(), &s.error, &s.created))
            s.passPhrase = *loaded;
        s.path = path;
        s.identity = fileIdentity(s.path);
        setting = std::move(s);
    }
    return setting;
}

} // namespace

const PassPhrase& UserPassPhrase() { return userSetting().passPhrase; }

QString UserPassPhraseError() { return userSetting().error; }

bool UserPassPhraseIsNew() { return userSetting().created; }

bool ReadUserPassPhraseAgain()
{
    UserSetting& setting = userSetting();
    const QString path = passPhraseFilePath();
    const QByteArray identity = fileIdentity(path);
    if (path == setting.path && identity == setting.identity && !identity.isEmpty())
        return false;
    QString error;
    const auto loaded = LoadOrCreatePassPhrase(DefaultPassPhraseFolder(), &error);
    setting.path = path;
    // The identity seen before the read: a file replaced while it was read differs from it, so
    // the next look reads the new one. (A file made just now is looked at again once.)
    setting.identity = identity;
    if (!loaded) {
        // A file that holds no pass phrase (now): the one read before stays in use, so that no
        // password is lost for it; the file is read again at the next look.
        setting.identity.clear();
        setting.error = error;
        return false;
    }
    const bool changed = loaded->phrase != setting.passPhrase.phrase || loaded->salt != setting.passPhrase.salt;
    setting.passPhrase = *loaded;
    setting.error.clear();
    return changed;
}

} // namespace cipher
