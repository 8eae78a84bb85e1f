// Moving, copying and renaming entries of the property-list node: types and texts carried
// unchanged, dictionaries merged, arrays copied deep, sources removed only when all arrived,
// copies into a container's own subtree refused, digit keys of a dictionary handled by name.
#include "PlistTestUtil.h"
#include "prefstore/plist.h"
#include "prefstore/plistDict.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace plisttest;

namespace {

// A tree written as property-list text, below the root's opening line.
const char* kTree = R"(	<key>Accounts</key>
	<array>
		<dict>
			<key>Email</key>
			<string>jan@example.nl</string>
			<key>Port</key>
			<integer>110</integer>
			<key>SSL</key>
			<false/>
			<key>SoundFile</key>
			<string>/home/jan/ping.wav</string>
		</dict>
		<dict>
			<key>Email</key>
			<string>piet@example.nl</string>
		</dict>
	</array>
	<key>Alerts</key>
	<array>
		<dict>
			<key>Email</key>
			<string>baas@example.nl</string>
		</dict>
		<dict>
			<key>Email</key>
			<string>mam@example.nl</string>
		</dict>
	</array>
	<key>Big</key>
	<integer>9007199254740993</integer>
	<key>Foreign</key>
	<date>2008-03-05T09:04:07.5+02:00</date>
	<key>Odd</key>
	<weird>kept as it is</weird>
	<key>Blob</key>
	<data>
	AAEC
	</data>
	<key>Ratio</key>
	<real>0.1</real>
	<key>2</key>
	<string>two</string>
	<key>Grid</key>
	<array>
		<array>
			<integer>1</integer>
			<array>
				<string>deep</string>
			</array>
		</array>
		<dict/>
		<string>x</string>
	</array>
	<key>Box</key>
	<dict>
		<key>Inner</key>
		<dict>
			<key>Leaf</key>
			<string>leaf</string>
		</dict>
		<key>List</key>
		<array>
			<string>a</string>
		</array>
	</dict>
	<key>Empty</key>
	<dict/>
</dict>
)";

std::string json(const plistDict& node)
{
    return QJsonDocument(typed(node)).toJson(QJsonDocument::Compact).toStdString();
}

class MoveCopy : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        const QString file = dir.filePath("tree.plist");
        ASSERT_TRUE(writeFile(file, QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n")
                                        + kTree + "</plist>\n"));
        doc = std::make_unique<plist>(file);
        ASSERT_FALSE(doc->error) << doc->errorMessage.toStdString();
        root = doc->root.get();
        ASSERT_EQ(root->GetType("Odd"), "weird");
        ASSERT_EQ(root->child("Grid")->count(), 3);
    }
    QString recorded() const { return doc->error ? doc->errorMessage : QString(); }
    plistDict* node(const QString& path)
    {
        plistDict* n = root;
        for (const QString& part : path.split('/', Qt::SkipEmptyParts))
            n = n->child(part).get();
        return n;
    }

    QTemporaryDir dir;
    std::unique_ptr<plist> doc;
    plistDict* root = nullptr;
};

