// The preferences window with the real application object and real files in a configuration
// folder of each test's own: what closing writes, a folder that cannot be written, a file
// changed on disk while the window is open, and the program ending with the window open.
#include "PrefWindowTestKit.h"
#include "prefstore/PlistTestUtil.h"
#include "prefstore/prefsfile/PrefsFileTestKit.h"
#include "support/RecordSamples.h"

#include "app/App.h"
#include "app/MyCocoaMenuItemMBS.h"
#include "app/MyGrowl.h"
#include "cipher/Cipher.h"
#include "mailcheck/AccountMenu.h"
#include "prefstore/Preferences.h"
#include "prefstore/plist.h"
#include "prefstore/plistDict.h"
#include "ui/Listbox.h"
#include "ui/PopupMenu.h"
#include "ui/PushButton.h"
#include "ui/TextField.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace prefwindowtest;

namespace {

// The application object without its start-up; quitting is written down.
class TestApp : public App {
public:
    TestApp()
    {
        // Quitting only adds its code to the list, so a test can go on after a quit and look at
        // what was written. The hook holds a pointer to this object and may run only while it
        // lives.
        rb::outside().quit = [this](int code) { quits << code; };
    }
    QList<int> quits;
};

// Masks off the file type bits, so a plain file's 0100600 comes back as 0600. A path that cannot
// be examined gives -1, which equals no real mode.
int modeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// A file that cannot be opened gives the same empty result as an empty one, so a check that some
// text is absent needs other proof that the file is there.
QByteArray readBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class PrefWindowFiles : public prefsfiletest::ConfigFolderTest {
protected:
    void SetUp() override
    {
        ConfigFolderTest::SetUp();
        rb::outside().msgBox = [this](const QString& m) { boxes << m; };
        // addRule chooses a sound in a pop-up; with this output in place the choice needs no sound
        // device.
        rb::outside().soundOutput = [] { return std::make_shared<RecordingOutput>(); };
    }
    void TearDown() override
    {
        // The test body's locals, the TestApp among them, are already destroyed here. The window
        // goes before the base takes down its own set-up.
        closeAndDestroy();
        ConfigFolderTest::TearDown();
    }
    void put(const QString& text)
    {
        // Opening a file for writing does not make its folder, so the folder comes first. A failed
        // assertion below leaves only put(), not the calling test.
        QDir().mkpath(m_config);
        QFile f(file());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text.toUtf8());
    }
    // Types an alert rule into the open window and saves it.
    static void addRule(PrefWindow* w, const QString& address)
    {
        // The fields are filled before the button is pushed, because the push takes the rule from
        // them. The rule then lives in the application's list; the file gets it when the window
        // closes.
        w->field("Email1")->setText(address);
        w->popup("Geluid1")->setListIndex(3);
        w->button("SaveAlert")->Push();
    }
    QStringList filesBeside() const
    {
        // The wildcard also finds copies set aside and leftovers whose names begin the same way,
        // so the tests can count what a write leaves behind.
        return QDir(m_config).entryList({QStringLiteral("Lumbrel Voorkeuren*")}, QDir::Files, QDir::Name);
    }

    QStringList boxes;
};

const QString kRootWithExtra = QStringLiteral(
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
    "\t<key>Accounts</key>\n\t<array/>\n\t<key>Alerts</key>\n\t<array/>\n"
    "\t<key>Theirs</key>\n\t<string>kept</string>\n</dict>\n</plist>\n");

} // namespace

TEST_F(PrefWindowFiles, ClosingWithNoFileMakesOneWithTwoEmptyListsForItsOwnerOnly)
{
    TestApp app;
    PrefWindow* w = PrefWindow::instance();
    EXPECT_EQ(w->AccountList()->ListCount(), 0);
    w->button("ExitButton", 0)->Push();
    settle();
    ASSERT_TRUE(QFileInfo::exists(file()));
    EXPECT_EQ(modeOf(file()), 0600);
    auto doc = onDisk();
    EXPECT_EQ(doc->root->GetType("Accounts"), "array");
    EXPECT_EQ(doc->root->GetType("Alerts"), "array");
    EXPECT_EQ(doc->root->child("Accounts")->count(), 0);
    EXPECT_EQ(doc->root->child("Alerts")->count(), 0);
    EXPECT_TRUE(boxes.isEmpty());
}

