// The password cipher and the pass phrase setting.
#include "cipher/Cipher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Most checks share this one phrase and salt. Both are fixed, so the refusal checks can build a
// neighbour that differs in a single character.
const PassPhrase kPhrase{QStringLiteral("Kq1hC6xWq0Ix5Mq5"), QByteArray("0123456789abcdef")};

// Follows links, because stat does. A path that cannot be examined gives 0, which can never equal
// the 0600 or 0700 the checks expect, so a missing file fails them.
mode_t modeOf(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    // The mask drops the file type bits and keeps the permissions with set-id and sticky: a
    // regular file's 0100600 becomes 0600.
    return info.st_mode & 07777;
}

// An unreadable file and an empty one both give an empty array, so compare the result only with
// contents known not to be empty.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Each password goes through both directions twice, once with the line feeds the encoder writes
// and once with carriage returns. The samples cover the empty password, text outside Latin-1, line
// breaks and markup characters inside the password, and one too long for a single line.
TEST(Cipher, PasswordFieldsRoundTripAndLongOnesSpanSeveralLines)
{
    const QString passwords[] = {
        QString(), QStringLiteral("geheim"), QString::fromUtf8("pässwörd € 密码"),
        QStringLiteral("with\nline\rbreaks\tand \"quotes\" <tags> &amp;"), QString(300, u'x'),
    };
    for (const QString& password : passwords) {
        // The empty password also has to give a non-empty field, so that an enciphered empty
        // password can be told from a field that holds nothing.
        const QString field = cipher::EncipherPasswordField(password, kPhrase);
        ASSERT_FALSE(field.isEmpty());
        for (const QString& line : field.split(u'\n'))
            EXPECT_LE(line.size(), 76);
        // The result is an optional. For the empty password this demands a present, empty string,
        // since std::nullopt would not compare equal to it.
        EXPECT_EQ(cipher::DecipherPasswordField(field, kPhrase), password);
        // The document joins the lines of a value with CR: that must still decode.
        QString joinedWithCr = field;
        // The password's own \n and \r are inside the enciphered bytes, so swapping the field's
        // separators cannot change them. Only the layout of the field is altered here.
        joinedWithCr.replace(u'\n', u'\r');
        EXPECT_EQ(cipher::DecipherPasswordField(joinedWithCr, kPhrase), password);
    }
    const QString longField = cipher::EncipherPasswordField(QString(300, u'x'), kPhrase);
    const QStringList lines = longField.split(u'\n');
    ASSERT_GE(lines.size(), 5);
    // The bound leaves out the last line, which holds the remainder and may be shorter. All lines
    // before it must be filled to exactly 76 characters.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        EXPECT_EQ(lines.at(i).size(), 76);
}

// Enciphers the same text twice with the same phrase and offset. The records must differ and yet
// both decrypt to that text, which works because each record carries its own nonce.
TEST(Cipher, RecordHasVersionAndTwoEncryptionsDiffer)
{
    const QByteArray a = Encrypt(QStringLiteral("geheim"), kPhrase, 0);
    const QByteArray b = Encrypt(QStringLiteral("geheim"), kPhrase, 0);
    // The sum is 35 bytes: one for the version, twelve for the nonce, six for the six ASCII
    // letters of the password and sixteen more. A change to this layout would make records that
    // are already stored unreadable, so it is pinned here.
    ASSERT_EQ(a.size(), 1 + 12 + 6 + 16);
    EXPECT_EQ(a.at(0), 1);
    EXPECT_NE(a, b);
    // The nonce starts at index 1, right after the version byte. Comparing it apart from the whole
    // record shows that the difference comes from the nonce and not merely from the bytes behind
    // it.
    EXPECT_NE(a.mid(1, 12), b.mid(1, 12)) << "every call draws its own nonce";
    bool ok = false;
    EXPECT_EQ(Decrypt(a, kPhrase, 0, &ok), "geheim");
    EXPECT_TRUE(ok);
    EXPECT_EQ(Decrypt(b, kPhrase, 0, &ok), "geheim");
    EXPECT_TRUE(ok);
    EXPECT_EQ(cipher::EncipherPasswordField("geheim", kPhrase) == cipher::EncipherPasswordField("geheim", kPhrase), false);
}

