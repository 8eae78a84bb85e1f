// Date values of the property-list node, in two time zones: the stored text is the moment in
// UTC, a date comes back as the same moment, and other readers (plistlib, the binary form made
// by the converter) take the file's dates for the same moments.
#include "PlistTestUtil.h"
#include "core/Outside.h"
#include "prefstore/plist.h"
#include "prefstore/plistDict.h"
#include "support/TestEnv.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHash>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>
#include <bit>
#include <cstdlib>
#include <ctime>

using namespace plisttest;

namespace {

// Runs the program's local time in a zone for as long as it lives.
class LocalZone {
public:
    explicit LocalZone(const char* zone)
    {
        const char* old = std::getenv("TZ");
        m_had = old != nullptr;
        if (old)
            m_old = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~LocalZone()
    {
        if (m_had)
            ::setenv("TZ", m_old.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    bool m_had = false;
    std::string m_old;
};

QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc());
}

QString recordedIn(const plist& doc)
{
    return doc.error ? doc.errorMessage : QString();
}

std::string fields(const rb::Date& d)
{
    return QStringLiteral("%1-%2-%3 %4:%5:%6")
        .arg(d.Year())
        .arg(d.Month())
        .arg(d.Day())
        .arg(d.Hour())
        .arg(d.Minute())
        .arg(d.Second())
        .toStdString();
}

class Dates : public plisttest::DocumentTest<::testing::TestWithParam<const char*>> {
protected:
    void SetUp() override
    {
        zone = std::make_unique<LocalZone>(GetParam());
        DocumentTest::SetUp();
    }
    void TearDown() override
    {
        doc.reset();
        zone.reset();
        rb::resetOutside();
    }
    std::unique_ptr<LocalZone> zone;
};

// The zones of the tests, in this order.
const char* const kZones[] = {"UTC", "Europe/Amsterdam", "America/New_York", "Asia/Tokyo"};

int zoneNumber(const char* zone)
{
    for (int i = 0; i < 4; ++i)
        if (std::string(kZones[i]) == zone)
            return i;
    return -1;
}

TEST_P(Dates, LocalTimeFollowsTheZone)
{
    // The other tests mean nothing unless the zone really changes the local fields.
    const rb::Date d(utc(2008, 3, 5, 9, 4, 7));
    const int hour[] = {9, 10, 4, 18};
    EXPECT_EQ(d.Hour(), hour[zoneNumber(GetParam())]);
}

TEST_P(Dates, WrittenAsTheMomentInUtcAndReadBack)
{
    struct Case {
        const char* name;
        QDateTime moment;
        const char* text;
    } cases[] = {
        {"example", utc(2008, 3, 5, 9, 4, 7), "2008-03-05T09:04:07Z"},
        {"midnight on 1 January", utc(2027, 1, 1), "2027-01-01T00:00:00Z"},
        {"last second before summer time", utc(2026, 3, 29, 0, 59, 59), "2026-03-29T00:59:59Z"},
        {"first second of summer time", utc(2026, 3, 29, 1, 0, 0), "2026-03-29T01:00:00Z"},
        {"first hour of the repeated hour", utc(2026, 10, 25, 0, 30, 0), "2026-10-25T00:30:00Z"},
        {"second hour of the repeated hour", utc(2026, 10, 25, 1, 30, 0), "2026-10-25T01:30:00Z"},
        {"year 999", utc(999, 7, 8, 10, 11, 12), "0999-07-08T10:11:12Z"},
        {"year 26", utc(26, 6, 15, 12, 0, 0), "0026-06-15T12:00:00Z"},
    };
    for (const auto& c : cases) {
        const rb::Date date(c.moment);
        root->SetDate(c.name, date);
        EXPECT_EQ(root->GetType(c.name), "date") << c.name;
        EXPECT_EQ(root->values.value(c.name), c.text) << c.name;
        const auto back = root->GetDate(c.name);
        ASSERT_TRUE(back.has_value()) << c.name;
        EXPECT_EQ(back->TotalSeconds(), date.TotalSeconds()) << c.name;
        EXPECT_EQ(fields(*back), fields(date)) << c.name;
        EXPECT_EQ(recorded(), "") << c.name;
    }
}

TEST_P(Dates, LocalMidnightIsStoredAsItsMoment)
{
    // Midnight on 1 January where the user is: in Amsterdam that is 23:00 UTC the day before.
    const rb::Date midnight(2027, 1, 1, 0, 0, 0);
    root->SetDate("New year", midnight);
    const char* expected[] = {"2027-01-01T00:00:00Z", "2026-12-31T23:00:00Z", "2027-01-01T05:00:00Z",
                              "2026-12-31T15:00:00Z"};
    EXPECT_EQ(root->values.value("New year"), expected[zoneNumber(GetParam())]);
    const auto back = root->GetDate("New year");
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(fields(*back), "2027-1-1 0:0:0");
}

TEST_P(Dates, ReadsTextsOfOtherWriters)
{
    struct Case {
        const char* text;
        QDateTime moment;
    } cases[] = {
        {"2008-03-05T09:04:07", utc(2008, 3, 5, 9, 4, 7)}, // no "Z": still UTC
        {"2008-03-05T09:04", utc(2008, 3, 5, 9, 4, 0)},
        {"2008-3-5T9:4:7Z", utc(2008, 3, 5, 9, 4, 7)},
        {"2008-03-05T09:04:07.75Z", utc(2008, 3, 5, 9, 4, 7)}, // a fraction of a second is dropped
        {"26-06-15T12:00:00Z", utc(26, 6, 15, 12)},      // a short year is that year
        {"999-07-08T10:11:12Z", utc(999, 7, 8, 10, 11, 12)},
        {" 2008-03-05T09:04:07Z\n", utc(2008, 3, 5, 9, 4, 7)},
    };
    for (const auto& c : cases) {
        root->SetString("s", c.text); // a "string" key is read the same way
        const auto d = root->GetDate("s");
        ASSERT_TRUE(d.has_value()) << c.text;
        EXPECT_EQ(d->toQDateTime().toUTC(), c.moment) << c.text;
        EXPECT_EQ(recorded(), "") << c.text;
        root->Remove("s");
    }
}

TEST_P(Dates, RefusedTextsGiveNoDate)
{
    const char* refused[] = {
        "",
        "hello",
        "2008",
        "2008-03",
        "0000-01-01T00:00:00Z",      // before year 1
        "-5-01-01T00:00:00Z",
        "2008-13-01T00:00:00Z",
        "2008-02-30",
        "2008-03-05T24:00:00Z",
        "2008-03-05T09:60:00Z",
        "2008-03-05T09:04:07+02:00", // an offset is not read as seconds
        "2008-03-05T09:04:xxZ",
        "2008-03-05Tnoon",
        "march 5, 2008",
        "10000-01-01T00:00:00Z",     // the format's years end at 9999
        "12345-06-07T08:09:10Z",
        "300000000-01-01T00:00:00Z", // beyond the last moment a date can hold
        "999999999-12-31T23:59:59Z",
        // Each time field is digits only: no sign, exponent or point, and no fourth field.
        "2008-03-05T1e1:00:00Z",
        "2008-03-05T+5:00:00Z",
        "2008-03-05T-0:00:00Z",
        "2008-03-05T12.9:00:00Z",
        "2008-03-05T12:3.5:00Z",
        "2008-03-05T12:30:1e1Z",
        "2008-03-05T12:30:+5Z",
        "2008-03-05T12:30:05.Z",
        "2008-03-05T12:30:05.5e1Z",
        "2008-03-05T12:30:05:00Z",
        "2008-03-05T12: 30:05Z",
        "2008-03-05T012:30:05Z",
    };
    for (const char* text : refused) {
        root->SetString("When", text);
        const auto d = root->GetDate("When");
        EXPECT_FALSE(d.has_value()) << text;
        EXPECT_EQ(recorded(), QStringLiteral("Could not create date object from When(%1)").arg(text)) << text;
        EXPECT_EQ(root->values.value("When"), text) << "the text stays as it was";
        root->Remove("When");
    }
}

TEST_P(Dates, MissingKeysTypesAndArrays)
{
    // A missing key is stored from the default, or from the current time.
    const rb::Date fallback(utc(2001, 2, 3, 4, 5, 6));
    auto d = root->GetDate("Missing", fallback);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->TotalSeconds(), fallback.TotalSeconds());
    EXPECT_EQ(root->GetType("Missing"), "date");
    EXPECT_EQ(root->values.value("Missing"), "2001-02-03T04:05:06Z");

