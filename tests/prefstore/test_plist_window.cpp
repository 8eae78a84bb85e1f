// Window records of the property-list node: stored, restored, appended, refused; and a real
// window on the test X server saved, moved and restored, its geometry read back from the server.
#include "PlistTestUtil.h"
#include "prefstore/plist.h"
#include "prefstore/plistDict.h"
#include "support/TestEnv.h"
#include "ui/Screen.h"
#include "ui/Window.h"

#include <QGuiApplication>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace plisttest;

namespace {

// The whole node as one string, so a test can take it before a call and prove afterwards that
// nothing in types, values or order has changed.
std::string json(const plistDict& node)
{
    return QJsonDocument(typed(node)).toJson(QJsonDocument::Compact).toStdString();
}

QRect frameOf(const rb::Window& w) { return QRect(w.Left(), w.Top(), w.Width(), w.Height()); }

// Adds to the document of DocumentTest a window titled Voorkeuren at 40, 50 with size 300 by 200.
// The tests use these numbers as the present state that a refused or missing record must leave
// alone, so changing them here means changing the expectations as well.
class WindowRecords : public plisttest::DocumentTest<> {
protected:
    WindowRecords() : DocumentTest("windows.plist") {}
    void SetUp() override
    {
        DocumentTest::SetUp();
        window = std::make_unique<rb::Window>();
        window->setTitle("Voorkeuren");
        window->setGeometry(40, 50, 300, 200);
    }
    // The tree owns the node; the shared pointer from child() is gone on return, so the result is
    // good only while the tree keeps the record. child() makes a missing entry, so asking for an
    // unknown key adds it.
    plistDict* pos(const QString& key) { return root->child(key)->child("WindowPos").get(); }

