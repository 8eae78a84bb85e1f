// The document's value search (Find, FindNext, ClearSearch) and its debug dump to the
// clipboard, on a small tree read from a file; and the node's dump at its edges.
#include "PlistTestUtil.h"
#include "prefstore/plist.h"
#include "prefstore/plistDict.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace plisttest;

namespace {

const char* const kHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                            "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
                            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                            "<plist version=\"1.0\">\n"
                            "<dict>\n";

// Three values hold "mail": Name in the root, Email in the first account, and the second
// element of the array itself. "Port" and "Email" occur only as keys. Empty containers stand
// before and between them.
const char* const kBody = "\t<key>Empty</key>\n"
                          "\t<dict/>\n"
                          "\t<key>Name</key>\n"
                          "\t<string>mail box</string>\n"
                          "\t<key>Accounts</key>\n"
                          "\t<array>\n"
                          "\t\t<dict>\n"
                          "\t\t\t<key>Nothing</key>\n"
                          "\t\t\t<array/>\n"
                          "\t\t\t<key>Email</key>\n"
                          "\t\t\t<string>ann@mail.example</string>\n"
                          "\t\t\t<key>Port</key>\n"
                          "\t\t\t<integer>110</integer>\n"
                          "\t\t</dict>\n"
                          "\t\t<string>bob@mail.example</string>\n"
                          "\t</array>\n"
                          "\t<key>On</key>\n"
                          "\t<true/>\n"
                          "</dict>\n"
                          "</plist>\n";

class Search : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        const QString file = dir.filePath("tree.plist");
        ASSERT_TRUE(writeFile(file, QByteArray(kHeader) + kBody));
        doc = std::make_unique<plist>(file);
        ASSERT_FALSE(doc->error) << doc->errorMessage.toStdString();
        root = doc->root;
    }

    // Where the last match stands: the path of its node, or "none".
    std::string foundAt()
    {
        return doc->foundDict ? doc->foundDict->AbsolutePath().toStdString() : std::string("none");
    }

    QTemporaryDir dir;
    std::unique_ptr<plist> doc;
    std::shared_ptr<plistDict> root;
};

enum class Op { Find, FindNext, ClearRoot };

struct Step {
    Op op;
    const char* text;
    bool result;
    // The result fields afterwards.
    const char* at; // the found node's path, or "none"
    const char* key;
    const char* value;
    const char* type;
};

struct Scenario {
    const char* name;
    std::vector<Step> steps;
};

// A scenario shows as its name: in failure messages and in the test names CTest lists.
void PrintTo(const Scenario& s, std::ostream* os)
{
    *os << s.name;
}

const char* const kRoot = ":root";
const char* const kFirst = ":root:Accounts:0";
const char* const kArray = ":root:Accounts";

const std::vector<Scenario>& scenarios()
{
    static const std::vector<Scenario> all = {
        {"ThreeMatchesInWalkOrderThenFalseKeepingTheThird",
         {
             {Op::Find, "mail", true, kRoot, "Name", "mail box", "string"},
             {Op::FindNext, "mail", true, kFirst, "Email", "ann@mail.example", "string"},
             // A match inside an array: the array node and the element's key in it.
             {Op::FindNext, "mail", true, kArray, "1", "bob@mail.example", "string"},
             {Op::FindNext, "mail", false, kArray, "1", "bob@mail.example", "string"},
             {Op::FindNext, "mail", false, kArray, "1", "bob@mail.example", "string"},
         }},
        {"FindTwiceReportsTheSameFirstMatch",
         {
             {Op::Find, "example", true, kFirst, "Email", "ann@mail.example", "string"},
             {Op::Find, "example", true, kFirst, "Email", "ann@mail.example", "string"},
             {Op::FindNext, "example", true, kArray, "1", "bob@mail.example", "string"},
             {Op::Find, "example", true, kFirst, "Email", "ann@mail.example", "string"},
         }},
        {"NoMatchClearsTheResult",
         {
             {Op::Find, "mail", true, kRoot, "Name", "mail box", "string"},
             {Op::Find, "nowhere", false, "none", "", "", ""},
             {Op::FindNext, "nowhere", false, "none", "", "", ""},
         }},
        {"TextOnlyInKeysIsNotFound",
         {
             {Op::Find, "Port", false, "none", "", "", ""},
             {Op::Find, "Email", false, "none", "", "", ""},
             {Op::Find, "Accounts", false, "none", "", "", ""},
         }},
        {"EveryScalarTypeIsMatchedByItsText",
         {
             {Op::Find, "11", true, kFirst, "Port", "110", "integer"},
             {Op::Find, "true", true, kRoot, "On", "true", "boolean"},
             {Op::Find, "MAIL", false, "none", "", "", ""}, // letter case counts
             {Op::Find, "", false, "none", "", "", ""},     // the empty text matches nothing
         }},
        {"FindNextWithAnotherTextStartsOver",
         {
             {Op::Find, "mail", true, kRoot, "Name", "mail box", "string"},
             {Op::FindNext, "mail", true, kFirst, "Email", "ann@mail.example", "string"},
             {Op::FindNext, "example", true, kFirst, "Email", "ann@mail.example", "string"},
             {Op::FindNext, "example", true, kArray, "1", "bob@mail.example", "string"},
             // A new text without a match keeps the old match in the fields.
             {Op::FindNext, "nowhere", false, kArray, "1", "bob@mail.example", "string"},
             // Back to a text: every mark was cleared, so it starts over.
             {Op::FindNext, "mail", true, kRoot, "Name", "mail box", "string"},
         }},
        {"FindNextWithoutFindStartsASearch",
         {
             {Op::FindNext, "mail", true, kRoot, "Name", "mail box", "string"},
             {Op::FindNext, "mail", true, kFirst, "Email", "ann@mail.example", "string"},
         }},
        {"ClearingTheRootStartsOverWithoutTouchingTheResult",
         {
             {Op::Find, "mail", true, kRoot, "Name", "mail box", "string"},
             {Op::FindNext, "mail", true, kFirst, "Email", "ann@mail.example", "string"},
             {Op::FindNext, "mail", true, kArray, "1", "bob@mail.example", "string"},
             {Op::FindNext, "mail", false, kArray, "1", "bob@mail.example", "string"},
             {Op::ClearRoot, "", false, kArray, "1", "bob@mail.example", "string"},
             {Op::FindNext, "mail", true, kRoot, "Name", "mail box", "string"},
         }},
    };
    return all;
}