TEST_F(PrefWindowFiles, ClosingWritesTheEditsWithThePasswordEncipheredAndKeepsForeignKeys)
{
    // The file is in place before the application object and the window exist, so whichever reads
    // it finds the foreign key.
    put(kRootWithExtra);
    TestApp app;
    PrefWindow* w = PrefWindow::instance();
    w->button("NewButton")->Push();
    w->field("Email")->setText("me@x.nl");
    w->field("MailServer")->setText("pop.x.nl");
    w->field("username")->setText("me");
    w->field("Password")->setText("geheim wachtwoord");
    w->button("AccountSave")->Push();
    addRule(w, "boss@x.nl");
    w->Close();
    settle();
    auto doc = onDisk();
    EXPECT_EQ(doc->root->GetString("Theirs"), "kept");
    const auto a = doc->root->child("Accounts")->index(0);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->GetString("Email"), "me@x.nl");
    const QString field = a->GetString("Wachtwoord");
    EXPECT_FALSE(field.contains("geheim"));
    // Searching the raw bytes as well catches the plain password under another key. Deciphering
    // the field afterwards shows that it was stored in a recoverable form and not just dropped.
    EXPECT_FALSE(readBytes(file()).contains("geheim"));
    EXPECT_EQ(cipher::DecipherPasswordField(field, prefsfile::PassPhraseInUse()), QString("geheim wachtwoord"));
    EXPECT_EQ(doc->root->child("Alerts")->index(0)->GetString("Email"), "boss@x.nl");
    // addRule picks position 3 of the pop-up and the file holds 2: the stored number is one less
    // than the list position.
    EXPECT_EQ(doc->root->child("Alerts")->index(0)->GetInteger("Geluid", 0), 2);
    EXPECT_TRUE(boxes.isEmpty());
    EXPECT_EQ(filesBeside(), QStringList{"Lumbrel Voorkeuren.plist"});
}

TEST_F(PrefWindowFiles, AFailedWriteIsToldAfterTheCloseAndTheEditsWaitForTheNextClose)
{
    put(kRootWithExtra);
    TestApp app;
    PrefWindow* w = PrefWindow::instance();
    addRule(w, "boss@x.nl");
    {
        plisttest::ReadOnlyFolder readOnly(m_config);
        // Permission bits do not stop a privileged user such as root from writing, so there the
        // failure cannot be produced and the test is skipped.
        if (!readOnly.isReadOnly())
            GTEST_SKIP() << "no folder can be made read-only here";
        w->Close();
        // The message is queued while the window closes and appears once settle() has run the
        // event loop, hence the checks on both sides of that call.
        EXPECT_TRUE(boxes.isEmpty()) << "not while the window closes";
        settle();
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_TRUE(boxes[0].contains(file())) << boxes[0].toStdString();
        EXPECT_TRUE(boxes[0].contains("Could not open file for saving")) << boxes[0].toStdString();
        EXPECT_EQ(PrefWindow::openWindow(), nullptr);
        // The old window is destroyed so that its rows cannot answer for the new one. The file on
        // disk still has an empty Alerts list, so the row found below can only come from memory.
        closeAndDestroy();

        // Opened again: the edits are still there, the older file is not read over them.
        w = PrefWindow::instance();
        ASSERT_EQ(w->AlertList()->ListCount(), 1);
        EXPECT_EQ(w->AlertList()->List(0), "boss@x.nl");
        addRule(w, "wife@x.nl");
    }
    // Writable again: the next close writes everything.
    w->Close();
    settle();
    // Still the one box from the failed write; the successful one adds none and also clears
    // PrefsWriteError.
    EXPECT_EQ(boxes.size(), 1);
    auto doc = onDisk();
    ASSERT_EQ(doc->root->child("Alerts")->count(), 2);
    EXPECT_EQ(doc->root->child("Alerts")->index(1)->GetString("Email"), "wife@x.nl");
    EXPECT_EQ(doc->root->GetString("Theirs"), "kept");
    EXPECT_TRUE(app.PrefsWriteError.isEmpty());
}

TEST_F(PrefWindowFiles, AFileChangedOnDiskWhileOpenIsMovedAsideNotOverwritten)
{
    put(kRootWithExtra);
    TestApp app;
    PrefWindow* w = PrefWindow::instance();
    addRule(w, "boss@x.nl");
    // Another copy of the program, or a hand, writes the file meanwhile.
    const QString theirs = QString(kRootWithExtra).replace("kept", "changed by hand");
    // The new text differs from the old in both content and length, so the change does not show in
    // the time stamp alone.
    put(theirs);
    w->Close();
    settle();
    const QStringList files = filesBeside();
    ASSERT_EQ(files.size(), 2) << files.join(", ").toStdString();
    // Picks the other of two names: with the plain name at 0 this takes 1 - 0 = 1, and at 1 it
    // takes 0. It relies on the size check above and on the plain name being in the list.
    const QString aside = m_config + "/" + files.at(1 - files.indexOf("Lumbrel Voorkeuren.plist"));
    EXPECT_TRUE(aside.contains("(changed ")) << aside.toStdString();
    EXPECT_EQ(readBytes(aside), theirs.toUtf8());
    EXPECT_EQ(modeOf(aside), 0600);
    EXPECT_EQ(onDisk()->root->child("Alerts")->index(0)->GetString("Email"), "boss@x.nl");
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].contains(aside)) << boxes[0].toStdString();

    // Unchanged since the last write: the next close just writes.
    closeAndDestroy();
    boxes.clear();
    PrefWindow::instance()->Close();
    settle();
    // Still two files: the program's own last write must not count as a change by someone else.
    EXPECT_EQ(filesBeside().size(), 2);
    EXPECT_TRUE(boxes.isEmpty());
}