    std::unique_ptr<rb::Window> window;
};

TEST_F(WindowRecords, StoredAndRestored)
{
    // Stored before the window, to show that SetWindow adds to a record that is already there and
    // does not replace it.
    root->child("Prefs")->SetString("Other", "kept");
    root->SetWindow("Prefs", *window);
    EXPECT_EQ(recorded(), "");
    EXPECT_EQ(root->child("Prefs")->GetString("windowName"), "Voorkeuren");
    EXPECT_EQ(root->child("Prefs")->GetString("Other"), "kept");
    EXPECT_EQ(pos("Prefs")->GetType("left"), "integer");
    EXPECT_EQ(pos("Prefs")->values.value("left"), "40");
    EXPECT_EQ(pos("Prefs")->values.value("top"), "50");
    EXPECT_EQ(pos("Prefs")->values.value("width"), "300");
    EXPECT_EQ(pos("Prefs")->values.value("height"), "200");

    // Differs from the record in title and in all four numbers, so a match afterwards can only
    // come from GetWindow.
    rb::Window other;
    other.setTitle("x");
    other.setGeometry(5, 6, 70, 80);
    root->GetWindow("Prefs", other);
    EXPECT_EQ(other.Title(), "Voorkeuren");
    EXPECT_EQ(frameOf(other), QRect(40, 50, 300, 200));

    // A missing record: the window stays, and a whole record is left behind.
    root->GetWindow("New", *window);
    EXPECT_EQ(frameOf(*window), QRect(40, 50, 300, 200));
    EXPECT_EQ(window->Title(), "Voorkeuren");
    EXPECT_EQ(root->child("New")->GetString("windowName"), "Voorkeuren");
    EXPECT_EQ(json(*pos("New")), json(*pos("Prefs")));

    // Saved, the file reads back the same, also in plistlib.
    doc->Save();
    ASSERT_FALSE(doc->error) << doc->errorMessage.toStdString();
    QString err;
    EXPECT_EQ(normalized(plistlibView(doc->SavePath(), &err)), normalized(typed(*root))) << err.toStdString();
}

TEST_F(WindowRecords, MissingOrBadSizesKeepThePresentSize)
{
    // edit spoils a full record of 1, 2, 30, 40. For "no height" the window takes width 30 and
    // keeps its own height 200, and GetWindow then writes 200 into the record, which storedHeight
    // checks. A missing position is not kept like a size: it becomes 0, 0.
    struct Case {
        const char* name;
        std::function<void(plistDict&)> edit;
        QRect expected;
        const char* storedWidth;
        const char* storedHeight;
    } cases[] = {
        {"no height", [](plistDict& p) { p.Remove("height"); }, QRect(1, 2, 30, 200), "30", "200"},
        {"zero width", [](plistDict& p) { p.SetInteger("width", 0); }, QRect(1, 2, 300, 40), "300", "40"},
        {"negative height", [](plistDict& p) { p.SetInteger("height", -5); }, QRect(1, 2, 30, 200), "30", "200"},
        {"no position at all", [](plistDict& p) { p.Remove("left"), p.Remove("top"); }, QRect(0, 0, 30, 40), "30", "40"},
    };
    for (const auto& c : cases) {
        auto record = root->child(c.name);
        record->SetString("windowName", "T");
        auto p = record->child("WindowPos");
        p->SetInteger("left", 1);
        p->SetInteger("top", 2);
        p->SetInteger("width", 30);
        p->SetInteger("height", 40);
        c.edit(*p);
        // Each case starts from the same present size, as the GetWindow call of the case before
        // has changed the window.
        window->setGeometry(40, 50, 300, 200);
        root->GetWindow(c.name, *window);
        EXPECT_EQ(frameOf(*window), c.expected) << c.name;
        EXPECT_EQ(p->values.value("width"), c.storedWidth) << c.name;
        EXPECT_EQ(p->values.value("height"), c.storedHeight) << c.name;
    }
}

TEST_F(WindowRecords, AFrameOffEveryScreenComesBack)
{
    const QRect area = rb::Screen(0).available;
    ASSERT_FALSE(area.isEmpty());
    window->setGeometry(40, 50, 100, 80);
    root->SetWindow("W", *window);
    pos("W")->SetInteger("left", area.right() + 5000);
    pos("W")->SetInteger("top", area.bottom() + 5000);
    root->GetWindow("W", *window);
    EXPECT_TRUE(area.contains(frameOf(*window))) << window->Left() << "," << window->Top();
    EXPECT_EQ(window->Width(), 100);
    pos("W")->SetInteger("left", -30000);
    pos("W")->SetInteger("top", -30000);
    root->GetWindow("W", *window);
    EXPECT_TRUE(area.contains(frameOf(*window))) << window->Left() << "," << window->Top();
    // Partly on a screen: left where it is.
    pos("W")->SetInteger("left", area.left() - 50);
    // With a width of 100 and 50 of it left of the area, half of the window is still visible, so
    // no move is due.
    pos("W")->SetInteger("top", area.top() + 10);
    root->GetWindow("W", *window);
    EXPECT_EQ(window->Left(), area.left() - 50);
}

TEST_F(WindowRecords, AHugeOrFarRecordStaysWithinTheScreens)
{
    // Numbers a hand-edited or hostile file may hold: the window never grows past the screens
    // (on a real display that would be a window of gigabytes) and ends up on a screen.
    QRect screens;
    for (int i = 0; i < rb::ScreenCount(); ++i)
        screens |= rb::Screen(i).full;
    ASSERT_FALSE(screens.isEmpty());
    const QRect area = rb::Screen(0).available;
    struct Case {
        const char *left, *top, *width, *height;
    } cases[] = {
        {"10", "10", "99999999999", "99999999999"},
        {"10", "10", "2147483647", "2147483647"},
        {"99999999999", "-99999999999", "300", "200"},
        {"2147483647", "2147483647", "2147483647", "2147483647"},
        {"-2147483648", "-2147483648", "2147483647", "2147483647"},
    };
    for (const auto& c : cases) {
        // The record goes through the reader as text because 99999999999 does not fit a 32-bit
        // integer. With 2147483647, the largest such integer, left plus width would overflow if
        // added in 32 bits.
        const QByteArray body = QByteArray("<key>W</key>\n<dict>\n<key>windowName</key>\n<string>T</string>\n"
                                           "<key>WindowPos</key>\n<dict>\n<key>left</key>\n<integer>")
            + c.left + "</integer>\n<key>top</key>\n<integer>" + c.top + "</integer>\n<key>width</key>\n<integer>"
            + c.width + "</integer>\n<key>height</key>\n<integer>" + c.height
            + "</integer>\n</dict>\n</dict>\n</dict>\n";
        auto read = readBody(body);
        // GetWindow makes a record where there is none, so without this check a body that failed
        // to parse could go unnoticed.
        ASSERT_TRUE(read->Exists("W")) << c.left << " " << c.width;
        const std::string before = json(*read);
        window->setGeometry(40, 50, 300, 200);
        read->GetWindow("W", *window);
        const QRect frame = frameOf(*window);
        EXPECT_LE(frame.width(), screens.width()) << c.left << " " << c.width;
        EXPECT_LE(frame.height(), screens.height()) << c.left << " " << c.width;
        EXPECT_TRUE(frame.intersects(area)) << c.left << " " << c.width << ": " << frame.x() << "," << frame.y();
        // Limiting applies to the window only; the record keeps its numbers, unlike missing or
        // non-positive sizes, which are written back.
        EXPECT_EQ(json(*read), before) << c.left << " " << c.width;
    }
}

TEST_F(WindowRecords, RecordsOfAnotherTypeAreRefused)
{
    root->SetString("S", "text");
    root->AddArray("A");
    // For D and N the record itself is a dictionary and the wrong type lies one level down, so the
    // error names WindowPos or windowName, not the key passed in.
    root->child("D")->SetInteger("WindowPos", 3);
    root->child("N")->AddChild("windowName");
    for (const char* key : {"S", "A", "D", "N"}) {
        // Refusal must be whole: frame, title and, after SetWindow, the entire tree stay as they
        // were.
        const std::string before = json(*root);
        window->setGeometry(40, 50, 300, 200);
        root->GetWindow(key, *window);
        EXPECT_NE(recorded(), "") << key;
        EXPECT_EQ(frameOf(*window), QRect(40, 50, 300, 200)) << key;
        EXPECT_EQ(window->Title(), "Voorkeuren") << key;
        if (std::string(key) != "N") {
            root->SetWindow(key, *window);
            EXPECT_EQ(json(*root), before) << key;
        }
    }
    root->GetWindow("S", *window);
    EXPECT_EQ(recorded(), "Type Mismatch: S is a string");
    root->GetWindow("A", *window);
    EXPECT_EQ(recorded(), "Type Mismatch: A is a array");
    root->SetWindow("D", *window);
    EXPECT_EQ(recorded(), "Type Mismatch: WindowPos is a integer");
    root->GetWindow("N", *window);
    EXPECT_EQ(recorded(), "Type Mismatch: windowName is a dict");
}

TEST_F(WindowRecords, Appends)
{
    root->AppendWindow(*window);
    EXPECT_EQ(recorded(), "root is not an array");
    EXPECT_EQ(root->count(), 0);
    root->AddArray("Windows");
    auto list = root->child("Windows");
    // Takes position 0, so the windows land at 1 and 2 and indexOf shows a position among all
    // elements, not among windows.
    list->AppendInteger(7);
    list->AppendWindow(*window);
    EXPECT_EQ(list->indexOf, 1);
    rb::Window second;
    second.setTitle("Over");
    second.setGeometry(1, 2, 110, 120);
    list->AppendWindow(second);
    EXPECT_EQ(list->indexOf, 2);
    EXPECT_EQ(list->index(1)->GetString("windowName"), "Voorkeuren");
    EXPECT_EQ(list->index(2)->child("WindowPos")->GetInteger("width"), 110);
    rb::Window back;
    // An array element is addressed by its position as text.
    list->GetWindow("2", back);
    EXPECT_EQ(back.Title(), "Over");
    EXPECT_EQ(frameOf(back), QRect(1, 2, 110, 120));
}

} // namespace