// Damages a valid record in two ways, by flipping bits and by cutting it short. In both cases
// Decrypt must return nothing and clear the flag, so a caller never gets half-right text.
TEST(Cipher, EveryChangedByteIsDetected)
{
    const QByteArray record = Encrypt(QStringLiteral("geheim"), kPhrase, 0);
    for (qsizetype i = 0; i < record.size(); ++i) {
        // The lowest and the highest bit of each byte are flipped in turn, which makes 70 damaged
        // copies of the 35-byte record. At index 0 the version 1 becomes 0 or 0x81, so unknown
        // versions are covered too.
        for (const char bit : {char(0x01), char(0x80)}) {
            QByteArray changed = record;
            // The exclusive or promotes both operands to int, hence the cast back to char.
            changed[i] = char(changed.at(i) ^ bit);
            // Starts as true so that the check below proves Decrypt wrote the failure itself. A
            // flag left untouched would otherwise look like a refusal.
            bool ok = true;
            EXPECT_TRUE(Decrypt(changed, kPhrase, 0, &ok).isEmpty()) << "byte " << i;
            EXPECT_FALSE(ok) << "byte " << i;
        }
    }
    // Runs from the empty record up to one byte short of the full one, so lengths that end inside
    // the version, the nonce or the enciphered text are all tried.
    for (qsizetype length = 0; length < record.size(); ++length) {
        bool ok = true;
        EXPECT_TRUE(Decrypt(record.left(length), kPhrase, 0, &ok).isEmpty());
        EXPECT_FALSE(ok) << "cut to " << length;
    }
}

// The phrase, the salt and the offset must each match what was used for enciphering. A mismatch
// has to come back as "no value", not as wrong text that a caller might take for a password.
TEST(Cipher, WrongPassPhraseSaltOrOffsetAndBadFieldsAreDetected)
{
    const QString field = cipher::EncipherPasswordField(QStringLiteral("geheim"), kPhrase);
    // Only the last character differs from the shared phrase, 5 instead of 4, and the salt is the
    // same. A comparison or derivation that ignored the end of the phrase would show up here.
    const PassPhrase otherPhrase{QStringLiteral("Kq5gU2aUj2Ng7Ts5"), kPhrase.salt};
    // The opposite case: the same phrase with a salt whose last byte is g instead of f. Two users
    // with equal phrases still cannot read each other's fields.
    const PassPhrase otherSalt{kPhrase.phrase, QByteArray("0123456789abcdeg")};
    EXPECT_EQ(cipher::DecipherPasswordField(field, otherPhrase), std::nullopt);
    EXPECT_EQ(cipher::DecipherPasswordField(field, otherSalt), std::nullopt);
    EXPECT_EQ(cipher::DecipherPasswordField(field, PassPhrase{}), std::nullopt);

    bool ok = true;
    const QByteArray record = Encrypt(QStringLiteral("geheim"), kPhrase, 0);
    // The record was made with offset 0 and is read with offset 1. Phrase and salt are right, so
    // the offset alone causes the refusal.
    EXPECT_TRUE(Decrypt(record, kPhrase, 1, &ok).isEmpty());
    EXPECT_FALSE(ok) << "the offset is part of the record";
    EXPECT_TRUE(Encrypt(QStringLiteral("geheim"), PassPhrase{}, 0).isEmpty()) << "no pass phrase, no record";

    // Texts that were never a complete field: nothing at all, a password in plain letters,
    // characters that do not belong in a field, a valid field with one extra character, one that
    // lost its last three, and one with a character outside ASCII. Plain text must not be mistaken
    // for an enciphered value.
    const QString notFields[] = {
        QString(), QStringLiteral("geheim"), QStringLiteral("!!!!"), field + QStringLiteral("*"),
        field.left(field.size() - 3), QString::fromUtf8("AQ€="),
    };
    for (const QString& bad : notFields)
        EXPECT_EQ(cipher::DecipherPasswordField(bad, kPhrase), std::nullopt) << bad.toStdString();
}