TEST_F(PrefWindowFiles, QuittingWithTheWindowOpenWritesAndTellsNoBox)
{
    put(kRootWithExtra);
    TestApp app;
    PrefWindow* w = PrefWindow::instance();
    addRule(w, "boss@x.nl");
    MyCocoaMenuItemMBS quit;
    // The menu action goes by the tag, so it is set before the event is fired.
    quit.setTag(TagQuit);
    quit.Event_Action();
    EXPECT_EQ(app.quits, QList<int>{0});
    EXPECT_EQ(PrefWindow::openWindow(), nullptr);
    // No settle() comes before these checks: the file must be written by the time the quit action
    // returns, since a real quit leaves no later turn of the event loop.
    EXPECT_EQ(onDisk()->root->child("Alerts")->index(0)->GetString("Email"), "boss@x.nl");

    // A failure on the way out is not put in a box.
    closeAndDestroy();
    w = PrefWindow::instance();
    addRule(w, "wife@x.nl");
    plisttest::ReadOnlyFolder readOnly(m_config);
    if (!readOnly.isReadOnly())
        GTEST_SKIP() << "no folder can be made read-only here";
    quit.Event_Action();
    // Gives a queued message the chance to appear, without which the empty list of boxes would
    // prove little. The failure is still kept in PrefsWriteError.
    settle();
    EXPECT_EQ(PrefWindow::openWindow(), nullptr);
    EXPECT_TRUE(boxes.isEmpty());
    EXPECT_FALSE(app.PrefsWriteError.isEmpty());
}

TEST_F(PrefWindowFiles, TheEndOfTheEventLoopClosesTheWindowFirst)
{
    TestApp app;
    PrefWindow* w = PrefWindow::instance();
    addRule(w, "boss@x.nl");
    // What a termination signal or the end of the desktop session comes to: the loop ends.
    ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
    // The direct connection runs the slots before invokeMethod returns, so the window must already
    // be closed and its edits written here, without settle().
    EXPECT_EQ(PrefWindow::openWindow(), nullptr);
    EXPECT_EQ(onDisk()->root->child("Alerts")->index(0)->GetString("Email"), "boss@x.nl");
}

TEST_F(PrefWindowFiles, TheNotificationServiceStartingDoesNotReadTheFileUnderTheWindow)
{
    put(kRootWithExtra);
    TestApp app;
    PrefWindow* w = PrefWindow::instance();
    addRule(w, "boss@x.nl");
    MyGrowlMBS growl;
    // The file still has no rules while memory has one, so reading it now would empty app.Alerts.
    growl.Event_Launched();
    EXPECT_EQ(app.Alerts.size(), 1) << "the edits stay";
    w->Close();
    settle();
    closeAndDestroy();
    put(kRootWithExtra);   // the file without the rule, by another hand
    growl.Event_Launched();
    EXPECT_TRUE(app.Alerts.isEmpty()) << "with no window open the file is read";
}

TEST_F(PrefWindowFiles, EveryKeyOfAnAccountSurvivesAnEditInTheWindow)
{
    // Each key of the account table holds a value other than its default, whatever keys the
    // table has: a key the form does not show must come back as it was stored.
    const Account stored = samples::sampleAccount(1);
    {
        // The starting file is written by the preferences code itself, from a null document and
        // with no application object or window involved.
        std::shared_ptr<plist> document;
        ASSERT_TRUE(prefsfile::WritePreferences(document, {stored}, {}).error.isEmpty());
    }
    const QString newAddress = QStringLiteral("edited@x.nl");
    {
        TestApp app;
        PrefWindow* w = PrefWindow::instance();
        ASSERT_EQ(w->AccountList()->ListCount(), 1);
        w->AccountList()->setListIndex(0);
        w->button("EditButton")->Push();
        w->field("Email")->setText(newAddress);
        w->button("AccountSave")->Push();
        w->button("ExitButton", 0)->Push();
        settle();
    }
    std::shared_ptr<plist> document;
    QList<Account> accounts;
    QList<Alert> alerts;
    prefsfile::ReadPreferences(document, accounts, alerts);
    // Only the address may differ; the comparison is with what a new read of the file gives, after
    // the TestApp has gone.
    Account expected = stored;
    expected.Email = newAddress;
    EXPECT_TRUE(samples::SameAccounts(accounts, {expected}));
    const auto inFile = onDisk()->root->child("Accounts")->index(0);
    ASSERT_TRUE(inFile);
    // A reader may fill in a default for a missing key, so the presence of each key is checked in
    // the file itself. Going through the table covers keys added to it later.
    for (const auto& spec : prefsfile::AccountKeys())
        EXPECT_TRUE(inFile->Exists(spec.key())) << spec.key().toStdString();
    EXPECT_TRUE(boxes.isEmpty());
}
