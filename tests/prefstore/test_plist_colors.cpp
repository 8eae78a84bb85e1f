// Colours of the property-list node: six hexadecimal digits, every component value through a
// round trip, refused texts, type clashes and appends.
#include "PlistTestUtil.h"
#include "prefstore/plist.h"
#include "prefstore/plistDict.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The tests check both the text held in values and the colour GetColor makes of it, so a writing
// error cannot hide behind a matching reading error. Messages are compared through recorded(),
// where an empty string means nothing was reported.
class Colors : public plisttest::DocumentTest<> {};

TEST_F(Colors, EveryComponentValueRoundTrips)
{
    // Values 0 to 15 need a leading zero to fill two digits, which the size check below catches if
    // it is lost.
    for (int v = 0; v <= 255; ++v) {
        // Each value in each place, with the other two different from it.
        const rb::Color colors[] = {rb::Color(v, 255 - v, 7), rb::Color(3, v, 255 - v), rb::Color(255 - v, 128, v)};
        for (const auto& c : colors) {
            root->SetColor("c", c);
            const QString text = root->values.value("c");
            ASSERT_EQ(text.size(), 6) << text.toStdString();
            ASSERT_EQ(root->GetColor("c"), c) << text.toStdString();
        }
    }
    EXPECT_EQ(recorded(), "");
    // 1, 35 and 69 are 01, 23 and 45 in hexadecimal, so swapped components would show in the text.
    root->SetColor("c", rb::Color(1, 35, 69));
    EXPECT_EQ(root->values.value("c"), "012345");
    EXPECT_EQ(root->GetType("c"), "string");
    root->SetColor("c", rb::Color(255, 171, 10));
    EXPECT_EQ(root->values.value("c"), "FFAB0A");
    // Either letter case reads.
    root->SetString("c", "ffab0a");
    EXPECT_EQ(root->GetColor("c"), rb::Color(255, 171, 10));
}

TEST_F(Colors, MissingKeysAndRefusedTexts)
{
    // Reading a missing key also stores the colour returned, whether it is the built-in default or
    // the caller's.
    EXPECT_EQ(root->GetColor("black"), rb::Color(0, 0, 0));
    EXPECT_EQ(root->values.value("black"), "000000");
    EXPECT_EQ(root->GetColor("fill", rb::Color(1, 35, 69)), rb::Color(1, 35, 69));
    EXPECT_EQ(root->values.value("fill"), "012345");

    const rb::Color fallback(9, 8, 7);
    // Several of these have the right length but one wrong character. "0x1234" would pass a parser
    // that accepts a base prefix, and "ééééé1" is six characters but eleven bytes in UTF-8.
    const char* bad[] = {"", "12345", "1234567", "#12345", "12345G", "12 345", "0x1234", "ééééé1"};
    for (const char* text : bad) {
        root->SetString("bad", QString::fromUtf8(text));
        EXPECT_EQ(root->GetColor("bad", fallback), fallback) << text;
        EXPECT_EQ(recorded(), QStringLiteral("Could not create color from bad(%1)").arg(QString::fromUtf8(text))) << text;
        // Unlike a missing key, a refused text is not overwritten by the default.
        EXPECT_EQ(root->GetColor("bad"), rb::Color()) << text;
        EXPECT_EQ(root->values.value("bad"), QString::fromUtf8(text)) << "the text stays";
    }

    root->SetInteger("n", 12);
    // A type clash ignores the caller's fallback, whereas a refused text returns it.
    EXPECT_EQ(root->GetColor("n", fallback), rb::Color());
    EXPECT_EQ(recorded(), "Type Mismatch: n is a integer");
    root->SetColor("n", fallback);
    EXPECT_EQ(recorded(), "Type Mismatch: n is a integer");
    EXPECT_EQ(root->values.value("n"), "12");
    EXPECT_EQ(root->GetType("n"), "integer");
}

TEST_F(Colors, ComponentsOutsideTheirRangeAreHeldToIt)
{
    // The components are plain fields that code may set to anything; what is stored must read.
    struct Case {
        // Values are clamped, not cut to their low byte: 300 gives FF and -5 gives 00, while 256
        // and 4096 would both become 00 if masked.
        int red, green, blue;
        const char* text;
        rb::Color back;
    } cases[] = {
        {300, -5, 128, "FF0080", rb::Color(255, 0, 128)},
        {256, 255, 0, "FFFF00", rb::Color(255, 255, 0)},
        {-1, 4096, -70000, "00FF00", rb::Color(0, 255, 0)},
    };
    root->AddArray("Palette");
    auto palette = root->child("Palette");
    for (const auto& c : cases) {
        rb::Color colour;
        colour.Red = c.red;
        colour.Green = c.green;
        colour.Blue = c.blue;
        root->SetColor("c", colour);
        EXPECT_EQ(root->values.value("c"), c.text);
        EXPECT_EQ(root->GetColor("c"), c.back) << c.text;
        EXPECT_EQ(recorded(), "") << c.text;
        // Appending must clamp as SetColor does; indexOf then holds the new entry's index, which
        // serves as its key.
        palette->AppendColor(colour);
        EXPECT_EQ(palette->GetColor(QString::number(palette->indexOf)), c.back) << c.text;
        EXPECT_EQ(recorded(), "") << c.text;
    }
}

TEST_F(Colors, Appends)
{
    // An append to a node that is not an array adds nothing.
    root->AppendColor(rb::Color(1, 2, 3));
    EXPECT_EQ(recorded(), "root is not an array");
    EXPECT_EQ(root->count(), 0);
    root->AddArray("Palette");
    auto palette = root->child("Palette");
    palette->AppendColor(rb::Color(1, 35, 69));
    EXPECT_EQ(palette->indexOf, 0);
    palette->AppendColor(rb::Color(255, 255, 255));
    EXPECT_EQ(palette->indexOf, 1);
    EXPECT_EQ(palette->values.value("0"), "012345");
    EXPECT_EQ(palette->values.value("1"), "FFFFFF");
    EXPECT_EQ(palette->GetColor("1"), rb::Color(255, 255, 255));
    // SetColor forgets the last append.
    root->SetColor("x", rb::Color());
    // Even a write to the next free index resets indexOf to -1, so read it straight after an
    // append.
    palette->SetColor("2", rb::Color());
    EXPECT_EQ(palette->indexOf, -1);
}

} // namespace