// Loads the setting twice from one folder and once from another. The first load creates folder and
// file, the second must only read them, and the other folder must get values of its own.
TEST(PassPhraseSetting, MadeOnceOwnerOnlyAndNeverReplaced)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // Neither config nor the folder below it exists yet, so the first load has to make both
    // levels.
    const QString folder = home.path() + QStringLiteral("/config/Lumbrel");
    const QString file = folder + QStringLiteral("/passphrase");

    QString error;
    const auto first = cipher::LoadOrCreatePassPhrase(folder, &error);
    ASSERT_TRUE(first) << error.toStdString();
    EXPECT_EQ(first->phrase.size(), 16);
    EXPECT_GE(first->salt.size(), 16);
    for (const QChar c : first->phrase)
        EXPECT_TRUE(c.isLetterOrNumber());
    EXPECT_EQ(modeOf(file), mode_t(0600));
    EXPECT_EQ(modeOf(folder), mode_t(0700));
    // Hidden entries are counted as well, because a leftover working file with a leading dot would
    // be missed otherwise. The one file allowed is passphrase.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 1) << "no temporary file left";

    // The raw bytes are kept from before the second load. Equal values alone would not reveal a
    // file that was written anew in another form.
    const QByteArray stored = readFile(file);
    const auto second = cipher::LoadOrCreatePassPhrase(folder, &error);
    ASSERT_TRUE(second) << error.toStdString();
    EXPECT_EQ(second->phrase, first->phrase);
    EXPECT_EQ(second->salt, first->salt);
    EXPECT_EQ(readFile(file), stored);

    // What was enciphered at one start deciphers at the next.
    const QString field = cipher::EncipherPasswordField(QStringLiteral("geheim"), *first);
    EXPECT_EQ(cipher::DecipherPasswordField(field, *second), QStringLiteral("geheim"));

    // Another user gets another pass phrase.
    const auto other = cipher::LoadOrCreatePassPhrase(home.path() + QStringLiteral("/other/Lumbrel"), &error);
    ASSERT_TRUE(other);
    EXPECT_NE(other->phrase, first->phrase);
    EXPECT_NE(other->salt, first->salt);
}