TEST_F(MoveCopy, ScalarsKeepTypeAndTextExactly)
{
    auto* target = node("Target");
    struct Case {
        const char* key;
        const char* type;
        const char* text;
    } cases[] = {
        {"Big", "integer", "9007199254740993"},
        {"Foreign", "date", "2008-03-05T09:04:07.5+02:00"},
        {"Odd", "weird", "kept as it is"},
        {"Blob", "data", "AAEC"},
        {"Ratio", "real", "0.1"},
        {"2", "string", "two"}, // a digit key of a dictionary, removed by its name
    };
    for (const auto& c : cases) {
        root->Copy(c.key, target);
        EXPECT_EQ(recorded(), "") << c.key;
        EXPECT_EQ(target->GetType(c.key), c.type) << c.key;
        EXPECT_EQ(target->values.value(c.key), c.text) << c.key;
        EXPECT_TRUE(root->Exists(c.key)) << "Copy leaves the source: " << c.key;

        root->Move(c.key, node("Moved"));
        EXPECT_EQ(node("Moved")->values.value(c.key), c.text) << c.key;
        EXPECT_FALSE(root->Exists(c.key)) << "Move removes the source: " << c.key;
        EXPECT_EQ(recorded(), "") << c.key;
    }
    // Appended to an array, the name goes; the type and text stay.
    auto* accounts0 = node("Accounts/0");
    root->child("Grid")->AppendInteger(0); // key "3"
    accounts0->Move("Port", node("Grid"));
    EXPECT_FALSE(accounts0->Exists("Port"));
    EXPECT_EQ(node("Grid")->GetType("4"), "integer");
    EXPECT_EQ(node("Grid")->values.value("4"), "110");
    EXPECT_EQ(node("Grid")->indexOf, 4);
}

TEST_F(MoveCopy, RefusalsLeaveTheSource)
{
    auto* account = node("Accounts/0");
    const std::string before = json(*root);
    struct Case {
        std::function<void()> act;
        const char* message;
    } cases[] = {
        {[&] { root->Move("Big", nullptr); }, "Destination is nil"},
        {[&] { root->Copy("Nothing", account); }, "Source does not exist."},
        {[&] { account->Rename("Port", "SSL"); }, "Key SSL already exists."},
        {[&] { account->Rename("Port", "Port"); }, "Key Port already exists."},
        {[&] { account->Move("Port", account); }, ""}, // to itself: nothing to do
        // Into its own subtree: the copy would grow while it is read.
        {[&] { root->Copy("Box", node("Box")); }, "Cannot copy Box into itself"},
        {[&] { root->Move("Box", node("Box/Inner")); }, "Cannot copy Box into itself"},
        {[&] { root->Move("Grid", root->child("Grid")->index(0).get()); }, "Cannot copy Grid into itself"},
        {[&] { root->Move("Accounts", account); }, "Cannot copy Accounts into itself"},
    };
    for (const auto& c : cases) {
        c.act();
        EXPECT_EQ(recorded(), c.message);
        EXPECT_EQ(json(*root), before) << c.message;
    }
}

TEST_F(MoveCopy, ClashesAtTheDestinationKeepTheSource)
{
    auto* account = node("Accounts/0");
    auto* other = node("Other");
    other->SetString("Port", "not a number");
    account->Move("Port", other);
    EXPECT_EQ(recorded(), "Type Mismatch: Port is a string");
    EXPECT_TRUE(account->Exists("Port"));
    EXPECT_EQ(other->values.value("Port"), "not a number");

    // A dictionary to a name the destination holds as a scalar, or as an array.
    other->SetString("Box", "scalar");
    root->Move("Box", other);
    EXPECT_EQ(recorded(), "Type Mismatch: Box is a string");
    EXPECT_TRUE(root->Exists("Box"));
    other->AddArray("Inner");
    node("Box")->Move("Inner", other);
    EXPECT_EQ(recorded(), "Type Mismatch: Inner is a array");
    EXPECT_TRUE(node("Box")->Exists("Inner"));
    EXPECT_EQ(other->child("Inner")->count(), 0);
}