class SearchSteps : public Search, public ::testing::WithParamInterface<Scenario> {};

TEST_P(SearchSteps, ReportEachMatchOnce)
{
    int n = 0;
    for (const Step& s : GetParam().steps) {
        ++n;
        bool result = false;
        switch (s.op) {
        case Op::Find:
            result = doc->Find(s.text);
            break;
        case Op::FindNext:
            result = doc->FindNext(s.text);
            break;
        case Op::ClearRoot:
            doc->ClearSearch(doc->root);
            break;
        }
        SCOPED_TRACE("step " + std::to_string(n) + " (" + s.text + ")");
        EXPECT_EQ(result, s.result);
        EXPECT_EQ(foundAt(), s.at);
        EXPECT_EQ(doc->foundKey.toStdString(), s.key);
        EXPECT_EQ(doc->foundValue.toStdString(), s.value);
        EXPECT_EQ(doc->foundType.toStdString(), s.type);
    }
    // The walks pass over empty containers and add nothing to them, and never mark a
    // container's own key.
    EXPECT_EQ(root->child("Empty")->count(), 0);
    EXPECT_TRUE(root->child("Empty")->searched.isEmpty());
    EXPECT_EQ(root->child("Accounts")->index(0)->child("Nothing")->count(), 0);
    EXPECT_FALSE(root->searched.contains("Empty"));
    EXPECT_FALSE(root->searched.contains("Accounts"));
    EXPECT_FALSE(root->child("Accounts")->index(0)->searched.contains("Nothing"));
    EXPECT_EQ(root->count(), 4);
}

INSTANTIATE_TEST_SUITE_P(Steps, SearchSteps, ::testing::ValuesIn(scenarios()));

TEST_F(Search, FoundNodeIsTheTreesOwnNode)
{
    ASSERT_TRUE(doc->Find("bob"));
    EXPECT_EQ(doc->foundDict, root->child("Accounts"));
    EXPECT_TRUE(doc->foundDict->isArray);
    EXPECT_EQ(doc->foundDict->GetValue(doc->foundKey), "bob@mail.example");
}

