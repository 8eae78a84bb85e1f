// Date values of the property-list node, in two time zones: the stored text is the moment in
// UTC, a date comes back as the same moment, and other readers (plistlib, the binary form made
// by the converter) take the file's dates for the same moments.
#include "PlistTestUtil.h"
#include "core/Outside.h"
#include "prefstore/plist.h"
#include "prefstore/plistDict.h"
#include "support/TestEnv.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>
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

TEST_P(Dates, LocalTimeFollowsTheZone)
{
    // The other tests mean nothing unless the zone really changes the local fields.
    const rb::Date d(utc(2008, 3, 5, 9, 4, 7));
    EXPECT_EQ(d.Hour(), std::string(GetParam()) == "UTC" ? 9 : 10);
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
    const char* expected = std::string(GetParam()) == "UTC" ? "2027-01-01T00:00:00Z" : "2026-12-31T23:00:00Z";
    EXPECT_EQ(root->values.value("New year"), expected);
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
        {"2008-03-05", utc(2008, 3, 5)},                // no time: midnight UTC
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
        "300000000-01-01T00:00:00Z", // beyond the last moment a date can hold
        "999999999-12-31T23:59:59Z",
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

INSTANTIATE_TEST_SUITE_P(Zones, Dates, ::testing::Values("UTC", "Europe/Amsterdam"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "UTC" ? std::string("Utc") : std::string("Amsterdam");
                         });

} // namespace