TEST_F(MoveCopy, DictionariesMergeAndMoveOnlyWhenAllArrived)
{
    // The first account into the Alerts array: a new third element.
    root->child("Accounts")->Copy("0", node("Alerts"));
    EXPECT_EQ(node("Alerts")->count(), 3);
    EXPECT_EQ(json(*node("Alerts/2")), json(*node("Accounts/0")));
    EXPECT_EQ(node("Accounts")->count(), 2);

    // Merging into a dictionary already there: new keys added, same types take the source's
    // value, a clash keeps the destination's value, and then the source stays on a Move.
    auto* dest = node("Dest");
    auto* mine = dest->child("Box").get();
    mine->SetString("Own", "own");
    mine->child("Inner")->SetString("Leaf", "old leaf");
    mine->SetInteger("List", 5);
    root->Move("Box", dest);
    EXPECT_EQ(recorded(), "Type Mismatch: List is a integer");
    EXPECT_TRUE(root->Exists("Box")) << "not everything arrived";
    EXPECT_EQ(mine->GetString("Own"), "own");
    EXPECT_EQ(mine->child("Inner")->GetString("Leaf"), "leaf");
    EXPECT_EQ(mine->values.value("List"), "5");

    // Without the clash it moves, arrays inside included.
    mine->Remove("List");
    root->Move("Box", dest);
    EXPECT_FALSE(root->Exists("Box"));
    EXPECT_EQ(mine->child("List")->GetString("0"), "a");
    EXPECT_EQ(mine->GetString("Own"), "own");

    // An empty dictionary to a new name: an empty dictionary, no error.
    root->Copy("Empty", dest);
    EXPECT_EQ(recorded(), "");
    EXPECT_EQ(dest->GetType("Empty"), "dict");
    EXPECT_EQ(dest->child("Empty")->count(), 0);
}

TEST_F(MoveCopy, ArraysAreCopiedDeep)
{
    const std::string grid = json(*node("Grid"));
    root->Move("Grid", node("Keep"));
    EXPECT_FALSE(root->Exists("Grid"));
    EXPECT_EQ(json(*node("Keep/Grid")), grid);
    EXPECT_EQ(node("Keep/Grid")->index(0)->index(1)->GetString("0"), "deep");

    // Into an array already there, the elements are appended.
    auto* keep = node("Keep");
    keep->child("Grid")->RootClass(); // still bound
    node("More")->AddArray("Grid");
    node("More")->child("Grid")->AppendString("first");
    keep->Copy("Grid", node("More"));
    EXPECT_EQ(node("More")->child("Grid")->count(), 4);
    EXPECT_EQ(node("More")->child("Grid")->GetString("0"), "first");
    EXPECT_EQ(node("More")->child("Grid")->GetString("3"), "x");
    EXPECT_EQ(node("More")->child("Grid")->index(1)->index(1)->GetString("0"), "deep");

    // The saved file reads back the same.
    doc->Save();
    ASSERT_FALSE(doc->error) << doc->errorMessage.toStdString();
    plist again(doc->SavePath());
    EXPECT_EQ(json(*again.root), json(*root));
}

TEST_F(MoveCopy, RenamesAndMovesInsideOneNode)
{
    auto* account = node("Accounts/0");
    account->Rename("SoundFile", "Sound");
    EXPECT_FALSE(account->Exists("SoundFile"));
    EXPECT_EQ(account->GetString("Sound"), "/home/jan/ping.wav");

    // Digit keys of a dictionary: renamed and moved by name, never as positions.
    root->SetString("3", "three");
    root->Rename("3", "4");
    EXPECT_FALSE(root->Exists("3"));
    EXPECT_EQ(root->GetString("4"), "three");
    root->Rename("2", "3");
    EXPECT_FALSE(root->Exists("2"));
    EXPECT_EQ(root->GetString("3"), "two");

    // In an array, the moved or renamed element goes to the end and the rest move up.
    auto* grid = node("Grid");
    const std::string first = json(*grid->index(0));
    grid->Move("0", grid);
    EXPECT_EQ(grid->count(), 3);
    EXPECT_EQ(grid->GetType("0"), "dict");
    EXPECT_EQ(grid->GetString("1"), "x");
    EXPECT_EQ(json(*grid->index(2)), first);
    grid->Rename("1", "whatever");
    EXPECT_EQ(grid->GetString("2"), "x");
    EXPECT_EQ(grid->GetType("1"), "array");

    // The source's cursor is left where it was.
    root->MoveFirst();
    root->MoveNext();
    root->Copy("Box", node("Elsewhere"));
    EXPECT_EQ(root->currentIndex, 1);
    EXPECT_FALSE(root->eof);
}