TEST_F(Search, MarksAndTheTreeAfterAWalk)
{
    // Before any search, keys read from the file carry no mark.
    EXPECT_TRUE(root->searched.isEmpty());
    ASSERT_TRUE(doc->Find("ann"));
    const auto first = root->child("Accounts")->index(0);
    EXPECT_TRUE(first->searched.value("Email"));
    EXPECT_TRUE(first->searched.contains("Port"));
    EXPECT_FALSE(first->searched.value("Port"));
    EXPECT_TRUE(root->searched.contains("Name"));
    EXPECT_FALSE(root->searched.value("Name"));
    EXPECT_TRUE(root->child("Accounts")->searched.contains("1"));

    // A key added after the search started is reported wherever it stands.
    root->SetString("Added", "ann again");
    ASSERT_TRUE(doc->FindNext("ann"));
    EXPECT_EQ(foundAt(), kRoot);
    EXPECT_EQ(doc->foundKey, "Added");
    EXPECT_FALSE(doc->FindNext("ann"));

    // ClearSearch on a subtree clears the marks there only.
    doc->ClearSearch(root->child("Accounts"));
    EXPECT_FALSE(first->searched.value("Email"));
    EXPECT_TRUE(root->searched.value("Added"));
    ASSERT_TRUE(doc->FindNext("ann"));
    EXPECT_EQ(foundAt(), kFirst);
    EXPECT_FALSE(doc->FindNext("ann"));

    // The search wrote nothing into the file's text.
    EXPECT_FALSE(writeBody(*root).contains("search"));
}

TEST_F(Search, ReadingAValueResetsTheDocumentsError)
{
    for (const char* text : {"mail", "nowhere"}) {
        doc->error = true;
        doc->errorMessage = "earlier failure";
        doc->Find(text);
        EXPECT_FALSE(doc->error) << text;
        EXPECT_TRUE(doc->errorMessage.isEmpty()) << text;
    }
}

TEST_F(Search, AnEmptyRootFindsNothing)
{
    const QString file = dir.filePath("empty.plist");
    ASSERT_TRUE(writeFile(file, QByteArray(kHeader) + "</dict>\n</plist>\n"));
    plist empty(file);
    EXPECT_FALSE(empty.Find("x"));
    EXPECT_FALSE(empty.FindNext("x"));
    empty.ClearSearch(empty.root);
    empty.ClearSearch(nullptr);
    EXPECT_EQ(empty.root->count(), 0);
    EXPECT_TRUE(empty.root->searched.isEmpty());
}

// --- The document's dump ---------------------------------------------------------------------

// The file's text with CR line ends and a mark line after each key line.
QString dumped(const char* emptyMark, const char* scalarMark)
{
    const QString e = emptyMark;
    const QString s = scalarMark;
    QString text = QString(kHeader) + "\t<key>Empty</key>\n\t" + e + "\n\t<dict/>\n"
        + "\t<key>Name</key>\n\t" + s + "\n\t<string>mail box</string>\n"
        + "\t<key>Accounts</key>\n\t" + e + "\n\t<array>\n\t\t<dict>\n"
        + "\t\t\t<key>Nothing</key>\n\t\t\t" + e + "\n\t\t\t<array/>\n"
        + "\t\t\t<key>Email</key>\n\t\t\t" + s + "\n\t\t\t<string>ann@mail.example</string>\n"
        + "\t\t\t<key>Port</key>\n\t\t\t" + s + "\n\t\t\t<integer>110</integer>\n"
        + "\t\t</dict>\n\t\t<string>bob@mail.example</string>\n\t</array>\n"
        + "\t<key>On</key>\n\t" + s + "\n\t<true/>\n</dict>\n</plist>\n";
    text.replace('\n', QChar(13));
    return text;
}

TEST_F(Search, DumpPutsTheWholeDocumentOnTheClipboardInOneStep)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText("older text");
    QSignalSpy changes(clipboard, &QClipboard::dataChanged);

    doc->Dump();
    EXPECT_EQ(clipboard->text().toStdString(), dumped("<nosearch/>", "<nosearch/>").toStdString());
    EXPECT_EQ(changes.count(), 1); // set in one step

    // After a search every scalar key carries a mark; container keys read from the file don't.
    ASSERT_TRUE(doc->Find("mail"));
    doc->Dump();
    EXPECT_EQ(clipboard->text().toStdString(), dumped("<nosearch/>", "<search/>").toStdString());
    EXPECT_TRUE(root->child("Accounts")->searched.contains("1"));

    // The dump changes nothing: the search goes on where it stood.
    ASSERT_TRUE(doc->FindNext("mail"));
    EXPECT_EQ(doc->foundKey, "Email");
}

TEST_F(Search, DumpOfADocumentWithoutHeaderLines)
{
    // An empty file holds no header line; its document has a bare root to build on.
    const QString file = dir.filePath("blank.plist");
    ASSERT_TRUE(writeFile(file, ""));
    plist bare(file);
    ASSERT_EQ(bare.errorMessage, "Not a plist file");
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText("older text");
    bare.Dump();
    EXPECT_EQ(clipboard->text().toStdString(), "</dict>\r</plist>\r");

    bare.root->SetString("K", "v");
    bare.Dump();
    EXPECT_EQ(clipboard->text().toStdString(), "\t<key>K</key>\r\t<search/>\r\t<string>v</string>\r</dict>\r</plist>\r");
}

