// The converter program and dates: libplist reads a date text's year with four digits at most,
// drops a fraction of a second and takes a text it cannot read for some other moment, without a
// word. A conversion from text keeps every date, fractions included, or is refused, the file left
// as it was.
#include "prefstore/PlistTestUtil.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <bit>
#include <cmath>

using namespace plisttest;

namespace {

QByteArray withDate(const QByteArray& text)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "\t<!-- a <date>comment</date> is no date -->\n"
           "\t<key>When</key>\n\t<date>"
        + text + "</date>\n\t<key>Other</key>\n\t<date>2008-03-05T09:04:07Z</date>\n</dict>\n</plist>\n";
}

TEST(ConverterDates, KeptThroughTheBinaryFormOrRefused)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString converter = QCoreApplication::applicationDirPath() + "/lumbrel-plutil";
    struct Case {
        const char* text;
        bool kept;
    } cases[] = {
        {"2008-03-05T09:04:07Z", true},
        {"0001-01-01T00:00:00Z", true},
        {"0999-07-08T10:11:12Z", true},
        {"1901-12-13T20:45:51Z", true},
        {"9999-12-31T23:59:59Z", true},
        {"2008-03-05T09:04:07.5Z", true}, // a fraction of a second, kept
        {"1800-01-01T00:00:00.25Z", true},
        {"2000-12-31T23:59:59.999999Z", true},
        {"2008-03-05T09:04:07.Z", false},
        {"2008-02-30T00:00:00Z", false}, // no such day
        {"2008-03-05T24:00:00Z", false},
        {"10000-01-01T00:00:00Z", true}, // libplist: a day in the year 999
        {"12345-06-07T08:09:10Z", true},
        {"0000-12-30T00:00:00Z", true}, // a binary file's distant past, as the converter writes it
        {"-0001-12-31T23:59:59.5Z", true},
        {"99999999-01-01T00:00:00Z", false}, // further than a binary file's date is read
        {"2008-03-05T09:04:07.5.5Z", false},
        {"2008-03-05", false}, // no time: libplist makes another moment of it
        {"not a date", false},
    };
    for (const auto& c : cases) {
        const QString file = dir.filePath("d.plist");
        const QByteArray before = withDate(c.text);
        ASSERT_TRUE(writeFile(file, before));
        QProcess p;
        p.start(converter, {"-convert", "binary1", file});
        ASSERT_TRUE(p.waitForFinished(30000));
        const QByteArray err = p.readAllStandardError();
        if (c.kept) {
            EXPECT_EQ(p.exitCode(), 0) << c.text << ": " << err.toStdString();
            EXPECT_TRUE(readFile(file).startsWith("bplist")) << c.text;
            // plistlib reads the binary file's date as the same moment (its years run from 1 to
            // 9999); the converter writes it back as it was.
            const QByteArray year = QByteArray(c.text).left(QByteArray(c.text).indexOf('-', 1));
            if (year.size() == 4 && year != "0000") {
                const QJsonValue view = plistlibView(file);
                const QJsonArray items = view.toObject().value("items").toArray();
                ASSERT_EQ(items.size(), 2) << c.text;
                EXPECT_EQ(items.at(0).toArray().at(1).toObject().value("v").toString(), c.text);
            }
            p.start(converter, {"-convert", "xml1", file});
            ASSERT_TRUE(p.waitForFinished(30000));
            EXPECT_EQ(p.exitCode(), 0) << c.text << ": " << p.readAllStandardError().toStdString();
            EXPECT_TRUE(readFile(file).contains("<date>" + QByteArray(c.text) + "</date>")) << readFile(file).toStdString();
        } else {
            EXPECT_EQ(p.exitCode(), 1) << c.text;
            EXPECT_TRUE(err.contains("cannot be kept in the converted form")) << c.text << ": " << err.toStdString();
            EXPECT_TRUE(err.contains(c.text)) << err.toStdString();
            EXPECT_EQ(readFile(file), before) << c.text;
        }
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"d.plist"}) << c.text;
    }
}

// A binary file's dates, as numbers: each is written as its moment with its fraction, and the
// text converts back to the same number (to the microsecond, exactly for these). A number that
// names no moment, or an integer of more than 64 bits (libplist keeps its low half), refuses
// the file, which is left as it was.
TEST(ConverterDates, BinaryInputIsCheckedToo)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString converter = QCoreApplication::applicationDirPath() + "/lumbrel-plutil";
    auto number = [](char marker, quint64 bits, int bytes = 8) {
        QByteArray o(1, marker);
        for (int i = bytes - 1; i >= 0; --i)
            o += char(i >= 8 ? 0 : (bits >> (8 * i)) & 0xff);
        return o;
    };
    auto date = [&](double seconds) { return number(char(0x33), std::bit_cast<quint64>(seconds)); };
    // {"d": value}
    auto file = [&](const QByteArray& value) { return binaryPlist({QByteArray("\xD1\x01\x02", 3), QByteArray("\x51" "d", 2), value}, 0, 1); };
    QByteArray past16 = number(char(0x14), 1, 16);
    past16[8] = 1; // 2^64 + 1
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* text; // nullptr: refused
    } cases[] = {
        {"a half second", file(date(610347905.5)), "<date>2020-05-05T05:05:05.5Z</date>"},
        {"before 2001 with a fraction", file(date(-6311433599.75)), "<date>1801-01-01T00:00:00.25Z</date>"},
        {"a microsecond before 2001", file(date(-0.000001)), "<date>2000-12-31T23:59:59.999999Z</date>"},
        {"past the year 9999", file(date(252423993600.0)), "<date>10000-01-01T00:00:00Z</date>"},
        {"the distant past of other writers", file(date(-63114076800.0)), "<date>0000-12-30T00:00:00Z</date>"},
        {"the largest unsigned integer", file(number(char(0x14), ~quint64(0), 16)), "<integer>18446744073709551615</integer>"},
        {"no number", file(date(std::nan(""))), nullptr},
        {"an infinite date", file(date(HUGE_VAL)), nullptr},
        {"an integer of more than 64 bits", file(past16), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath("b.plist");
        ASSERT_TRUE(writeFile(path, c.bytes));
        QProcess p;
        p.start(converter, {"-convert", "xml1", path});
        ASSERT_TRUE(p.waitForFinished(30000));
        if (!c.text) {
            EXPECT_EQ(p.exitCode(), 1);
            EXPECT_EQ(readFile(path), c.bytes);
            continue;
        }
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        EXPECT_TRUE(readFile(path).contains(c.text)) << readFile(path).toStdString();
        // And back: the same number, bit for bit.
        p.start(converter, {"-convert", "binary1", path});
        ASSERT_TRUE(p.waitForFinished(30000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        // The value's object follows the magic (8 bytes), the dictionary (3) and the key (2).
        const QByteArray object = c.bytes.mid(13, c.bytes.at(13) == 0x33 ? 9 : 17);
        EXPECT_TRUE(readFile(path).contains(object)) << object.toHex().toStdString() << " in "
            << readFile(path).toHex().toStdString();
    }
}

} // namespace
