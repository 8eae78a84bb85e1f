// The property-list node in memory: typed values, type checks and their messages, building and
// removing entries, the cursor, escaping and the error state of the owning document.
#include "PlistTestUtil.h"
#include "core/Outside.h"
#include "prefstore/plist.h"
#include "prefstore/plistDict.h"
#include "support/TestEnv.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLocale>
#include <QTemporaryDir>
#include <QApplication>
#include <QMessageBox>
#include <gtest/gtest.h>
#include <cmath>
#include <limits>

namespace {

// A document without a file: its root records errors in the document.
class Node : public plisttest::DocumentTest<> {
protected:
    // The error fields are emptied after the base's set-up, so a test that expects no recorded
    // message sees only what its own calls record.
    void SetUp() override
    {
        DocumentTest::SetUp();
        clear();
    }
    // A test may put its own function into rb::outside(), such as a lambda that captures a local
    // list by reference. The reset keeps such a function from being called once that local is
    // gone.
    void TearDown() override { rb::resetOutside(); }
    // Writes the document's fields directly instead of going through a node. Table tests call it
    // between cases, so that a message left by one case can't satisfy the next.
    void clear()
    {
        doc->error = false;
        doc->errorMessage.clear();
    }
};

TEST_F(Node, NewNodeIsEmptyAndUnbound)
{
    plistDict n;
    EXPECT_EQ(n.count(), 0);
    // -1 stands for "nothing appended yet"; after an append indexOf holds the number of the new
    // element.
    EXPECT_EQ(n.indexOf, -1);
    EXPECT_FALSE(n.isArray);
    EXPECT_EQ(n.parent, nullptr);
    EXPECT_EQ(n.RootClass(), nullptr);
    // Children() and ChildrenNames() keep a placeholder at position 0, so the sizes checked in
    // these tests are one more than the number of real children.
    EXPECT_EQ(n.Children().size(), 1u); // the placeholder
    EXPECT_EQ(n.ChildrenNames().size(), 1);
    // Without a document nothing is recorded, and nothing breaks.
    EXPECT_EQ(n.GetString("Accounts"), "");
    n.AppendDict();
    // The one entry is "Accounts", which GetString added together with its empty default.
    // AppendDict added nothing, since the node isn't an array.
    EXPECT_EQ(n.count(), 1);
    EXPECT_EQ(root->name, "root");
    EXPECT_EQ(root->RootClass(), doc.get());
}

TEST_F(Node, IntegersRoundTrip)
{
    // SetInteger takes a double and stores whole-number text: halves go away from zero (2.5 gives
    // "3", -2.5 gives "-3") and -0.0 loses its sign. The text isn't bound to the range of int, so
    // 1e12 is stored in full, and it is GetInteger that clamps it to 2147483647.
    struct Case {
        double set;
        const char* text;
        int get;
    } cases[] = {
        {0, "0", 0},
        {-0.0, "0", 0},
        {110, "110", 110},
        {-7, "-7", -7},
        {2.5, "3", 3},
        {-2.5, "-3", -3},
        {2147483647.0, "2147483647", 2147483647},
        {-2147483648.0, "-2147483648", std::numeric_limits<int>::min()},
        {1e12, "1000000000000", std::numeric_limits<int>::max()},
        {-1e12, "-1000000000000", std::numeric_limits<int>::min()},
        {1e20, "100000000000000000000", std::numeric_limits<int>::max()},
    };
    for (const auto& c : cases) {
        root->SetInteger("n", c.set);
        EXPECT_EQ(root->values.value("n"), QString(c.text)) << c.set;
        EXPECT_EQ(root->GetType("n"), "integer");
        // The default 99 is none of the expected results, so a reading that fell back to it would
        // show.
        EXPECT_EQ(root->GetInteger("n", 99), c.get) << c.set;
        EXPECT_EQ(recorded(), "");
    }
}

TEST_F(Node, NumberTextsReadStrictly)
{
    // After trimming, the whole text has to be a decimal number: "12abc" gives 0, not 12, and
    // "nan", "inf" and "0x10" give 0 as well. GetInteger rounds what was read, so "1.5" gives 2
    // and ".5" gives 1. "-1e400" overflows to minus infinity as a double and is clamped to the
    // smallest int.
    struct Case {
        const char* text;
        int asInteger;
        double asDouble;
    } cases[] = {
        {"", 0, 0},          {"42", 42, 42},          {" 42 ", 42, 42},        {"+5", 5, 5},
        {"-0", 0, 0},        {"1.5", 2, 1.5},         {".5", 1, 0.5},          {"3.", 3, 3},
        {"1e+20", std::numeric_limits<int>::max(), 1e20},
        {"-1e400", std::numeric_limits<int>::min(), -INFINITY},
        {"1e-400", 0, 0},    {"nan", 0, 0},           {"inf", 0, 0},           {"0x10", 0, 0},
        {"12abc", 0, 0},     {"1,5", 0, 0},           {"true", 0, 0},          {"e5", 0, 0},
    };
    for (const auto& c : cases) {
        // Text and type go straight into the two maps, because a setter would never store most of
        // these texts as numbers. Both maps need the key: types decides which entries exist,
        // values holds their text.
        root->values.insert("s", c.text);
        root->types.insert("s", "string");
        EXPECT_EQ(root->GetInteger("s"), c.asInteger) << c.text;
        EXPECT_EQ(root->GetDouble("s"), c.asDouble) << c.text;
    }
}

TEST_F(Node, RealsRoundTripUnderDutchLocale)
{
    const QLocale saved;
    // Dutch writes a decimal comma, so a conversion that followed the default locale would store
    // "0,1". The default holds for the whole process and has to be put back at the end; the checks
    // in between are EXPECTs, which don't leave the function early.
    QLocale::setDefault(QLocale(QLocale::Dutch, QLocale::Netherlands));
    // The comparison below is exact, so the stored text must carry enough digits to give back the
    // same double; 1.0 / 3.0 fails if even the last ones are cut.
    const double cases[] = {0.1, -2.5, 1.0 / 3.0, 1e20, 3e-7, 123456789.125, 0.0};
    for (double v : cases) {
        root->SetReal("r", v);
        EXPECT_FALSE(root->values.value("r").contains(u',')) << v;
        EXPECT_EQ(root->GetReal("r"), v);
        EXPECT_EQ(root->GetDouble("r", 5.0), v);
    }
    // The last case was 0.0, which is stored without a decimal point though its type is real.
    EXPECT_EQ(root->values.value("r"), "0");
    root->SetDouble("r", 0.1);
    EXPECT_EQ(root->values.value("r"), "0.1");
    EXPECT_EQ(root->GetType("r"), "real");
    QLocale::setDefault(saved);
}

TEST_F(Node, BooleansStringsAndData)
{
    root->SetBoolean("b", true);
    EXPECT_EQ(root->values.value("b"), "true");
    // The default is the opposite of the stored value here and below, so a default returned by
    // mistake can't pass for it.
    EXPECT_TRUE(root->GetBoolean("b", false));
    root->SetBoolean("b", false);
    EXPECT_EQ(root->values.value("b"), "false");
    EXPECT_FALSE(root->GetBoolean("b", true));

    root->SetString("s", "Grüße <&> \"x\"");
    EXPECT_EQ(root->GetString("s", "other"), "Grüße <&> \"x\"");

    root->SetData("d", "AAFiaW5hcnn/");
    EXPECT_EQ(root->GetType("d"), "data");
    EXPECT_EQ(root->GetData("d", "x"), "AAFiaW5hcnn/");
    // With true as the fallback, a missing mark would read as true. The check therefore proves
    // that the setter entered the key with the mark false.
    EXPECT_EQ(root->searched.value("d", true), false);
}

TEST_F(Node, GettersWithDefaultAddTheMissingKey)
{
    // The first reading stores its default as a new entry. The second default, 995, is then
    // ignored, because the key already holds 110.
    EXPECT_EQ(root->GetInteger("Port", 110), 110);
    EXPECT_EQ(root->GetType("Port"), "integer");
    EXPECT_EQ(root->values.value("Port"), "110");
    EXPECT_EQ(root->GetInteger("Port", 995), 110);

    // Without a second argument, a missing boolean is added as true.
    EXPECT_TRUE(root->GetBoolean("Sticky"));
    EXPECT_EQ(root->GetType("Sticky"), "boolean");
    EXPECT_EQ(root->values.value("Sticky"), "true");

    EXPECT_EQ(root->GetString("SoundFile", "/x.wav"), "/x.wav");
    EXPECT_EQ(root->GetType("SoundFile"), "string");
    EXPECT_EQ(root->GetString("SoundFile", "other"), "/x.wav");

    EXPECT_EQ(root->GetData("Blob"), "");
    // GetData adds a missing key as an empty string entry, not as data.
    EXPECT_EQ(root->GetType("Blob"), "string");

    EXPECT_EQ(root->GetDouble("Ratio", 0.5), 0.5);
    EXPECT_EQ(root->GetType("Ratio"), "real");
    EXPECT_EQ(root->count(), 5);
    // types keeps the order in which keys were added; a sorted map would put "Blob" first.
    EXPECT_EQ(root->types.keys(), (QStringList{"Port", "Sticky", "SoundFile", "Blob", "Ratio"}));

    // Another scalar type is read as text or number without complaint.
    EXPECT_EQ(root->GetString("Port"), "110");
    root->SetString("Answer", "42");
    EXPECT_EQ(root->GetInteger("Answer", 7), 42);
    EXPECT_EQ(recorded(), "");
}

TEST_F(Node, TypeClashesRecordTheirMessageAndChangeNothing)
{
    root->SetInteger("Port", 110);
    root->AddChild("Box");
    root->AddArray("List");
    // The date is entered in both maps by hand, so that the number getters meet a type that is
    // neither a number, a text nor a container.
    root->values.insert("When", "2026-12-17T10:30:05Z");
    root->types.insert("When", "date");
    const auto before = root->types.keys();

    // A refused reading doesn't return the default it was given. GetBoolean returns false although
    // true was passed; the number getters return 0 for a container and -1 for a date, each with
    // its own message. GetString and GetValue treat a container as a key that doesn't exist.
    struct Case {
        std::function<void()> op;
        const char* message;
    } cases[] = {
        {[&] { root->SetString("Port", "x"); }, "Type Mismatch: Port is a integer"},
        {[&] { root->SetBoolean("Port", true); }, "Type Mismatch: Port is a integer"},
        {[&] { root->SetReal("Port", 1.5); }, "Type Mismatch: Port is a integer"},
        {[&] { root->SetInteger("Box", 1); }, "Type Mismatch: Box is a dict"},
        {[&] { EXPECT_FALSE(root->GetBoolean("Port", true)); }, "Type Mismatch: Port is a integer"},
        {[&] { EXPECT_FALSE(root->GetBoolean("Box")); }, "Type Mismatch: Box is a dict"},
        {[&] { EXPECT_EQ(root->GetInteger("Box", 5), 0); }, "Illegal Type: Box is a dict"},
        {[&] { EXPECT_EQ(root->GetDouble("List"), 0.0); }, "Illegal Type: List is a array"},
        {[&] { EXPECT_EQ(root->GetInteger("When"), -1); }, "Type Mismatch: When is a date"},
        {[&] { EXPECT_EQ(root->GetDouble("When"), -1.0); }, "Type Mismatch: When is a date"},
        {[&] { EXPECT_EQ(root->GetString("List", "d"), ""); }, "Key List does not exist"},
        {[&] { EXPECT_EQ(root->GetValue("Box"), ""); }, "Key Box does not exist"},
        {[&] { root->AddChild("Port"); }, "Child exists: Port already exists"},
        {[&] { EXPECT_FALSE(root->AddArray("Box")); }, "Array exists: Box already exists"},
        {[&] { EXPECT_EQ(root->child("Port"), nullptr); }, "Child exists: Port already exists"},
        {[&] { root->AppendDict(); }, "root is not an array"},
        {[&] { root->AppendString("x"); }, "root is not an array"},
        {[&] { root->Remove(0); }, "root is not an array"},
    };
    for (const auto& c : cases) {
        clear();
        c.op();
        EXPECT_TRUE(doc->error) << c.message;
        EXPECT_EQ(doc->errorMessage, QString(c.message));
    }
    EXPECT_EQ(root->types.keys(), before);
    EXPECT_EQ(root->values.value("Port"), "110");
    EXPECT_EQ(root->GetType("Box"), "dict");
    // The placeholder, Box and List: the refused AddChild and AddArray calls left no child behind.
    EXPECT_EQ(root->Children().size(), 3u);

    // The next reading of a scalar clears the error state.
    root->GetString("Port");
    EXPECT_FALSE(doc->error);
    EXPECT_EQ(doc->errorMessage, "");

    // SetBoolean puts indexOf back even when it refuses.
    root->indexOf = 4;
    root->SetBoolean("Port", true);
    EXPECT_EQ(root->indexOf, -1);
}

TEST_F(Node, SetDataReplacesAnyEntryAndDropsItsChild)
{
    root->AddArray("Accounts");
    // child() returns the existing array here. Holding it keeps the node alive after its entry is
    // replaced, so that its parent can still be checked.
    auto accounts = root->child("Accounts");
    // Unlike SetString or SetInteger, SetData makes no complaint about the old type: the array
    // gives way and its node is cut from the tree.
    root->SetData("Accounts", "AA==");
    EXPECT_EQ(root->GetType("Accounts"), "data");
    EXPECT_EQ(root->Children().size(), 1u);
    EXPECT_EQ(accounts->parent, nullptr);
    EXPECT_EQ(root->GetData("Accounts"), "AA==");
    EXPECT_EQ(recorded(), "");
}

TEST_F(Node, ChildAndIndex)
{
    // child() adds a dictionary when the key is missing and returns the same node on later calls.
    // Callers that only want to look must use Exists() or index(), which add nothing.
    auto a = root->child("Box");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(root->GetType("Box"), "dict");
    EXPECT_EQ(root->child("Box"), a);
    EXPECT_EQ(a->name, "Box");
    EXPECT_EQ(a->parent, root);
    EXPECT_EQ(a->RootClass(), doc.get());
    EXPECT_EQ(root->count(), 1);
    EXPECT_EQ(root->searched.value("Box", true), false);

    auto empty = root->child("");
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(root->Exists(""));

    // Keys compare exactly, letter case included.
    EXPECT_NE(root->child("box"), a);

    EXPECT_EQ(root->index(0), nullptr);
    auto two = root->child("2");
    // index() looks up the child whose key is the number as text, and does so in a dictionary too.
    // A number without a child gives null and records no error.
    EXPECT_EQ(root->index(2), two);
    EXPECT_EQ(root->index(-1), nullptr);
    EXPECT_EQ(recorded(), "");
}

TEST_F(Node, AppendsNumberTheirElements)
{
    ASSERT_TRUE(root->AddArray("Accounts"));
    auto accounts = root->child("Accounts");
    ASSERT_NE(accounts, nullptr);
    EXPECT_TRUE(accounts->isArray);
    for (int i = 0; i < 3; ++i)
        accounts->AppendDict();
    EXPECT_EQ(accounts->types.keys(), (QStringList{"0", "1", "2"}));
    // mid(1) skips the placeholder's name.
    EXPECT_EQ(accounts->ChildrenNames().mid(1), (QStringList{"0", "1", "2"}));
    EXPECT_EQ(accounts->indexOf, 2);
    EXPECT_EQ(accounts->count(), 3);
    EXPECT_EQ(accounts->index(2)->name, "2");
    EXPECT_EQ(accounts->index(2)->AbsolutePath(), ":root:Accounts:2");
    // Appended elements get no search mark, whereas a key set by name gets one at once.
    EXPECT_TRUE(accounts->searched.isEmpty());

    auto list = accounts->index(0);
    // The flag alone is what the append methods ask for; without it each call below would be
    // refused with "is not an array".
    list->isArray = true;
    list->AppendBoolean(true);
    list->AppendInteger(-7);
    list->AppendDouble(0.5);
    list->AppendString("a<b");
    list->AppendData("AA==");
    list->AppendArray();
    EXPECT_EQ(list->types.keys(), (QStringList{"0", "1", "2", "3", "4", "5"}));
    EXPECT_EQ(list->GetType("0"), "boolean");
    EXPECT_EQ(list->values.value("0"), "true");
    EXPECT_EQ(list->values.value("1"), "-7");
    EXPECT_EQ(list->GetType("2"), "real");
    EXPECT_EQ(list->values.value("2"), "0.5");
    EXPECT_EQ(list->values.value("3"), "a<b");
    EXPECT_EQ(list->GetType("4"), "data");
    EXPECT_TRUE(list->index(5)->isArray);
    EXPECT_EQ(list->indexOf, 5);
}

TEST_F(Node, AnAppendNeverOverwritesATakenNumber)
{
    root->AddArray("a");
    auto a = root->child("a");
    a->AppendString("zero");
    a->SetString("1", "taken"); // a key set by hand
    a->SetString("x", "other");
    a->AppendString("new");     // count is 3; "3" is free
    EXPECT_EQ(a->indexOf, 3);
    EXPECT_EQ(a->values.value("1"), "taken");
    EXPECT_EQ(a->values.value("3"), "new");
    a->SetString("4", "four");
    a->SetString("5", "five");
    // "x" doesn't read as a number, so it is removed by name and nothing moves down: the keys left
    // are 0, 1, 3, 4 and 5, with the gap at 2 still open.
    a->Remove("x"); // count 5 again, "5" is taken: the next free number is 6
    a->AppendString("six");
    EXPECT_EQ(a->indexOf, 6);
    EXPECT_EQ(a->values.value("5"), "five");
    EXPECT_EQ(a->values.value("6"), "six");
}

TEST_F(Node, RemoveByName)
{
    root->AddArray("Accounts");
    auto accounts = root->child("Accounts");
    accounts->AppendDict();
    accounts->AppendDict();
    auto first = accounts->index(0);
    root->SetString("Alerts", "x");
    root->Remove("Accounts");
    EXPECT_FALSE(root->Exists("Accounts"));
    EXPECT_TRUE(root->Exists("Alerts"));
    EXPECT_EQ(root->Children().size(), 1u);
    EXPECT_EQ(accounts->parent, nullptr);
    // The path from a node to its document runs through the parents, so cutting accounts off cuts
    // off its elements as well.
    EXPECT_EQ(first->RootClass(), nullptr); // cut loose: records nothing any more
    root->Remove("Accounts");
    root->Remove("Nothing");
    EXPECT_EQ(root->count(), 1);
    EXPECT_EQ(recorded(), "");

    // A name listed twice loses every child listed under it.
    root->AddChild("Twice");
    // Only the type entry goes, while the child stays listed. The next AddChild finds the name
    // free and lists a second child under it, which makes three with the placeholder.
    root->types.remove("Twice");
    root->AddChild("Twice");
    EXPECT_EQ(root->Children().size(), 3u);
    root->Remove("Twice");
    EXPECT_EQ(root->Children().size(), 1u);
    EXPECT_EQ(root->child("Twice")->count(), 0);
}

TEST_F(Node, RemoveByIndexMovesLaterElementsDown)
{
    root->AddArray("a");
    auto a = root->child("a");
    a->AppendString("s0");
    a->AppendDict();
    a->AppendString("s2");
    a->AppendDict();
    a->AppendInteger(4);
    // The two dictionaries are held so that the checks can tell a node that moved from a new one
    // made in its place.
    auto d1 = a->index(1);
    auto d3 = a->index(3);
    d3->SetString("mark", "three");

    // Types, values, children and the children's own names have to move together: s0, d1, s2, d3,
    // 4 becomes d1, s2, d3, 4.
    a->Remove(0);
    EXPECT_EQ(recorded(), "");
    EXPECT_EQ(a->types.keys(), (QStringList{"0", "1", "2", "3"}));
    EXPECT_EQ(a->GetType("0"), "dict");
    // Position 0 now holds a dictionary, so the text "s0" mustn't linger under that key.
    EXPECT_FALSE(a->values.contains("0"));
    EXPECT_EQ(a->values.value("1"), "s2");
    EXPECT_EQ(a->GetType("2"), "dict");
    EXPECT_EQ(a->values.value("3"), "4");
    EXPECT_EQ(a->index(0), d1);
    EXPECT_EQ(d1->name, "0");
    EXPECT_EQ(a->index(2), d3);
    EXPECT_EQ(d3->name, "2");

    a->Remove("1"); // a text that reads as a number removes by position
    EXPECT_EQ(a->types.keys(), (QStringList{"0", "1", "2"}));
    // From d1, s2, d3, 4 the text s2 went, so d3 moves from 2 to 1 and the integer from 3 to 2.
    EXPECT_EQ(a->index(1), d3);
    EXPECT_EQ(a->values.value("2"), "4");

    a->Remove(2); // the last one
    EXPECT_EQ(a->types.keys(), (QStringList{"0", "1"}));
    a->AppendDict();
    EXPECT_EQ(a->indexOf, 2);

    // Three elements are left, so 3 is the first position past the end.
    for (int bad : {3, 5, -1}) {
        clear();
        a->Remove(bad);
        EXPECT_EQ(recorded(), "Subscript out of range") << bad;
        EXPECT_EQ(a->count(), 3);
    }
}

TEST_F(Node, Cursor)
{
    // An empty node.
    root->MoveFirst();
    EXPECT_EQ(root->CurrentKey(), "");
    EXPECT_TRUE(root->eof);
    root->MoveLast();
    EXPECT_EQ(root->currentIndex, -1);
    EXPECT_EQ(root->CurrentKey(), "");
    EXPECT_TRUE(root->eof);
    // Reading the key of an empty node changes the cursor: MoveLast left currentIndex at -1, and
    // CurrentKey put it back to 0. The order of these checks matters for that reason.
    EXPECT_EQ(root->currentIndex, 0);

    root->SetString("a", "1");
    root->SetString("b", "2");
    root->SetString("c", "3");
    QStringList walked;
    // MoveNext past the last entry sets eof and returns the cursor to 0, so a loop has to test eof
    // and not the key.
    for (root->MoveFirst(); !root->eof; root->MoveNext())
        walked << root->CurrentKey();
    EXPECT_EQ(walked, (QStringList{"a", "b", "c"}));
    EXPECT_EQ(root->currentIndex, 0);
    EXPECT_EQ(root->CurrentKey(), "a"); // eof stays until MoveFirst
    EXPECT_TRUE(root->eof);
    root->MoveLast();
    EXPECT_EQ(root->CurrentKey(), "c");
    root->Remove("c");
    // The cursor still stands at 2 while only positions 0 and 1 are left, so there is no key to
    // return.
    EXPECT_EQ(root->CurrentKey(), "");
    EXPECT_TRUE(root->eof);
}

TEST(PlistEscaping, BracketsToCodeAndBack)
{
    // These pairs hold in both directions. The ampersand has to be coded too, and not after the
    // brackets: coding it last would turn "<" into "&amp;lt;". Quotes stay as they are.
    struct Case {
        const char* plain;
        const char* coded;
    } cases[] = {
        {"", ""},
        {"a<b>c", "a&lt;b&gt;c"},
        {"Tom & Jerry", "Tom &amp; Jerry"},
        {"&lt;", "&amp;lt;"},
        {"<<>>", "&lt;&lt;&gt;&gt;"},
        {"\"quotes\" 'and' Grüße\ttab", "\"quotes\" 'and' Grüße\ttab"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plistDict::BracketsToCode(QString::fromUtf8(c.plain)), QString::fromUtf8(c.coded));
        EXPECT_EQ(plistDict::CodeToBrackets(QString::fromUtf8(c.coded)), QString::fromUtf8(c.plain));
    }
    // These hold for decoding only. The text is decoded once, so "&amp;lt;" ends as "&lt;" and not
    // as "<". A reference that names no usable character stays as written: zero, a lone surrogate
    // (xD800), a number past the last code point (1114112 is 0x10FFFF + 1), or one without its
    // semicolon.
    struct Decode {
        const char* in;
        const char* out;
    } decodes[] = {
        {"&quot;&apos;&#65;&#x42;&#X43;", "\"'ABC"},
        {"&#8364; &#x1F600;", "€ 😀"},
        {"a & b", "a & b"},
        {"&unknown; &#; &#x; &#0; &#xD800; &#1114112; &lt", "&unknown; &#; &#x; &#0; &#xD800; &#1114112; &lt"},
        {"&amp;lt;", "&lt;"},
        {"&&lt;;", "&<;"},
    };
    for (const auto& d : decodes)
        EXPECT_EQ(plistDict::CodeToBrackets(QString::fromUtf8(d.in)), QString::fromUtf8(d.out)) << d.in;
}

TEST_F(Node, DebugShowsTheMessageLaterWithoutANestedLoop)
{
    QStringList shown;
    // The replacement collects the messages instead of opening a box; TearDown removes it.
    rb::outside().noticeBox = [&](const QString& m) { shown << m; };
    doc->debug = true;
    root->SetInteger("Port", 1);
    root->SetString("Port", "x");
    EXPECT_TRUE(shown.isEmpty()); // not inside the node operation
    EXPECT_EQ(root->values.value("Port"), "1");
    EXPECT_EVENTUALLY(shown == QStringList{"Type Mismatch: Port is a integer"}, 5000);
    EXPECT_EQ(shown, QStringList{"Type Mismatch: Port is a integer"});

    // A clearing report and a document without debug show nothing.
    shown.clear();
    // The text is stored even when the flag is lowered, but only a raised error is shown.
    root->SetError(false, "cleared");
    EXPECT_FALSE(doc->error);
    EXPECT_EQ(doc->errorMessage, "cleared");
    doc->debug = false;
    root->SetString("Port", "x");
    // Messages are shown later, from the event loop. Without this call the list would be empty
    // even if a message were still waiting.
    QCoreApplication::processEvents();
    EXPECT_TRUE(shown.isEmpty());
}

TEST_F(Node, TheDebugBoxShowsKeysFromTheFileAsPlainText)
{
    // A message box needs a QApplication; under a plain QGuiApplication there are no widgets to
    // look for.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        GTEST_SKIP() << "no widgets";
    doc->debug = true;
    root->SetInteger("<b>Port</b><img src=x>", 1);
    root->SetString("<b>Port</b><img src=x>", "x");
    QMessageBox* box = nullptr;
    // No call hands the box back, so it is looked for among the top-level windows.
    auto findBox = [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible())
                box = b;
        return box != nullptr;
    };
    EXPECT_EVENTUALLY(findBox(), 5000);
    // The wait above doesn't leave the test when it runs out, and box would then be null in the
    // lines below.
    ASSERT_TRUE(box);
    // The format has to be checked by itself, since text() returns the same string in either case.
    // With automatic detection Qt could take this key for rich text and render its tags.
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->text(), "Type Mismatch: <b>Port</b><img src=x> is a integer");
    box->close();
}