// A tree from property-list text, for the small cases below.
std::unique_ptr<plist> documentOf(const QTemporaryDir& dir, const char* name, const QByteArray& body)
{
    const QString file = dir.filePath(name);
    writeFile(file, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + body
                        + "</dict>\n</plist>\n");
    return std::make_unique<plist>(file);
}

TEST_F(MoveCopy, AMergeThatWouldWriteIntoTheSourceIsRefused)
{
    // root.A = {x:1, A:{y:2, A:{z:3}}}: moving the inner A into the root merges it into the outer
    // A, whose key A is the source itself; the merge would write into what it reads.
    const QByteArray nested = "<key>A</key><dict><key>x</key><integer>1</integer><key>A</key><dict>"
                              "<key>y</key><integer>2</integer><key>A</key><dict><key>z</key><integer>3</integer>"
                              "</dict></dict></dict>\n";
    for (const bool move : {true, false}) {
        auto nestedDoc = documentOf(dir, "nested.plist", nested);
        plistDict* top = nestedDoc->root.get();
        const std::string before = json(*top);
        auto* outer = top->child("A").get();
        if (move)
            outer->Move("A", top);
        else
            outer->Copy("A", top);
        EXPECT_EQ(nestedDoc->errorMessage, "Cannot copy A into itself") << move;
        EXPECT_TRUE(nestedDoc->error);
        EXPECT_EQ(json(*top), before) << "nothing changes, neither source nor destination";
    }

    // Deeper: the names that lead from the target down to the source are followed inside it.
    auto deep = documentOf(dir, "deep.plist",
                           "<key>A</key><dict><key>B</key><dict><key>A</key><dict><key>B</key><dict>"
                           "<key>A</key><dict><key>k</key><string>v</string></dict></dict></dict></dict></dict>\n");
    const std::string deepBefore = json(*deep->root);
    deep->root->child("A")->child("B")->Copy("A", deep->root.get());
    EXPECT_EQ(deep->errorMessage, "Cannot copy A into itself");
    EXPECT_EQ(json(*deep->root), deepBefore);

    // A merge into an ancestor that does not lead back into the source goes ahead: the inner
    // dictionary's keys join the outer one and nothing is lost.
    auto up = documentOf(dir, "up.plist",
                         "<key>A</key><dict><key>x</key><integer>1</integer><key>A</key><dict>"
                         "<key>y</key><integer>2</integer><key>B</key><dict><key>z</key><integer>3</integer>"
                         "</dict></dict></dict>\n");
    up->root->child("A")->Move("A", up->root.get());
    EXPECT_FALSE(up->error) << up->errorMessage.toStdString();
    EXPECT_EQ(json(*up->root->child("A")),
              R"({"items":[["x",{"t":"integer","v":"1"}],["y",{"t":"integer","v":"2"}],)"
              R"(["B",{"items":[["z",{"t":"integer","v":"3"}]],"t":"dict"}]],"t":"dict"})");
}