    rb::outside().now = [] { return utc(2026, 12, 18, 0, 15, 30); };
    d = root->GetDate("Now");
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(root->values.value("Now"), "2026-12-18T00:15:30Z");

    // A container key gives no date; a date key refuses other setters and number getters.
    root->AddChild("Box");
    EXPECT_FALSE(root->GetDate("Box").has_value());
    EXPECT_EQ(recorded(), "Illegal Type: Box is a dict");
    root->SetInteger("Port", 110);
    root->SetDate("Port", fallback);
    EXPECT_EQ(recorded(), "Type Mismatch: Port is a integer");
    EXPECT_EQ(root->values.value("Port"), "110");
    EXPECT_EQ(root->GetInteger("Missing"), -1);
    EXPECT_EQ(recorded(), "Type Mismatch: Missing is a date");

    // Appending: the next number, and only on an array.
    root->AppendDate(fallback);
    EXPECT_EQ(recorded(), "root is not an array");
    root->AddArray("Times");
    auto times = root->child("Times");
    for (int i = 0; i < 3; ++i)
        times->AppendInteger(i);
    times->AppendDate(fallback);
    EXPECT_EQ(times->indexOf, 3);
    EXPECT_EQ(times->GetType("3"), "date");
    EXPECT_EQ(times->values.value("3"), "2001-02-03T04:05:06Z");
}

TEST_P(Dates, OtherReadersTakeTheSameMoments)
{
    // The same moments in the text file, through plistlib, and in the binary form and back.
    const QDateTime moments[] = {utc(2008, 3, 5, 9, 4, 7), utc(2026, 3, 29, 1, 0, 0), utc(2026, 10, 25, 0, 30, 0),
                                 utc(1999, 12, 31, 23, 59, 59), utc(999, 7, 8, 10, 11, 12)};
    const QString file = dir.filePath("dates.plist");
    {
        plist out(file);
        out.root->AddArray("Dates");
        auto dates = out.root->child("Dates");
        for (const auto& m : moments)
            dates->AppendDate(rb::Date(m));
        out.root->SetDate("Single", rb::Date(moments[0]));
        out.Save();
        ASSERT_FALSE(out.error) << out.errorMessage.toStdString();
    }

    QString err;
    const QJsonValue view = plistlibView(file, &err);
    ASSERT_TRUE(view.isObject()) << err.toStdString();
    const QJsonArray items = view.toObject().value("items").toArray();
    ASSERT_EQ(items.size(), 2);
    const QJsonArray dates = items.at(0).toArray().at(1).toObject().value("items").toArray();
    ASSERT_EQ(dates.size(), int(std::size(moments)));
    for (int i = 0; i < dates.size(); ++i) {
        const QJsonObject e = dates.at(i).toObject();
        EXPECT_EQ(e.value("t").toString(), "date") << i;
        rb::Date seen;
        ASSERT_TRUE(plistDict::ReadDateText(e.value("v").toString(), &seen)) << e.value("v").toString().toStdString();
        EXPECT_EQ(seen.toQDateTime().toUTC(), moments[i]) << i;
    }

    // Binary: plistlib writes the dates, the converter turns them into text for us, we save the
    // binary form again and read it back unchanged.
    const QString binary = dir.filePath("dates.bplist");
    ASSERT_TRUE(plistlibWrite(view.toObject(), dir.filePath("tree.json"), binary, "binary", &err)) << err.toStdString();
    {
        plist bin(binary);
        ASSERT_FALSE(bin.error) << bin.errorMessage.toStdString();
        ASSERT_TRUE(bin.isBinary);
        auto list = bin.root->child("Dates");
        for (int i = 0; i < int(std::size(moments)); ++i) {
            const auto d = list->GetDate(QString::number(i));
            ASSERT_TRUE(d.has_value()) << i;
            EXPECT_EQ(d->toQDateTime().toUTC(), moments[i]) << i;
        }
        bin.root->SetDate("Added", rb::Date(moments[1]));
        bin.Save();
        ASSERT_FALSE(bin.error) << bin.errorMessage.toStdString();
    }
    ASSERT_TRUE(readFile(binary).startsWith("bplist"));
    plist again(binary);
    ASSERT_FALSE(again.error) << again.errorMessage.toStdString();
    EXPECT_EQ(again.root->values.value("Added").toStdString(), "2026-03-29T01:00:00Z");
    // libplist writes a short year without zeros ("999-07-08..."); it is still read as year 999.
    for (int i = 0; i < int(std::size(moments)); ++i) {
        const auto d = again.root->child("Dates")->GetDate(QString::number(i));
        ASSERT_TRUE(d.has_value()) << i;
        EXPECT_EQ(d->toQDateTime().toUTC(), moments[i]) << i;
    }
}

// Wall-clock times as the user enters them, in each zone: the text stored (the moment in UTC),
// and the fields that come back, through the text file and through the binary form made by the
// converter program. A time that the clock skips goes forward with the clock; one that it shows
// twice may be either moment; a moment outside years 1 to 9999, in UTC or locally, is refused.
struct Expect {
    const char* text = nullptr;   // nullptr: refused; "a|b": either
    const char* fields = nullptr; // nullptr: the fields entered
};
struct WallClock {
    const char* key;
    int y, mo, d, h, mi, s;
    Expect zone[4]; // UTC, Amsterdam, New York, Tokyo
};
const WallClock kWallClock[] = {
    {"plain", 2008, 3, 5, 9, 4, 7,
     {{"2008-03-05T09:04:07Z"}, {"2008-03-05T08:04:07Z"}, {"2008-03-05T14:04:07Z"}, {"2008-03-05T00:04:07Z"}}},
    {"gap in Amsterdam", 2026, 3, 29, 2, 30, 0,
     {{"2026-03-29T02:30:00Z"},
      {"2026-03-29T01:30:00Z", "2026-3-29 3:30:0"},
      {"2026-03-29T06:30:00Z"},
      {"2026-03-28T17:30:00Z"}}},
    {"gap in New York", 2026, 3, 8, 2, 30, 0,
     {{"2026-03-08T02:30:00Z"},
      {"2026-03-08T01:30:00Z"},
      {"2026-03-08T07:30:00Z", "2026-3-8 3:30:0"},
      {"2026-03-07T17:30:00Z"}}},
    {"overlap in Amsterdam", 2026, 10, 25, 2, 30, 0,
     {{"2026-10-25T02:30:00Z"},
      {"2026-10-25T00:30:00Z|2026-10-25T01:30:00Z"},
      {"2026-10-25T06:30:00Z"},
      {"2026-10-24T17:30:00Z"}}},
    {"overlap in New York", 2026, 11, 1, 1, 30, 0,
     {{"2026-11-01T01:30:00Z"},
      {"2026-11-01T00:30:00Z"},
      {"2026-11-01T05:30:00Z|2026-11-01T06:30:00Z"},
      {"2026-10-31T16:30:00Z"}}},
    // Local mean time before the zones began: Amsterdam +0:19:32, New York -4:56:02, Tokyo +9:18:59.
    {"year 1", 1, 1, 1, 0, 0, 0,
     {{"0001-01-01T00:00:00Z"}, {nullptr}, {"0001-01-01T04:56:02Z"}, {nullptr}}},
    {"year 9999", 9999, 12, 31, 23, 0, 0,
     {{"9999-12-31T23:00:00Z"}, {"9999-12-31T22:00:00Z"}, {nullptr}, {"9999-12-31T14:00:00Z"}}},
    {"year 10000", 10000, 1, 1, 12, 0, 0, {{nullptr}, {nullptr}, {nullptr}, {nullptr}}},
};

// libplist writes a year below 1000 without leading zeros ("1-01-01T..."): compared with four.
bool oneOf(QString text, const char* expected)
{
    const qsizetype dash = text.indexOf(u'-');
    if (dash > 0 && dash < 4)
        text.prepend(QString(4 - dash, u'0'));
    return QString::fromUtf8(expected).split(u'|').contains(text);
}

TEST_P(Dates, WallClockTimesThroughTextAndBinaryFiles)
{
    const int z = zoneNumber(GetParam());
    const QString xmlFile = dir.filePath("wall.plist");
    const QString binFile = dir.filePath("wall.bplist");
    // The binary document starts as an empty binary file made by the converter program.
    ASSERT_TRUE(writeFile(binFile, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                                   "</dict>\n</plist>\n"));
    ASSERT_FALSE(run(QCoreApplication::applicationDirPath() + "/lumbrel-plutil", {"-convert", "binary1", binFile})
                     .isNull());
    {
        plist xml(xmlFile);
        plist bin(binFile);
        ASSERT_TRUE(bin.isBinary) << bin.errorMessage.toStdString();
        for (plist* doc : {&xml, &bin}) {
            doc->root->AddArray("list");
            for (const auto& c : kWallClock) {
                const rb::Date date(c.y, c.mo, c.d, c.h, c.mi, c.s);
                const Expect& e = c.zone[z];
                doc->root->SetDate(c.key, date);
                doc->root->child("list")->AppendDate(date);
                if (!e.text) {
                    EXPECT_TRUE(doc->error) << c.key;
                    EXPECT_TRUE(doc->errorMessage.startsWith("Could not create date object from ")) << c.key;
                    EXPECT_FALSE(doc->root->Exists(c.key)) << c.key;
                    doc->root->SetDate(c.key, date);
                    EXPECT_EQ(doc->errorMessage.toStdString(),
                              QStringLiteral("Could not create date object from %1(%2)")
                                  .arg(c.key, doc->root->DateText(date))
                                  .toStdString());
                    continue;
                }
                EXPECT_FALSE(doc->error) << c.key << ": " << doc->errorMessage.toStdString();
                EXPECT_TRUE(oneOf(doc->root->values.value(c.key), e.text))
                    << c.key << ": " << doc->root->values.value(c.key).toStdString();
            }
            doc->error = false;
            doc->Save();
            ASSERT_FALSE(doc->error) << doc->errorMessage.toStdString();
        }
    }
    ASSERT_TRUE(readFile(binFile).startsWith("bplist"));

    // Python's plistlib reads the same moments from both files.
    for (const QString& file : {xmlFile, binFile}) {
        QString err;
        const QJsonValue view = plistlibView(file, &err);
        ASSERT_TRUE(view.isObject()) << err.toStdString();
        QHash<QString, QString> seen;
        for (const auto& item : view.toObject().value("items").toArray())
            seen.insert(item.toArray().at(0).toString(), item.toArray().at(1).toObject().value("v").toString());
        for (const auto& c : kWallClock)
            if (c.zone[z].text)
                EXPECT_TRUE(oneOf(seen.value(c.key), c.zone[z].text)) << c.key << " in " << file.toStdString();
            else
                EXPECT_FALSE(seen.contains(c.key)) << c.key;
    }

    // Read back: the same text, and the fields entered (or those the clock moved to).
    for (const QString& file : {xmlFile, binFile}) {
        plist back(file);
        ASSERT_FALSE(back.error) << back.errorMessage.toStdString();
        auto list = back.root->child("list");
        int element = 0;
        for (const auto& c : kWallClock) {
            const Expect& e = c.zone[z];
            if (!e.text)
                continue;
            const std::string entered = fields(rb::Date(c.y, c.mo, c.d, c.h, c.mi, c.s));
            const std::string expected = e.fields ? e.fields : QStringLiteral("%1-%2-%3 %4:%5:%6")
                                                                   .arg(c.y)
                                                                   .arg(c.mo)
                                                                   .arg(c.d)
                                                                   .arg(c.h)
                                                                   .arg(c.mi)
                                                                   .arg(c.s)
                                                                   .toStdString();
            EXPECT_EQ(entered, expected) << c.key << ": the date as entered";
            for (const auto& [node, key] :
                 {std::pair{back.root.get(), QString::fromUtf8(c.key)}, std::pair{list.get(), QString::number(element)}}) {
                EXPECT_TRUE(oneOf(node->values.value(key), e.text)) << c.key << " in " << file.toStdString();
                const auto d = node->GetDate(key);
                ASSERT_TRUE(d.has_value()) << c.key << " in " << file.toStdString();
                EXPECT_EQ(fields(*d), expected) << c.key << " in " << file.toStdString();
            }
            ++element;
        }
        EXPECT_EQ(list->count(), element);
    }
}

// Texts read in each zone: a day alone is local midnight; a moment whose local year leaves 1 to
// 9999 is refused, like one whose year in UTC does.
TEST_P(Dates, TextsReadInEveryZone)
{
    const int z = zoneNumber(GetParam());
    struct Case {
        const char* text;
        const char* fields[4]; // UTC, Amsterdam, New York, Tokyo; nullptr: refused
    } cases[] = {
        {"2008-03-05", {"2008-3-5 0:0:0", "2008-3-5 0:0:0", "2008-3-5 0:0:0", "2008-3-5 0:0:0"}},
        {"2008-03-05T", {"2008-3-5 0:0:0", "2008-3-5 0:0:0", "2008-3-5 0:0:0", "2008-3-5 0:0:0"}},
        {"9999-12-31", {"9999-12-31 0:0:0", "9999-12-31 0:0:0", "9999-12-31 0:0:0", "9999-12-31 0:0:0"}},
        {"0001-01-01", {"1-1-1 0:0:0", nullptr, "1-1-1 0:0:0", nullptr}},
        {"0001-01-01T00:00:00Z", {"1-1-1 0:0:0", "1-1-1 0:19:32", nullptr, "1-1-1 9:18:59"}},
        {"9999-12-31T23:30:00Z", {"9999-12-31 23:30:0", nullptr, "9999-12-31 18:30:0", nullptr}},
        {"10000-01-01T00:00:00Z", {nullptr, nullptr, nullptr, nullptr}},
    };
    for (const auto& c : cases) {
        root->SetString("When", c.text);
        const auto d = root->GetDate("When");
        if (c.fields[z]) {
            ASSERT_TRUE(d.has_value()) << c.text;
            EXPECT_EQ(fields(*d), c.fields[z]) << c.text;
            EXPECT_EQ(recorded(), "") << c.text;
            // What reads also writes, as the same moment.
            root->SetDate("Again", *d);
            EXPECT_EQ(recorded(), "") << c.text;
            EXPECT_EQ(root->GetDate("Again")->TotalSeconds(), d->TotalSeconds()) << c.text;
            root->Remove("Again");
        } else {
            EXPECT_FALSE(d.has_value()) << c.text;
            EXPECT_EQ(recorded(), QStringLiteral("Could not create date object from When(%1)").arg(c.text)) << c.text;
        }
        root->Remove("When");
    }
}

// A date text outside the years the node takes (which the converter's library would misread
// as the year 999) is carried as its text: a binary save writes its exact moment, and it reads
// back the same. A binary file of another writer holding such a date reads as that text, which
// GetDate refuses.
TEST_P(Dates, ADateOfAnyYearIsCarriedExactlyThroughTheBinaryForm)
{
    const QString source = dir.filePath("foreign.plist");
    ASSERT_TRUE(writeFile(source, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                                  "<key>Far</key>\n<date>10000-01-01T00:00:00Z</date>\n</dict>\n</plist>\n"));
    plist foreign(source);
    ASSERT_FALSE(foreign.error);
    EXPECT_FALSE(foreign.root->GetDate("Far").has_value());

    const QString binFile = dir.filePath("mine.bplist");
    ASSERT_TRUE(writeFile(binFile, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                                   "</dict>\n</plist>\n"));
    ASSERT_FALSE(run(QCoreApplication::applicationDirPath() + "/lumbrel-plutil", {"-convert", "binary1", binFile})
                     .isNull());
    plist bin(binFile);
    ASSERT_TRUE(bin.isBinary);
    foreign.root->Copy("Far", bin.root.get()); // carried as its text
    ASSERT_EQ(bin.root->values.value("Far"), "10000-01-01T00:00:00Z");
    bin.Save();
    EXPECT_FALSE(bin.error) << bin.errorMessage.toStdString();
    ASSERT_TRUE(readFile(binFile).startsWith("bplist"));
    plist binBack(binFile);
    ASSERT_TRUE(binBack.isBinary) << binBack.errorMessage.toStdString();
    EXPECT_EQ(binBack.root->values.value("Far"), "10000-01-01T00:00:00Z");

    // A binary file written by another program that holds such a date: read as refused.
    const double seconds = (QDate(10000, 1, 1).toJulianDay() - QDate(2001, 1, 1).toJulianDay()) * 86400.0;
    QByteArray date("\x33", 1);
    const quint64 bits = std::bit_cast<quint64>(seconds);
    for (int i = 7; i >= 0; --i)
        date += char((bits >> (8 * i)) & 0xff);
    const QString farBinary = dir.filePath("far.bplist");
    ASSERT_TRUE(writeFile(farBinary, binaryPlist({QByteArray("\xD1\x01\x02", 3), QByteArray("\x51" "d", 2), date}, 0, 1)));
    EXPECT_TRUE(readFile(binFile).contains(date)) << "the same moment, bit for bit";
    plist far(farBinary);
    ASSERT_FALSE(far.error) << far.errorMessage.toStdString();
    EXPECT_EQ(far.root->values.value("d"), "10000-01-01T00:00:00Z");
    EXPECT_FALSE(far.root->GetDate("d").has_value());
    EXPECT_EQ(recordedIn(far), "Could not create date object from d(10000-01-01T00:00:00Z)");
}

// Fractions of a second, as plistlib writes them into a binary file, keep their moment through a
// load and a save of the binary document, before and after 2001 (libplist's own text drops the
// fraction, and before 2001 moves the date to the next second). GetDate reads them to the second.
TEST_P(Dates, FractionsOfASecondKeepTheirMomentThroughTheBinaryForm)
{
    const char* texts[] = {
        "2020-05-05T05:05:05.5Z",  "1800-01-01T00:00:00.25Z",     "1999-12-31T23:59:59.999999Z",
        "2001-01-01T00:00:00.000001Z", "1900-06-01T12:00:00Z", "2000-12-31T23:59:59.75Z",
        "0999-07-08T10:11:12.125Z",
    };
    QJsonArray items, list;
    for (int i = 0; i < int(std::size(texts)); ++i) {
        items.append(QJsonArray{QStringLiteral("d%1").arg(i), QJsonObject{{"t", "date"}, {"v", texts[i]}}});
        list.append(QJsonObject{{"t", "date"}, {"v", texts[i]}});
    }
    items.append(QJsonArray{"list", QJsonObject{{"t", "array"}, {"items", list}}});
    const QJsonObject tree{{"t", "dict"}, {"items", items}};
    const QString file = dir.filePath("fractions.bplist");
    QString err;
    ASSERT_TRUE(plistlibWrite(tree, dir.filePath("tree.json"), file, "binary", &err)) << err.toStdString();
    {
        plist bin(file);
        ASSERT_FALSE(bin.error) << bin.errorMessage.toStdString();
        ASSERT_TRUE(bin.isBinary);
        for (int i = 0; i < int(std::size(texts)); ++i) {
            EXPECT_EQ(bin.root->values.value(QStringLiteral("d%1").arg(i)).toStdString(), texts[i]);
            EXPECT_EQ(bin.root->child("list")->values.value(QString::number(i)).toStdString(), texts[i]);
        }
        const auto d = bin.root->GetDate("d0");
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(d->toQDateTime().toUTC(), utc(2020, 5, 5, 5, 5, 5));
        bin.root->SetString("Added", "x");
        bin.Save(true);
        ASSERT_FALSE(bin.error) << bin.errorMessage.toStdString();
    }
    ASSERT_TRUE(readFile(file).startsWith("bplist"));
    const QJsonValue view = plistlibView(file, &err);
    ASSERT_TRUE(view.isObject()) << err.toStdString();
    const QJsonArray back = view.toObject().value("items").toArray();
    ASSERT_EQ(back.size(), int(std::size(texts)) + 2);
    for (int i = 0; i < int(std::size(texts)); ++i) {
        EXPECT_EQ(back.at(i).toArray().at(1).toObject().value("v").toString().toStdString(), texts[i]);
        EXPECT_EQ(back.at(int(std::size(texts))).toArray().at(1).toObject().value("items").toArray().at(i).toObject().value("v")
                      .toString()
                      .toStdString(),
                  texts[i]);
    }
}

std::string zoneName(const ::testing::TestParamInfo<const char*>& info)
{
    const char* names[] = {"Utc", "Amsterdam", "NewYork", "Tokyo"};
    return names[zoneNumber(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Zones, Dates, ::testing::ValuesIn(kZones), zoneName);

} // namespace
