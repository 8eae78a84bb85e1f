// The converter program and dates: libplist reads a date text's year with four digits at most,
// drops a fraction of a second and takes a text it cannot read for some other moment, without a
// word. A conversion from text keeps every date, fractions included, or is refused, the file left
// as it was.
#include "prefstore/PlistTestUtil.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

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
        {"10000-01-01T00:00:00Z", false}, // libplist: a day in the year 999
        {"12345-06-07T08:09:10Z", false},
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
            // plistlib reads the binary file's date as the same moment.
            const QJsonValue view = plistlibView(file);
            const QJsonArray items = view.toObject().value("items").toArray();
            ASSERT_EQ(items.size(), 2) << c.text;
            EXPECT_EQ(items.at(0).toArray().at(1).toObject().value("v").toString(), c.text);
        } else {
            EXPECT_EQ(p.exitCode(), 1) << c.text;
            EXPECT_TRUE(err.contains("cannot be kept in the converted form")) << c.text << ": " << err.toStdString();
            EXPECT_TRUE(err.contains(c.text)) << err.toStdString();
            EXPECT_EQ(readFile(file), before) << c.text;
        }
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"d.plist"}) << c.text;
    }
}

} // namespace