TEST_F(MoveCopy, AClashDeepInsideStaysRecordedAndKeepsTheSource)
{
    // The clash comes first; later keys arrive and clear the document's error on their way.
    auto source = documentOf(dir, "source.plist",
                             "<key>Box</key><dict><key>Inner</key><dict><key>Leaf</key><string>leaf</string>"
                             "<key>Other</key><string>o</string></dict><key>Z</key><string>z</string></dict>\n");
    auto* dest = node("Dest");
    dest->child("Box")->child("Inner")->SetInteger("Leaf", 5);
    const std::string sourceBefore = json(*source->root);

    source->root->Move("Box", dest);
    EXPECT_EQ(recorded(), "Type Mismatch: Leaf is a integer") << "in the destination's document";
    EXPECT_EQ(source->error ? source->errorMessage : QString(), "Type Mismatch: Leaf is a integer")
        << "and in the source's, whose entry stays";
    EXPECT_EQ(json(*source->root), sourceBefore);
    // What could arrive did (a merge keeps the destination's value on a clash).
    EXPECT_EQ(dest->child("Box")->child("Inner")->values.value("Leaf"), "5");
    EXPECT_EQ(dest->child("Box")->child("Inner")->GetString("Other"), "o");
    EXPECT_EQ(dest->child("Box")->GetString("Z"), "z");

    // Within one document the message is recorded once, and stays.
    node("Here/Mine/Inner")->SetInteger("Leaf", 1);
    auto* mine = node("Mine");
    mine->child("Inner")->SetString("Leaf", "text");
    mine->child("Inner")->SetString("Later", "y");
    mine->SetString("After", "z");
    root->Move("Mine", node("Here"));
    EXPECT_EQ(recorded(), "Type Mismatch: Leaf is a integer");
    EXPECT_TRUE(root->Exists("Mine"));
    EXPECT_EQ(node("Here/Mine/Inner")->values.value("Leaf"), "1");
    EXPECT_EQ(node("Here/Mine/Inner")->values.value("Later"), "y");
    EXPECT_EQ(node("Here/Mine")->values.value("After"), "z");
}

// Follows the key "c" down from a node; the number of levels and the value at the bottom.
std::pair<int, QString> chain(plistDict* n)
{
    int levels = 0;
    while (n->GetType("c") == "dict") {
        n = n->child("c").get();
        ++levels;
    }
    return {levels, n->values.value("leaf")};
}

TEST_F(MoveCopy, AHundredThousandLevelsCopyMoveAndGo)
{
    // Made with child(), not read from a file: far deeper than the reader takes. Copy and Move
    // walk it without recursion (before, 22,000 levels overflowed the stack, and the time grew
    // with the square of the depth), and the tree is freed without recursion too.
    constexpr int kLevels = 100000;
    plistDict* n = node("Chain");
    for (int i = 0; i < kLevels; ++i)
        n = n->child("c").get();
    n->SetString("leaf", "bottom");
    ASSERT_EQ(chain(node("Chain")), std::make_pair(kLevels, QString("bottom")));

    root->Copy("Chain", node("Copied"));
    EXPECT_EQ(recorded(), "");
    EXPECT_EQ(chain(node("Copied/Chain")), std::make_pair(kLevels, QString("bottom")));
    EXPECT_EQ(chain(node("Chain")), std::make_pair(kLevels, QString("bottom")));

    // Into an ancestor of its own, by the chain's one name: refused at once.
    node("Chain/c")->Move("c", node("Chain"));
    EXPECT_EQ(recorded(), "Cannot copy c into itself");
    // Into a node at its bottom: refused.
    root->Copy("Chain", n);
    EXPECT_EQ(recorded(), "Cannot copy Chain into itself");

    root->Move("Chain", node("Moved"));
    EXPECT_EQ(recorded(), "");
    EXPECT_FALSE(root->Exists("Chain"));
    EXPECT_EQ(chain(node("Moved/Chain")), std::make_pair(kLevels, QString("bottom")));

    // A node held from outside outlives the tree's end and no longer points into it.
    std::shared_ptr<plistDict> held = node("Copied/Chain")->child("c");
    root->Remove("Copied");
    EXPECT_EQ(held->parent, nullptr);
    EXPECT_EQ(held->RootClass(), nullptr);
    EXPECT_EQ(chain(held.get()).first, kLevels - 1);
    doc.reset();
}

TEST(AbsolutePath, WalksToTheTop)
{
    // A node named "root" below the top does not end the walk.
    plistDict top;
    top.name = "root";
    top.AddChild("root");
    auto inner = top.child("root");
    inner->AddChild("x");
    EXPECT_EQ(inner->child("x")->AbsolutePath(), ":root:root:x");
    EXPECT_EQ(top.AbsolutePath(), ":root");
}

} // namespace