// Walks one file through three states: readable by others, which is repaired; unusable content,
// which is reported and left alone; and a link in its place, which is refused.
TEST(PassPhraseSetting, LoosePermissionsAreTightenedAndAnUnusableFileIsKept)
{
    QTemporaryDir home;
    const QString folder = home.path() + QStringLiteral("/Lumbrel");
    const QString file = folder + QStringLiteral("/passphrase");
    ASSERT_TRUE(cipher::LoadOrCreatePassPhrase(folder));
    ::chmod(QFile::encodeName(file).constData(), 0644);
    ASSERT_TRUE(cipher::LoadOrCreatePassPhrase(folder));
    EXPECT_EQ(modeOf(file), mode_t(0600));

    // The phrase line has nine characters where a made phrase has sixteen, and the second line is
    // not base64.
    const QByteArray broken = "Short1234\nnot base64!\n";
    {
        // The inner scope closes the file, so the bytes are on disk before the next load.
        // Truncating keeps the mode at 0600, which means the refusal below comes from the content
        // and not from the permissions.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(broken);
    }
    QString error;
    EXPECT_FALSE(cipher::LoadOrCreatePassPhrase(folder, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(error.contains(QStringLiteral("Short1234"))) << "the file's text is never shown";
    EXPECT_EQ(readFile(file), broken) << "an unusable pass phrase file is never replaced";

    // A link in place of the file is not followed.
    QFile::remove(file);
    // The link's target does not exist. A load that followed the link would create the file there,
    // which is what the last check of this test rules out.
    ASSERT_TRUE(QFile::link(home.path() + QStringLiteral("/elsewhere"), file));
    EXPECT_FALSE(cipher::LoadOrCreatePassPhrase(folder, &error));
    EXPECT_FALSE(QFileInfo::exists(home.path() + QStringLiteral("/elsewhere")));
}

// The pass phrase is kept only where nobody else can put another in its place or take it away:
// a folder (or the folder a link names) of another user or that others may write, and a file
// that others may write, are refused with a reason, and nothing is written there.
TEST(PassPhraseSetting, AFolderOrFileOthersCanWriteIsNotUsed)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString config = home.path() + QStringLiteral("/config");
    const QString elsewhere = home.path() + QStringLiteral("/elsewhere");
    ASSERT_TRUE(QDir().mkpath(config));
    const auto fileIn = [](const QString& folder) { return folder + QStringLiteral("/passphrase"); };
    // System entries are included so that broken links, sockets and pipes are listed as well. The
    // result is compared before and after a load, so whatever the load leaves behind must be
    // visible in it.
    const auto entriesOf = [](const QString& folder) {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    };

    // One arrangement of the folder. The make function builds it at the given path and reports
    // whether that worked; reason is a part of the expected message, not the whole of it.
    struct Case {
        const char* name;
        std::function<bool(const QString& folder)> make; // false: cannot be made here
        const char* reason;                               // empty: used
    };
    // Giving a folder to another user needs the superuser, so for anyone else that case reports
    // false.
    const bool root = ::geteuid() == 0;
    const std::vector<Case> cases = {
        {"a link to a folder that anybody may write",
         [&](const QString& folder) {
             // The mode is set in a separate step because the umask limits what mkpath can give.
             // Without chmod the folder would rarely be writable by others and the case would test
             // nothing.
             return QDir().mkpath(elsewhere) && ::chmod(QFile::encodeName(elsewhere).constData(), 0777) == 0
                 && QFile::link(elsewhere, folder);
         },
         "can be written by others"},
        {"a folder of this user that its group may write",
         [](const QString& folder) {
             return QDir().mkpath(folder) && ::chmod(QFile::encodeName(folder).constData(), 0770) == 0;
         },
         "can be written by others"},
        {"a link to a private folder of this user",
         [&](const QString& folder) {
             return QDir().mkpath(elsewhere) && ::chmod(QFile::encodeName(elsewhere).constData(), 0700) == 0
                 && QFile::link(elsewhere, folder);
         },
         ""},
        {"a folder of another user",
         [&](const QString& folder) {
             return root && QDir().mkpath(folder) && ::chmod(QFile::encodeName(folder).constData(), 0755) == 0
                 && ::chown(QFile::encodeName(folder).constData(), 65534, 65534) == 0;
         },
         "belongs to another user"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share both paths, so what the previous one left must go first. A mode or a
        // pass phrase file carried over would decide the next result.
        QDir(elsewhere).removeRecursively();
        const QString folder = config + QStringLiteral("/Lumbrel");
        // Takes away a link from the previous case without touching its target. A real folder is
        // not removed by this call but by the one after it.
        QFile::remove(folder);
        QDir(folder).removeRecursively();
        if (!c.make(folder)) {
            std::printf("skipped (needs the superuser): %s\n", c.name);
            // Passes over this one case only. GTEST_SKIP would return from the test body and drop
            // the remaining cases and the file checks below.
            continue;
        }
        const QStringList before = entriesOf(folder);
        QString error;
        const auto loaded = cipher::LoadOrCreatePassPhrase(folder, &error);
        // An empty reason marks an arrangement that must be accepted. The link is then followed,
        // so the pass phrase file has to turn up in the folder it names.
        if (QByteArray(c.reason).isEmpty()) {
            EXPECT_TRUE(loaded) << error.toStdString();
            EXPECT_TRUE(QFileInfo::exists(fileIn(elsewhere)));
            continue;
        }
        EXPECT_FALSE(loaded);
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.reason))) << error.toStdString();
        // The message must name the path the caller passed in, also where that is a link, so that
        // the user recognises the folder.
        EXPECT_TRUE(error.contains(folder)) << error.toStdString();
        EXPECT_EQ(entriesOf(folder), before) << "nothing written there";
    }

    // A pass phrase file that others may write is not used, and left as it is; one that others
    // may only read is used and made owner-only.
    const QString folder = home.path() + QStringLiteral("/own/Lumbrel");
    const auto made = cipher::LoadOrCreatePassPhrase(folder);
    ASSERT_TRUE(made);
    const QByteArray stored = readFile(fileIn(folder));
    // Write permission for group and others together, for the group alone and for others alone.
    // Each is enough for a refusal.
    for (const mode_t loose : {mode_t(0666), mode_t(0620), mode_t(0602)}) {
        ASSERT_EQ(::chmod(QFile::encodeName(fileIn(folder)).constData(), loose), 0);
        QString error;
        EXPECT_FALSE(cipher::LoadOrCreatePassPhrase(folder, &error)) << std::oct << loose;
        EXPECT_TRUE(error.contains(QStringLiteral("can be written by others"))) << error.toStdString();
        // The mode stays loose on purpose: tightening it would make the next load accept contents
        // that someone else may already have changed.
        EXPECT_EQ(modeOf(fileIn(folder)), loose);
        EXPECT_EQ(readFile(fileIn(folder)), stored);
    }
    ASSERT_EQ(::chmod(QFile::encodeName(fileIn(folder)).constData(), 0644), 0);
    const auto again = cipher::LoadOrCreatePassPhrase(folder);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->phrase, made->phrase);
    EXPECT_EQ(modeOf(fileIn(folder)), mode_t(0600));
}