// A tree far deeper than any file holds, built in memory (as Move and Copy take it): the search
// and the dump walk it without recursion. The dump of so deep a tree would be gigabytes of
// indentation: it stops at its limit and says so.
TEST_F(Search, AnyDepthIsSearchedAndDumped)
{
    constexpr int kLevels = 100000;
    std::shared_ptr<plistDict> node = root;
    for (int i = 0; i < kLevels; ++i)
        node = (i % 2 == 0) ? node->child("n") : (node->AddArray("a"), node->child("a"));
    node->isArray ? node->AppendString("needle in mail") : node->SetString("leaf", "needle in mail");
    const std::shared_ptr<plistDict> deepest = node;

    // The file's own three matches come first, then the deepest value.
    ASSERT_TRUE(doc->Find("mail"));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(doc->FindNext("mail")) << i;
    EXPECT_EQ(doc->foundDict, deepest);
    EXPECT_EQ(doc->foundValue, "needle in mail");
    EXPECT_FALSE(doc->FindNext("mail"));
    ASSERT_TRUE(doc->Find("needle"));
    EXPECT_EQ(doc->foundDict, deepest);
    EXPECT_EQ(deepest->searched.value(doc->foundKey), true);
    doc->ClearSearch(root);
    EXPECT_EQ(deepest->searched.value(doc->foundKey), false);
    EXPECT_TRUE(doc->FindNext("needle"));

    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText("older text");
    doc->Dump();
    const QString text = clipboard->text();
    EXPECT_TRUE(text.startsWith(QString(kHeader).replace('\n', QChar(13)))) << text.left(200).toStdString();
    EXPECT_LE(text.size(), plistDict::MaxDumpLength + 4096);
    EXPECT_TRUE(text.contains(QStringLiteral("<!-- the dump stops here: it would be longer than %1 characters -->")
                                  .arg(plistDict::MaxDumpLength)));
    EXPECT_TRUE(text.endsWith("-->\r</dict>\r</plist>\r")) << text.right(200).toStdString();
    // The node's own dump stops the same way.
    clipboard->setText("");
    root->Dump(1);
    EXPECT_LE(clipboard->text().size(), plistDict::MaxDumpLength + 200);
    EXPECT_TRUE(clipboard->text().endsWith("characters -->\r"));

    // A dump within the limit is whole: a chain of 1,000 levels.
    plistDict chain;
    plistDict* at = &chain;
    for (int i = 0; i < 1000; ++i)
        at = at->child("c").get();
    clipboard->setText("");
    chain.Dump(0);
    EXPECT_EQ(clipboard->text().count("<key>c</key>"), 1000);
    EXPECT_EQ(clipboard->text().count("</dict>"), 999);
    EXPECT_FALSE(clipboard->text().contains("<!--"));
}

// --- The node's dump at its edges ------------------------------------------------------------

TEST(NodeDump, EdgesOfTheLineLayout)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    plistDict node;
    node.SetString("a<b>", "x<y>&z");  // the key as it is, the value escaped
    node.types.insert("flag", "boolean"); // a boolean read without a value text
    node.values.insert("flag", "");
    node.AddChild("none");                // an empty dictionary
    node.types.insert("lost", "dict");    // a container key without its child
    node.types.insert("when", "date");
    node.values.insert("when", "2026-12-17T10:30:05Z");
    const auto marksBefore = node.searched.keys();

    clipboard->setText("");
    node.Dump(-1); // below 1: no indentation
    const QString once = "<key>a<b></key>\r<search/>\r<string>x&lt;y&gt;&amp;z</string>\r"
                         "<key>flag</key>\r<nosearch/>\r<false/>\r"
                         "<key>none</key>\r<search/>\r<dict/>\r"
                         "<key>lost</key>\r<nosearch/>\r"
                         "<key>when</key>\r<nosearch/>\r<date>2026-12-17T10:30:05Z</date>\r";
    EXPECT_EQ(clipboard->text().toStdString(), once.toStdString());

    // A second dump goes after the first.
    node.Dump(0);
    EXPECT_EQ(clipboard->text().toStdString(), (once + once).toStdString());

    // An array at level 2: no key or mark lines.
    plistDict list;
    list.isArray = true;
    list.AppendString("x");
    list.AppendString("y");
    clipboard->setText("");
    list.Dump(2);
    EXPECT_EQ(clipboard->text().toStdString(), "\t\t<string>x</string>\r\t\t<string>y</string>\r");

    // Nothing in the tree changed.
    EXPECT_EQ(node.searched.keys(), marksBefore);
    EXPECT_EQ(node.count(), 5);
}

} // namespace