TEST_F(Node, NodesHeldAfterTheirDocumentRecordNothing)
{
    auto box = root->child("Box");
    doc.reset();
    EXPECT_EQ(box->RootClass(), nullptr);
    box->SetInteger("n", 1);
    box->SetString("n", "x"); // no document: dropped, no crash
    // The type check doesn't depend on a document: the string is refused and the integer stays.
    EXPECT_EQ(box->values.value("n"), "1");
}

} // namespace

namespace {

TEST(PlistDump, AppendsTheTreeWithSearchMarksToTheClipboard)
{
    // Dump adds to what the clipboard holds, so this text must still stand in front of the result.
    QGuiApplication::clipboard()->setText("before\r");
    plistDict root;
    root.SetString("Name", "a<b");
    root.types.insert("List", "array"); // a key read from a file: no search mark
    // An entry added and removed again must leave no trace in the dump, neither a key nor a child.
    root.AddArray("tmp");
    root.Remove("tmp");
    root.AddArray("Items");
    root.child("Items")->AppendString("x");
    root.child("Items")->AppendBoolean(false);
    root.child("Items")->AppendDict();
    root.child("Items")->index(2)->SetData("D", "AA==");
    // Only the text "true" counts as true, so "yes" is dumped as a false element.
    root.values.insert("B", "yes");
    root.types.insert("B", "boolean");
    root.Dump(1);
    // "List" has a type but no child, so only its key and mark lines appear. Array elements have
    // neither of these lines, but the keys of a dictionary inside the array do, one level deeper.
    const QString expected = "before\r"
                             "\t<key>Name</key>\r\t<search/>\r\t<string>a&lt;b</string>\r"
                             "\t<key>List</key>\r\t<nosearch/>\r"
                             "\t<key>Items</key>\r\t<search/>\r\t<array>\r"
                             "\t\t<string>x</string>\r\t\t<false/>\r\t\t<dict>\r"
                             "\t\t\t<key>D</key>\r\t\t\t<search/>\r\t\t\t<data>\r\t\t\tAA==\r\t\t\t</data>\r"
                             "\t\t</dict>\r\t</array>\r"
                             "\t<key>B</key>\r\t<nosearch/>\r\t<false/>\r";
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), expected.toStdString());
    // A node dumps its contents without its own enclosing tags, so the array's elements start at
    // the left margin, right after the first dump.
    root.child("Items")->Dump(0);
    EXPECT_TRUE(QGuiApplication::clipboard()->text().endsWith(
        "\t\t</dict>\r\t</array>\r\t<key>B</key>\r\t<nosearch/>\r\t<false/>\r"
        "<string>x</string>\r<false/>\r<dict>\r\t<key>D</key>\r\t<search/>\r\t<data>\r\tAA==\r\t</data>\r</dict>\r"));
    // Name, List, Items and B: dumping didn't create the child that "List" lacks.
    EXPECT_EQ(root.count(), 4);
}

} // namespace