TEST(PassPhraseSetting, UserSettingLivesInTheConfigurationFolder)
{
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path()));
    EXPECT_EQ(cipher::DefaultPassPhraseFolder(), home.path() + QStringLiteral("/Lumbrel"));
    // Kept as a reference, because its address is compared with that of a second call further
    // down.
    const PassPhrase& user = cipher::UserPassPhrase();
    EXPECT_TRUE(cipher::UserPassPhraseError().isEmpty());
    ASSERT_FALSE(user.isNull());
    EXPECT_EQ(modeOf(home.path() + QStringLiteral("/Lumbrel/passphrase")), mode_t(0600));
    EXPECT_EQ(&cipher::UserPassPhrase(), &user) << "read once";

    // The XDG rule accepts absolute paths only, so a relative value counts as not set and .config
    // in the home folder is used. Only the path is asked for here; no pass phrase is loaded from
    // the real home folder.
    qputenv("XDG_CONFIG_HOME", "relative/path");
    EXPECT_EQ(cipher::DefaultPassPhraseFolder(), QDir::homePath() + QStringLiteral("/.config/Lumbrel"));
    qunsetenv("XDG_CONFIG_HOME");
}

// Each configuration folder has its own setting, also when the folder changes while the program
// runs (as between tests of one run): a pass phrase never serves another folder.
TEST(PassPhraseSetting, TheSettingFollowsTheConfigurationFolder)
{
    QTemporaryDir first, second;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(first.path()));
    // Copied, not bound to a reference. The function returns a reference to its current setting,
    // and that setting changes when the folder does.
    const PassPhrase inFirst = cipher::UserPassPhrase();
    ASSERT_FALSE(inFirst.isNull()) << cipher::UserPassPhraseError().toStdString();

    qputenv("XDG_CONFIG_HOME", QFile::encodeName(second.path()));
    const PassPhrase inSecond = cipher::UserPassPhrase();
    ASSERT_FALSE(inSecond.isNull()) << cipher::UserPassPhraseError().toStdString();
    EXPECT_TRUE(QFileInfo::exists(second.path() + QStringLiteral("/Lumbrel/passphrase")));
    EXPECT_TRUE(cipher::UserPassPhraseIsNew()) << "made in this folder";
    EXPECT_NE(inSecond.phrase, inFirst.phrase);
    // Loads the file directly, past UserPassPhrase. Equal values show that what the program holds
    // in memory is also what it wrote for the next start.
    const auto written = cipher::LoadOrCreatePassPhrase(second.path() + QStringLiteral("/Lumbrel"));
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(inSecond.phrase, written->phrase);
    EXPECT_EQ(inSecond.salt, written->salt);

    // Back in the first folder the stored file must be read again. The phrase equals the first
    // copy and the "new" mark is gone, because nothing was made this time.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(first.path()));
    EXPECT_EQ(cipher::UserPassPhrase().phrase, inFirst.phrase);
    EXPECT_EQ(cipher::UserPassPhrase().salt, inFirst.salt);
    EXPECT_FALSE(cipher::UserPassPhraseIsNew()) << "read, not made";
    qunsetenv("XDG_CONFIG_HOME");
}

// A folder that cannot be made or looked at is refused with the system's reason: a file in its
// place, a link that leads nowhere.
TEST(PassPhraseSetting, AFolderThatCannotBeMadeIsRefusedWithItsReason)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString file = home.path() + QStringLiteral("/a file");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const QString dangling = home.path() + QStringLiteral("/dangling");
    ASSERT_TRUE(QFile::link(home.path() + QStringLiteral("/nowhere"), dangling));
    // A file used as the folder and a folder below a file both fail with ENOTDIR, while a link to
    // a missing target fails with ENOENT.
    const struct {
        QString folder;
        int reason;
    } cases[] = {{file, ENOTDIR}, {file + QStringLiteral("/Lumbrel"), ENOTDIR}, {dangling, ENOENT}};
    for (const auto& c : cases) {
        QString error;
        EXPECT_FALSE(cipher::LoadOrCreatePassPhrase(c.folder, &error));
        EXPECT_TRUE(error.contains(c.folder)) << error.toStdString();
        // The message has to end with a colon and the system's text for that errno. Later calls
        // inside the loader could overwrite errno, so this also checks that the value was kept.
        // strerror answers in the local encoding, hence the conversion.
        EXPECT_TRUE(error.endsWith(QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(c.reason)))) << error.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(home.path() + QStringLiteral("/nowhere")));
}
