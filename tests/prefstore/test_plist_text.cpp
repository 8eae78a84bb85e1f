// Property-list text: the writer's exact line layout and the reader, for the program's own
// layout and for what other tools write.
#include "PlistTestUtil.h"

#include <cctype>
#include <gtest/gtest.h>
#include <ostream>

using namespace plisttest;

namespace {

// A tree with every type the program writes, nesting, and awkward texts.
std::shared_ptr<plistDict> richTree()
{
    // The entries stand in the order in which the writer test expects their lines, so an entry
    // added or moved here needs the same change in the text of WritesTheProgramsLineLayout. The
    // round-trip test also relies on element 1 of Accounts being a dictionary, as it checks that
    // child's name, parent and path.
    auto root = std::make_shared<plistDict>();
    root->name = "root";
    root->AddArray("Accounts");
    auto accounts = root->child("Accounts");
    accounts->AppendDict();
    auto a0 = accounts->index(0);
    a0->SetString("Email", "jan@example.nl");
    a0->SetInteger("Port", 995);
    a0->SetBoolean("SSL", true);
    a0->SetBoolean("Sticky", false);
    a0->SetString("Naam", "Grüße — <Jan> & \"Piet\"");
    a0->SetString("Empty", "");
    // A line break inside a value is held as a carriage return. The writer puts it out unchanged,
    // and the reader gives back a carriage return for a line end within a string, so this text
    // survives the round trip, its last break included.
    a0->SetString("Lines", "first line\rsecond line\r");
    accounts->AppendDict();
    accounts->index(1)->SetInteger("Port", -1);
    accounts->AppendString("loose <string>");
    accounts->AppendInteger(0);
    accounts->AppendDouble(0.1);
    accounts->AppendArray();
    accounts->AppendDict();
    root->AddArray("Alerts");
    root->AddChild("Nested");
    auto nested = root->child("Nested");
    // Nothing has added Deeper before this line: child() makes the missing dictionary. The value
    // comes out as -2.5e-07, with an exponent of two digits.
    nested->child("Deeper")->SetReal("Ratio", -2.5e-7);
    nested->SetData("Blob", "AAFiaW5hcnn/");
    // The date goes straight into the two maps that make up an entry: the text under its key in
    // values, and the element name under the same key in types.
    nested->values.insert("When", "2026-12-17T10:30:05Z");
    nested->types.insert("When", "date");
    root->SetString("Key <with> & marks", "v");
    return root;
}

TEST(PlistWriter, WritesTheProgramsLineLayout)
{
    auto root = richTree();
    // The text begins one tab in and has no closing tag for the root, because writeBody gives only
    // the root's entries. Each level adds one tab. Empty containers shrink to one self-closing
    // tag, while an empty string keeps its pair of tags. Ampersands and angle brackets are
    // escaped; quotes and letters outside ASCII go out as they are. Data stands on a line of its
    // own, at the depth of its tags.
    const QByteArray expected = "\t<key>Accounts</key>\n"
                                "\t<array>\n"
                                "\t\t<dict>\n"
                                "\t\t\t<key>Email</key>\n"
                                "\t\t\t<string>jan@example.nl</string>\n"
                                "\t\t\t<key>Port</key>\n"
                                "\t\t\t<integer>995</integer>\n"
                                "\t\t\t<key>SSL</key>\n"
                                "\t\t\t<true/>\n"
                                "\t\t\t<key>Sticky</key>\n"
                                "\t\t\t<false/>\n"
                                "\t\t\t<key>Naam</key>\n"
                                "\t\t\t<string>Grüße — &lt;Jan&gt; &amp; \"Piet\"</string>\n"
                                "\t\t\t<key>Empty</key>\n"
                                "\t\t\t<string></string>\n"
                                "\t\t\t<key>Lines</key>\n"
                                "\t\t\t<string>first line\rsecond line\r</string>\n"
                                "\t\t</dict>\n"
                                "\t\t<dict>\n"
                                "\t\t\t<key>Port</key>\n"
                                "\t\t\t<integer>-1</integer>\n"
                                "\t\t</dict>\n"
                                "\t\t<string>loose &lt;string&gt;</string>\n"
                                "\t\t<integer>0</integer>\n"
                                "\t\t<real>0.1</real>\n"
                                "\t\t<array/>\n"
                                "\t\t<dict/>\n"
                                "\t</array>\n"
                                "\t<key>Alerts</key>\n"
                                "\t<array/>\n"
                                "\t<key>Nested</key>\n"
                                "\t<dict>\n"
                                "\t\t<key>Deeper</key>\n"
                                "\t\t<dict>\n"
                                "\t\t\t<key>Ratio</key>\n"
                                "\t\t\t<real>-2.5e-07</real>\n"
                                "\t\t</dict>\n"
                                "\t\t<key>Blob</key>\n"
                                "\t\t<data>\n"
                                "\t\tAAFiaW5hcnn/\n"
                                "\t\t</data>\n"
                                "\t\t<key>When</key>\n"
                                "\t\t<date>2026-12-17T10:30:05Z</date>\n"
                                "\t</dict>\n"
                                "\t<key>Key &lt;with&gt; &amp; marks</key>\n"
                                "\t<string>v</string>\n";
    EXPECT_EQ(writeBody(*root).toStdString(), expected.toStdString());
}

TEST(PlistWriter, OddEntries)
{
    // Filling the maps by hand allows entries whose two halves do not match. The output shows that
    // types leads: b, pending, d and lost appear in the order in which they were put into types,
    // and pending is written as an empty string though values has no entry for it.
    plistDict root;
    root.values.insert("b", "yes"); // a boolean with another text is written as false
    root.types.insert("b", "boolean");
    root.types.insert("pending", "string"); // a type without a value
    root.values.insert("d", "1.5");
    // The type text itself becomes the tag, so double stays double here, while AppendDouble in
    // richTree leads to a real.
    root.types.insert("d", "double");
    root.types.insert("lost", "dict"); // a container key without its child
    EXPECT_EQ(writeBody(root), "\t<key>b</key>\n\t<false/>\n\t<key>pending</key>\n\t<string></string>\n"
                               "\t<key>d</key>\n\t<double>1.5</double>\n\t<key>lost</key>\n");
    plistDict empty;
    EXPECT_EQ(writeBody(empty), "");
}

TEST(PlistReader, ReadsBackWhatTheWriterWrote)
{
    auto root = richTree();
    // The reader takes the text after the root's opening line up to its closing tag, which
    // writeBody leaves out, so the tail is added by hand.
    const QByteArray body = writeBody(*root) + "</dict>\n</plist>\n";
    auto back = readBody(body);
    EXPECT_EQ(typed(*back), typed(*root));
    // Children keep their bindings.
    auto accounts = back->child("Accounts");
    ASSERT_NE(accounts, nullptr);
    EXPECT_TRUE(accounts->isArray);
    EXPECT_EQ(accounts->index(1)->name, "1");
    EXPECT_EQ(accounts->index(1)->parent, accounts.get());
    EXPECT_EQ(accounts->index(1)->AbsolutePath(), ":root:Accounts:1");
    // And the text is written again byte for byte.
    EXPECT_EQ(writeBody(*back), writeBody(*root));
}

struct ReadCase {
    const char* name;
    const char* body;     // the text after the root's "<dict>" line
    const char* expected; // typed JSON of the root, compact
};

// A case shows as its name, with "_" for every character other than a letter or digit: in
// failure messages and in the test names that CTest lists, which so stay the same from run to
// run (the default printer would show the bytes of the pointers).
void PrintTo(const ReadCase& c, std::ostream* os)
{
    // The cast keeps isalnum() within its allowed range, as a plain char may be negative for bytes
    // above 127. The name "data over indented lines" becomes data_over_indented_lines.
    for (const char* p = c.name; *p; ++p)
        *os << (std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
}

class PlistReaderCases : public ::testing::TestWithParam<ReadCase> {};

TEST_P(PlistReaderCases, Reads)
{
    const auto& c = GetParam();
    auto root = readBody(QByteArray(c.body));
    // Compact output has no blanks, and a QJsonObject writes its keys in sorted order. That is why
    // the macros below put items before t, and t before v.
    const QByteArray got = QJsonDocument(typed(*root)).toJson(QJsonDocument::Compact);
    EXPECT_EQ(got.toStdString(), std::string(c.expected)) << c.name;
}

// One dictionary entry: S("a", "string", "x") gives ["a",{"t":"string","v":"x"}]. The pieces join
// as adjacent literals, so every argument must be a string literal, already escaped for JSON: a
// carriage return is passed as "\\r".
#define S(k, t, v) "[\"" k "\",{\"t\":\"" t "\",\"v\":\"" v "\"}]"
// Entries are a list of pairs, not the members of a JSON object, so their order is compared too.
// The caller puts the commas between them; D("") is an empty dictionary.
#define D(items) "{\"items\":[" items "],\"t\":\"dict\"}"
#define A(items) "{\"items\":[" items "],\"t\":\"array\"}"
#define E(t, v) "{\"t\":\"" t "\",\"v\":\"" v "\"}"

// The expected texts fix the reader's rules. A line end inside a string becomes a carriage return
// and the next line loses its leading tabs, so "one", a line end and two tabs before "two" give
// one\rtwo; data lines are joined with nothing between. A value that is never closed keeps its
// type but has no v, and reading goes on at the next key or closing line. Inside an array a key is
// passed over and its value becomes an element.
INSTANTIATE_TEST_SUITE_P(
    Forms, PlistReaderCases,
    ::testing::Values(
        ReadCase{"empty string on one line", "\t<key>a</key>\n\t<string></string>\n</dict>\n", D(S("a", "string", ""))},
        ReadCase{"empty string over two lines", "\t<key>a</key>\n\t<string>\n\t</string>\n</dict>\n",
                 D(S("a", "string", "\\r"))},
        ReadCase{"string over two lines", "<key>a</key>\n<string>one\n\t\ttwo</string>\n</dict>\n",
                 D(S("a", "string", "one\\rtwo"))},
        ReadCase{"closing tag on its own line", "<key>a</key>\n<string>one\ntwo\n</string>\n</dict>\n",
                 D(S("a", "string", "one\\rtwo\\r"))},
        ReadCase{"data over indented lines", "\t<key>d</key>\n\t<data>\n\tAAFi\n\taW5h\n\t</data>\n</dict>\n",
                 D(S("d", "data", "AAFiaW5h"))},
        ReadCase{"booleans", "<key>t</key>\n<true/>\n<key>f</key>\n<false/>\n</dict>\n",
                 D(S("t", "boolean", "true") "," S("f", "boolean", "false"))},
        ReadCase{"empty containers", "<key>d</key>\n<dict/>\n<key>a</key>\n<array/>\n<key>x</key>\n<integer>1</integer>\n</dict>\n",
                 D("[\"d\"," D("") "],[\"a\"," A("") "]," S("x", "integer", "1"))},
        ReadCase{"entities", "<key>a&amp;b</key>\n<string>&lt;&gt;&amp;&quot;&apos;&#65; &amp;lt; & bare</string>\n</dict>\n",
                 D(S("a&b", "string", "<>&\\\"'A &lt; & bare"))},
        ReadCase{"self-closing scalar takes nothing after it",
                 "<key>a</key>\n<string/>\n<key>b</key>\n<integer/>\n<key>c</key>\n<string>x</string>\n</dict>\n",
                 D(S("a", "string", "") "," S("b", "integer", "") "," S("c", "string", "x"))},
        ReadCase{"compact elements on one line",
                 "<key>a</key><array><string>x</string><dict><key>k</key><true/></dict><array></array></array><key>b</key><string>y</string></dict>\n",
                 D("[\"a\"," A(E("string", "x") "," D(S("k", "boolean", "true")) "," A("")) "]," S("b", "string", "y"))},
        ReadCase{"comments and blank lines", "<!-- one -->\n<key>a</key>\n<array>\n\n<!-- two\nlines <string>no</string>\n-->\n"
                                             "<string>0</string>\n\n<string>1</string> <!-- three -->\n</array>\n</dict>\n",
                 D("[\"a\"," A(E("string", "0") "," E("string", "1")) "]")},
        ReadCase{"attributes and blanks", "  <key>a</key>\n  <string xml:space=\"preserve\">x y </string>\n</dict>\n",
                 D(S("a", "string", "x y "))},
        ReadCase{"key inside an array line", "<key>A</key>\n<array>\n<key>Email</key><string>e</string>\n<key>x</key>\n<string>n</string>\n</array>\n</dict>\n",
                 D("[\"A\"," A(E("string", "e") "," E("string", "n")) "]")},
        ReadCase{"key inside an array line ends with its line after a nested container",
                 "<key>A</key>\n<array>\n<key>x</key><dict><key>k</key><true/></dict>\n<string>next</string>\n"
                 "<key>y</key><array>\n<integer>1</integer>\n</array>\n<string>last</string>\n</array>\n</dict>\n",
                 D("[\"A\"," A(D(S("k", "boolean", "true")) "," E("string", "next") "," A(E("integer", "1")) ","
                               E("string", "last")) "]")},
        ReadCase{"CR LF and CR line ends", "<key>a</key>\r\n<string>x</string>\r<key>b</key>\r<true/>\r\n</dict>",
                 D(S("a", "string", "x") "," S("b", "boolean", "true"))},
        ReadCase{"unknown element names stay", "<key>a</key>\n<double>1.5</double>\n<key>b</key>\n<uid>3</uid>\n</dict>\n",
                 D(S("a", "double", "1.5") "," S("b", "uid", "3"))},
        ReadCase{"ends inside a dictionary", "<key>a</key>\n<string>x</string>\n<key>b</key>\n<dict>\n<key>c</key>\n<string>y",
                 D(S("a", "string", "x") ",[\"b\"," D("[\"c\",{\"t\":\"string\"}]") "]")},
        ReadCase{"an unclosed value ends at the next key line",
                 "<key>a</key>\n<string>abc\n<key>b</key>\n<string>x</string>\n</dict>\n",
                 D("[\"a\",{\"t\":\"string\"}]," S("b", "string", "x"))},
        ReadCase{"an unclosed value ends at the closing line",
                 "<key>n</key>\n<dict>\n<key>a</key>\n<string>abc\n</dict>\n<key>b</key>\n<true/>\n</dict>\n",
                 D("[\"n\"," D("[\"a\",{\"t\":\"string\"}]") "]," S("b", "boolean", "true"))},
        ReadCase{"element without a key goes under the key before", "<string>first</string>\n</dict>\n", D(S("", "string", "first"))},
        ReadCase{"a key twice: the last entry wins", "<key>a</key>\n<dict>\n<key>x</key>\n<true/>\n</dict>\n<key>a</key>\n<string>s</string>\n</dict>\n",
                 D(S("a", "string", "s"))},
        ReadCase{"stray closing tags are passed over", "<key>a</key>\n</array>\n</string>\n<string>x</string>\n</dict>\n",
                 D(S("a", "string", "x"))},
        ReadCase{"text after the root is not read", "<key>a</key>\n<true/>\n</dict>\n<key>b</key>\n<true/>\n",
                 D(S("a", "boolean", "true"))}));

TEST(PlistReader, DepthIsLimited)
{
    QByteArray body = "<key>deep</key>\n";
    // Four times the limit, so that most of the arrays lie beyond it. The reader must still match
    // their closing tags: if it lost count, the key after them would not land in the root.
    const int levels = plistDict::MaxReadDepth * 4;
    for (int i = 0; i < levels; ++i)
        body += "<array>\n";
    body += "<string>bottom</string>\n";
    for (int i = 0; i < levels; ++i)
        body += "</array>\n";
    body += "<key>after</key>\n<string>still read</string>\n</dict>\n";
    auto root = readBody(body);
    EXPECT_EQ(root->GetString("after"), "still read");
    int depth = 0;
    // Follows first elements down and counts the nodes that hold something; the null test comes
    // first because n is dereferenced right after.
    for (auto n = root->child("deep"); n && n->count() > 0; n = n->index(0))
        ++depth;
    EXPECT_LT(depth, plistDict::MaxReadDepth);
    // A lower bound too, since a reader that dropped all nesting would also pass the upper one.
    EXPECT_GT(depth, 10);
}

TEST(PlistReader, StripAllDropsLeadingControlCharacters)
{
    struct Probe : plistDict {
        using plistDict::StripAll;
    } p;
    EXPECT_EQ(p.StripAll(""), "");
    // Stripping ends at the first character that is not a control character: the two tabs and the
    // byte 1 go, the blank before the bracket stays, and so does the tab at the end.
    EXPECT_EQ(p.StripAll("\t\t\x01 <a>\t"), " <a>\t");
    EXPECT_EQ(p.StripAll("\t\r\n"), "");
}

} // namespace
