// The preferences window on the offscreen platform, around a stand-in for the program's lists and
// preference file: its controls, texts, the Accounts and Alerts tabs and the sound pop-ups.
#include "PrefWindowTestKit.h"
#include "support/HeldKeys.h"

#include "core/Texts.h"
#include "prefstore/Preferences.h"
#include "resources/BuiltinResources.h"
#include "support/RecordSamples.h"
#include "ui/CheckBox.h"
#include "ui/Listbox.h"
#include "ui/Panels.h"
#include "ui/PopupMenu.h"
#include "ui/PushButton.h"
#include "ui/StaticText.h"
#include "ui/TextField.h"

#include <QApplication>
#include <QFile>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <iterator>
#include <vector>

using namespace prefwindowtest;
using heldkeys::holdKey;
using heldkeys::sendKey;

namespace {

Account account(const QString& email, const QString& server)
{
    Account a;
    a.Email = email;
    a.MailServer = server;
    a.Gebruikersnaam = email.section(QLatin1Char('@'), 0, 0);
    a.Wachtwoord = QStringLiteral("pw-") + email;
    a.Interval = 10;
    a.Sticky = true;
    a.Geluid = 3;
    a.SoundFile = QStringLiteral("/s/") + email + QStringLiteral(".wav");
    a.SSL = true;
    a.Port = 995;
    return a;
}

// The defaults make a rule without a sound: number -1 is shown as row 0 ("Geen") and there is no
// path. Tests that need a personal sound pass 14 and a path.
Alert rule(const QString& email, int sound = -1, const QString& file = {})
{
    Alert r;
    r.Email = email;
    r.Geluid = sound;
    r.SoundFile = file;
    return r;
}

// Each test gets its own host, sound recorder and dialog script. A test first fills the host's
// file lists, then calls open(), because opening is what reads them. Lists changed later need a
// FillList() before the window's rows agree with them.
class PrefWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host = std::make_unique<FakeHost>();
        sounds = recordSounds();
        dialog = scriptDialog();
    }
    // The window goes first, since closing it writes through the host and stops a running preview
    // through the recorder. The replaced outside functions and the host are given up only after
    // that, so a window left open by a failed assertion still finds them.
    void TearDown() override
    {
        closeAndDestroy();
        rb::setTranslations({});
        rb::resetOutside();
        host.reset();
    }
    PrefWindow* open()
    {
        // While a window is open this gives that same window, so calling open() again would
        // neither reset it nor read the lists.
        PrefWindow* w = PrefWindow::instance();
        // An EXPECT rather than an ASSERT, because the ASSERT macros return without a value and
        // cannot be used in a function that returns a pointer.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w, 2000));
        return w;
    }
    // The account form's save, after the fields have been filled in by code.
    static void saveForm(PrefWindow* w) { w->button("AccountSave")->Push(); }

    std::unique_ptr<FakeHost> host;
    // Shared with the functions placed in rb::outside(), so a test reads what the window played
    // through this pointer, and can change the dialog's answer while the window is already open.
    std::shared_ptr<RecordingOutput> sounds;
    std::shared_ptr<DialogScript> dialog;
};

// Gives the text a control shows, whatever its kind, so one table column can describe them all. A
// control matching none of the casts gives an empty text; the pop-ups and the page panel therefore
// have "" in the table.
QString captionOf(QObject* o)
{
    if (auto* t = qobject_cast<rb::StaticText*>(o))
        return t->Text();
    if (auto* b = qobject_cast<rb::PushButton*>(o))
        return b->Caption();
    if (auto* c = qobject_cast<rb::CheckBox*>(o))
        return c->Caption();
    if (auto* g = qobject_cast<rb::GroupBox*>(o))
        return g->Caption();
    if (auto* f = qobject_cast<rb::TextField*>(o))
        return f->Text();
    // Both tab captions are joined into one text, "Accounts|Alerts", to fit the single caption
    // column.
    if (auto* tabs = qobject_cast<rb::TabPanel*>(o))
        return tabs->Caption(0) + QLatin1Char('|') + tabs->Caption(1);
    // Headings are asked for only when the list has them. AlertList has one column and no heading,
    // so it gives an empty text and Heading(1) is not reached for it.
    if (auto* l = qobject_cast<rb::Listbox*>(o))
        return l->HasHeading() ? l->Heading(0) + QLatin1Char('|') + l->Heading(1) : QString();
    return QString();
}

} // namespace

// Compares the whole layout with one table. The rows stand in the order in which the window
// creates its controls, so a control that is added, removed or moved in that order needs the same
// change here.
TEST_F(PrefWindowTest, EveryControlAsDesigned)
{
    struct Row {
        const char* name;
        // -1 for a control that has its name to itself; controls sharing a name are told apart by
        // 0 and 1, such as the two ExitButtons, one on each tab.
        int index;
        const char* className;
        const char* container;   // "" for the window
        // Counted from 0 within the direct container. Controls inside a group box therefore have
        // page 0 even when the box itself is on page 1: Email has 0, while GroupBox1 around it has
        // 1.
        int page;
        // Measured from the window's corner, not from the container's, because the check below
        // maps the widget's origin to the window before comparing.
        QRect rect;
        bool enabled;
        const char* caption;
    };
    // Captions as the window shows them once it is open (its texts put in).
    const Row rows[] = {
        {"TabPanel1", -1, "rb::TabPanel", "", 0, {6, 0, 503, 308}, true, "Accounts|Alerts"},
        {"PagePanel1", -1, "rb::PagePanel", "TabPanel1", 0, {11, 32, 493, 276}, true, ""},
        {"GroupBox1", -1, "rb::GroupBox", "PagePanel1", 1, {20, 41, 473, 259}, true, "Account"},
        {"StaticText1", 0, "rb::StaticText", "GroupBox1", 0, {24, 82, 116, 20}, true, "Email Address:"},
        {"StaticText2", -1, "rb::StaticText", "GroupBox1", 0, {24, 106, 116, 20}, true, "Mailserver:"},
        {"StaticText3", -1, "rb::StaticText", "GroupBox1", 0, {24, 131, 116, 20}, true, "Gebruikersnaam:"},
        {"StaticText4", -1, "rb::StaticText", "GroupBox1", 0, {24, 154, 116, 20}, true, "Wachtwoord:"},
        {"StaticText5", -1, "rb::StaticText", "GroupBox1", 0, {24, 177, 116, 20}, true, "Interval:"},
        {"Email", -1, "rb::TextField", "GroupBox1", 0, {144, 80, 338, 22}, true, ""},
        {"MailServer", -1, "rb::TextField", "GroupBox1", 0, {144, 104, 205, 22}, true, ""},
        {"username", -1, "rb::TextField", "GroupBox1", 0, {144, 129, 338, 22}, true, ""},
        {"Password", -1, "rb::TextField", "GroupBox1", 0, {144, 152, 338, 22}, true, ""},
        {"AccountSave", -1, "rb::PushButton", "GroupBox1", 0, {402, 266, 80, 20}, true, "Opslaan"},
        {"AccountCancel", -1, "rb::PushButton", "GroupBox1", 0, {28, 266, 80, 20}, true, "Afbreken"},
        {"StaticText6", 0, "rb::StaticText", "GroupBox1", 0, {291, 177, 58, 20}, true, "Geluid :"},
        {"GroupBox2", -1, "rb::GroupBox", "GroupBox1", 0, {144, 209, 338, 29}, true, ""},
        {"Sticky", -1, "rb::CheckBox", "GroupBox2", 0, {152, 214, 323, 20}, true, "Sticky-bericht in Growl!"},
        {"Interval", -1, "rb::ComboBox", "GroupBox1", 0, {144, 177, 129, 20}, true, ""},
        {"Geluid", -1, "rb::ComboBox", "GroupBox1", 0, {353, 177, 129, 20}, true, ""},
        {"GroupBox3", -1, "rb::GroupBox", "PagePanel1", 0, {16, 35, 486, 265}, true, ""},
        {"AccountList", -1, "rb::Listbox", "GroupBox3", 0, {23, 40, 473, 214}, true, "Account|Server"},
        {"NewButton", -1, "rb::PushButton", "GroupBox3", 0, {26, 266, 91, 20}, true, "Nieuw"},
        {"DeleteButton", -1, "rb::PushButton", "GroupBox3", 0, {277, 266, 91, 20}, false, "Wissen"},
        {"EditButton", -1, "rb::PushButton", "GroupBox3", 0, {150, 266, 91, 20}, false, "Aanpassen"},
        {"ExitButton", 0, "rb::PushButton", "GroupBox3", 0, {401, 266, 91, 20}, true, "Gereed"},
        {"SSL", -1, "rb::CheckBox", "PagePanel1", 1, {437, 106, 45, 20}, true, "SSL"},
        {"StaticText7", -1, "rb::StaticText", "PagePanel1", 1, {359, 106, 34, 20}, true, "Port:"},
        {"Port", -1, "rb::TextField", "PagePanel1", 1, {397, 104, 35, 22}, true, "110"},
        {"AlertList", -1, "rb::Listbox", "TabPanel1", 1, {15, 34, 483, 179}, true, ""},
        {"GroupBox4", -1, "rb::GroupBox", "TabPanel1", 1, {15, 219, 391, 75}, true, ""},
        {"StaticText1", 1, "rb::StaticText", "GroupBox4", 0, {20, 227, 102, 20}, true, "Email Address:"},
        {"StaticText6", 1, "rb::StaticText", "GroupBox4", 0, {20, 259, 102, 20}, true, "Geluid :"},
        {"Email1", -1, "rb::TextField", "GroupBox4", 0, {126, 225, 272, 22}, true, ""},
        {"Geluid1", -1, "rb::ComboBox", "GroupBox4", 0, {126, 258, 109, 20}, true, ""},
        {"SaveAlert", -1, "rb::PushButton", "GroupBox4", 0, {318, 258, 80, 20}, true, "Opslaan"},
        {"DeleteAlert", -1, "rb::PushButton", "TabPanel1", 1, {418, 234, 80, 20}, false, "Wissen"},
        {"ExitButton", 1, "rb::PushButton", "TabPanel1", 1, {418, 274, 80, 20}, true, "Gereed"},
    };
    PrefWindow* w = open();
    // An ASSERT, because the loop below uses the same index for the table and for ControlAt();
    // with unequal counts it would run past one of them or leave controls unchecked.
    ASSERT_EQ(w->ControlCount(), int(std::size(rows)));
    // Whatever tab and page show, every control stands at its rectangle.
    for (int shown = 0; shown < 3; ++shown) {
        // The three rounds are the account list (tab 0, page 0), the account form (tab 0, page 1)
        // and the alerts (tab 1, page 0). In each round the hidden controls are checked too.
        w->TabPanel1()->setValue(shown == 2 ? 1 : 0);
        w->PagePanel1()->setValue(shown == 1 ? 1 : 0);
        for (int i = 0; i < int(std::size(rows)); ++i) {
            const Row& row = rows[i];
            SCOPED_TRACE(std::string(row.name) + "(" + std::to_string(row.index) + ")");
            QObject* o = w->ControlAt(i);   // the order of creation
            // Ties the two ways of finding a control together: position i in creation order and
            // the name with its index must lead to the same object.
            ASSERT_EQ(o, w->ControlByName(row.name, row.index));
            auto* rect = dynamic_cast<rb::RectControl*>(o);
            ASSERT_NE(rect, nullptr);
            auto* widget = rect->widget();
            EXPECT_STREQ(o->metaObject()->className(), row.className);
            EXPECT_EQ(rect->Name(), row.name);
            EXPECT_EQ(rect->Index(), row.index);
            // A control directly on the window yields a null pointer here, which becomes the empty
            // container name used in the table.
            const auto* container = dynamic_cast<rb::Control*>(rect->Container());
            EXPECT_EQ(container ? container->Name() : QString(), QString(row.container));
            EXPECT_EQ(rect->Page(), row.page);
            EXPECT_EQ(QRect(widget->mapTo(w, QPoint(0, 0)), widget->size()), row.rect);
            EXPECT_EQ(widget->isEnabled(), row.enabled);
            EXPECT_EQ(captionOf(o), QString::fromUtf8(row.caption));
            auto* field = qobject_cast<rb::TextField*>(o);
            // Asked of every control, not just the expected one, so a second masked field, default
            // button or cancel button fails as well. For a control of another kind the cast is
            // null and the left side is false.
            EXPECT_EQ(field && field->Password(), QString(row.name) == "Password");
            auto* button = qobject_cast<rb::PushButton*>(o);
            EXPECT_EQ(button && button->Default(), QString(row.name) == "AccountSave");
            EXPECT_EQ(button && button->Cancel(), QString(row.name) == "AccountCancel");
        }
    }
    EXPECT_EQ(w->field("Port")->Alignment(), rb::TextField::AlignCenter);
    EXPECT_EQ(w->AccountList()->ColumnCount(), 2);
    EXPECT_EQ(w->AlertList()->ColumnCount(), 1);
}

TEST_F(PrefWindowTest, OpensOnTheAccountListReadingTheFileOnceAndComesBackAsItWas)
{
    // One account and one rule are enough to see that both lists were read: each shows up as one
    // row of its own list.
    host->fileAccounts = {account("a@x.nl", "pop.x.nl")};
    host->fileAlerts = {rule("boss@x.nl")};
    PrefWindow* w = open();
    EXPECT_EQ(w->Title(), "Lumbrel Setup");
    EXPECT_EQ(QSize(w->Width(), w->Height()), QSize(518, 314));
    EXPECT_FALSE(w->Resizeable());
    EXPECT_FALSE(w->MinimizeButton());
    EXPECT_FALSE(w->MaximizeButton());
    EXPECT_TRUE(w->CloseButton());
    EXPECT_FALSE(w->isModal());
    EXPECT_EQ(w->TabPanel1()->Value(), 0);
    EXPECT_EQ(w->PagePanel1()->Value(), 0);
    EXPECT_TRUE(w->AccountList()->isVisible());
    EXPECT_EQ(host->reads, 1);
    EXPECT_EQ(w->AccountList()->ListCount(), 1);
    EXPECT_EQ(w->AlertList()->List(0), "boss@x.nl");

    // Chosen again while open: the same window, nothing read, nothing reset.
    w->button("NewButton")->Push();
    // Half-typed input is the witness for two things: asking for the window again must not clear
    // it, and closing the window must not store it.
    w->field("Email")->setText("half@typed");
    EXPECT_EQ(PrefWindow::instance(), w);
    EXPECT_EQ(host->reads, 1);
    EXPECT_EQ(w->PagePanel1()->Value(), 1);
    EXPECT_EQ(w->field("Email")->Text(), "half@typed");

    // Gereed on either tab closes and writes; unsaved form input is not written.
    w->button("ExitButton", 0)->setEnabled(true);
    // This is the button of the Alerts tab; the one on the Accounts tab is pushed at the end of
    // the test, so both ways out are seen to write.
    w->button("ExitButton", 1)->Push();
    EXPECT_EQ(host->writes, 1);
    // The window stops counting as open as soon as it closes, before the object is destroyed. That
    // is why closeAndDestroy() follows, which delivers the pending deletion.
    EXPECT_EQ(PrefWindow::openWindow(), nullptr);
    // Still the one account read from the file: "half@typed" was never saved in the form, so it
    // was not written.
    EXPECT_EQ(host->fileAccounts.size(), 1);
    closeAndDestroy();
    PrefWindow* again = open();
    EXPECT_EQ(again->PagePanel1()->Value(), 0);
    EXPECT_EQ(again->SoundFile, "");
    // A fresh window reads the lists again, whereas asking for the window while it was open left
    // the count at 1.
    EXPECT_EQ(host->reads, 2);
    again->button("ExitButton", 0)->Push();
    EXPECT_EQ(host->writes, 2);
}

TEST_F(PrefWindowTest, TranslationsChangeBothControlsOfEachSharedText)
{
    // Set before the window opens, because the texts are put in while it is built. The spaces
    // matter: "Toon " becomes "Toon :" on the label and "Toon 01" in the pop-up, and " min"
    // becomes "30 min", as the window adds its own part directly to the translation.
    rb::setTranslations({
        {"PrefWindow._EMailadres", "Adres:"},   {"PrefWindow._Gebruikersnaam", "Gebruiker:"},
        {"PrefWindow._Wachtwoord", "Sleutel:"}, {"PrefWindow._Geluid", "Toon "},
        {"PrefWindow._Sticky", "Blijvend"},     {"PrefWindow._Afbreken", "Stop"},
        {"PrefWindow._Opslaan", "Bewaar"},      {"PrefWindow._Nieuw", "Nieuw!"},
        {"PrefWindow._Aanpassen", "Wijzig"},    {"PrefWindow._Wissen", "Weg"},
        {"PrefWindow._Gereed", "Klaar"},        {"PrefWindow.XAlerts", "Meldingen"},
        {"PrefWindow.XPersonal", "Eigen"},      {"PrefWindow._Geen", "Stil"},
        {"PrefWindow._Minuten", " min"},
        // Not texts of the window: no effect.
        {"PrefWindow.Title", "X"},              {"PrefWindow.Accounts", "X"},
    });
    PrefWindow* w = open();
    auto label = [w](const char* name, int index = -1) {
        return w->ControlNamed<rb::StaticText>(name, index)->Text();
    };
    // Pairs of the text shown and the text expected, all read at once from the open window.
    // Controls that share a text appear once for each index, so a translation reaching only one of
    // the two is noticed.
    const struct {
        QString shown, expected;
    } cases[] = {
        {label("StaticText1", 0), "Adres:"},
        {label("StaticText1", 1), "Adres:"},
        {label("StaticText3"), "Gebruiker:"},
        {label("StaticText4"), "Sleutel:"},
        {label("StaticText6", 0), "Toon :"},
        {label("StaticText6", 1), "Toon :"},
        {w->checkBox("Sticky")->Caption(), "Blijvend"},
        {w->button("AccountCancel")->Caption(), "Stop"},
        {w->button("AccountSave")->Caption(), "Bewaar"},
        {w->button("SaveAlert")->Caption(), "Bewaar"},
        {w->button("NewButton")->Caption(), "Nieuw!"},
        {w->button("EditButton")->Caption(), "Wijzig"},
        {w->button("DeleteButton")->Caption(), "Weg"},
        {w->button("DeleteAlert")->Caption(), "Weg"},
        {w->button("ExitButton", 0)->Caption(), "Klaar"},
        {w->button("ExitButton", 1)->Caption(), "Klaar"},
        {w->TabPanel1()->Caption(1), "Meldingen"},
        {w->popup("Geluid")->List(0), "Stil"},
        {w->popup("Geluid1")->List(2), "Toon 01"},
        {w->popup("Geluid")->List(15), "Eigen"},
        {w->popup("Interval")->List(5), "30 min"},
        // Fixed texts.
        {w->Title(), "Lumbrel Setup"},
        {w->TabPanel1()->Caption(0), "Accounts"},
        {w->ControlNamed<rb::GroupBox>("GroupBox1")->Caption(), "Account"},
        {label("StaticText2"), "Mailserver:"},
        {label("StaticText5"), "Interval:"},
        {label("StaticText7"), "Port:"},
        {w->checkBox("SSL")->Caption(), "SSL"},
        {w->AccountList()->Heading(0) + "|" + w->AccountList()->Heading(1), "Account|Server"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.shown, c.expected);
}

// Chooses rows in both sound pop-ups and follows what is played, what is asked and which path is
// kept. The real sound, the plain text and the playlist all have names the dialog accepts, so only
// their content can make the difference.
TEST_F(PrefWindowTest, SoundRowsPlayTheirSoundOrAskForAFile)
{
    QTemporaryDir dir;
    const QString wav = dir.filePath("mine.wav");
    ASSERT_TRUE(QFile::copy(QStringLiteral(LUMBREL_BUILD_DIR "/Resources/Geluid05.wav"), wav));
    const QString notSound = dir.filePath("notes.mp3");
    QFile f(notSound);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("just text, not a sound");
    f.close();
    // A playlist under a sound's name, whose address the player would fetch.
    const QString playlist = dir.filePath("hls2.mp3");
    QFile list(playlist);
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    list.write("#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10.0,\nhttp://127.0.0.1:9/segment0.ts\n#EXT-X-ENDLIST\n");
    list.close();

    PrefWindow* w = open();
    rb::ComboBox* geluid = w->popup("Geluid");
    QStringList rows;
    // Separators are rows too and count in the numbering: 0 is "Geen", 1 a line, 2 to 13 the
    // twelve sounds, 14 a line and 15 "Personal". The stored number is the row minus one, so
    // "Geen" is -1, sound 1 is row 2 and the personal sound is 14.
    for (int i = 0; i < geluid->ListCount(); ++i)
        rows << (geluid->IsSeparator(i) ? QStringLiteral("-") : geluid->List(i));
    EXPECT_EQ(rows, (QStringList{"Geen", "-", "Geluid 01", "Geluid 02", "Geluid 03", "Geluid 04", "Geluid 05",
                                 "Geluid 06", "Geluid 07", "Geluid 08", "Geluid 09", "Geluid 10", "Geluid 11",
                                 "Geluid 12", "-", "Personal"}));
    EXPECT_EQ(w->popup("Geluid1")->ListCount(), 16);
    EXPECT_TRUE(sounds->played.isEmpty()) << "filling the pop-ups plays nothing";

    struct Case {
        const char* popup;
        int row;
        QString answer;              // of the dialog; unused when it is not asked
        QStringList played;
        int rowAfter;
        // The paths of the account form and the alert form after the step. Both are checked each
        // time, so a choice in one pop-up that leaks into the other form shows up.
        QString soundFile, soundFile1;
    };
    // The steps share one window and build on each other: the path chosen for "Geluid" is still
    // expected while "Geluid1" is being used. Changing the order means changing the expected
    // paths.
    const Case cases[] = {
        {"Geluid", 2, {}, {"Geluid01.wav"}, 2, "", ""},
        {"Geluid", 13, {}, {"Geluid12.wav"}, 13, "", ""},
        {"Geluid1", 8, {}, {"Geluid07.wav"}, 8, "", ""},
        {"Geluid", 1, {}, {}, 1, "", ""},
        {"Geluid", 14, {}, {}, 14, "", ""},
        {"Geluid", 0, {}, {}, 0, "", ""},
        {"Geluid", 15, wav, {wav}, 15, wav, ""},
        {"Geluid1", 15, notSound, {}, 15, wav, notSound},   // kept, though it plays nothing
        {"Geluid1", 15, playlist, {}, 15, wav, playlist},   // the same for a playlist
        {"Geluid", 15, "", {}, 0, wav, playlist},            // cancelled: back to "Geen"
    };
    int asked = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.popup) + " row " + std::to_string(c.row));
        rb::ComboBox* p = w->popup(c.popup);
        // Back to "Geen" first, so that choosing the row is a real change even when the step
        // before ended on it, as with the two steps on row 15 of "Geluid1". The record is cleared
        // after this, leaving just what the step itself plays.
        p->setListIndex(0);
        sounds->played.clear();
        dialog->answer = c.answer;
        p->setListIndex(c.row);
        // The dialog is started from the event loop, not from within setListIndex(), so its answer
        // and the sound it leads to are there only after this.
        settle();
        // Only row 15 opens the dialog. The running total also catches a dialog that is opened
        // twice for one choice.
        if (c.row == 15)
            ++asked;
        EXPECT_EQ(dialog->asked.size(), asked);
        EXPECT_EQ(sounds->played, c.played);
        EXPECT_EQ(p->ListIndex(), c.rowAfter);
        EXPECT_EQ(w->SoundFile, c.soundFile);
        EXPECT_EQ(w->SoundFile1, c.soundFile1);
    }
    EXPECT_EQ(dialog->asked.value(0), "Sound/|mp3;wav;mov;aac");

    // Filling a form shows stored sounds without playing them or asking for a file.
    sounds->played.clear();
    Account a = account("a@x.nl", "pop");
    // One built-in sound and the personal one: 3 must show row 4 and 14 must show row 15. The
    // second is the row that asks for a file when a user chooses it, which a filled form must not
    // do.
    for (int n : {3, 14}) {
        a.Geluid = n;
        w->FillForm(a, -1);
        settle();
        EXPECT_EQ(geluid->ListIndex(), n + 1);
    }
    EXPECT_TRUE(sounds->played.isEmpty());
    EXPECT_EQ(dialog->asked.size(), asked);
}

TEST_F(PrefWindowTest, TheDialogsAnswerIsDroppedWhenTheWindowClosedMeanwhile)
{
    PrefWindow* w = open();
    // A guarded pointer, because the window may be gone by the time the dialog function uses it.
    QPointer<PrefWindow> watched(w);
    rb::outside().openFileDialog = [&](const QString&, const QStringList&) {
        watched->Close();   // closed while the dialog is open
        // The answer is a real, playable sound. If the window still took it after closing, it
        // would be played and recorded, so an empty record proves that it was dropped.
        return QStringLiteral(LUMBREL_BUILD_DIR "/Resources/Geluid01.wav");
    };
    w->popup("Geluid")->setListIndex(15);
    settle();
    EXPECT_TRUE(sounds->played.isEmpty());
    // The close inside the dialog wrote the lists once, and the late answer caused no second
    // write.
    EXPECT_EQ(host->writes, 1);
}

// Covers both directions between the form and an account: what typed text and chosen rows become
// when saved, and which rows stored numbers select when shown.
TEST_F(PrefWindowTest, FormAndAccountBothWays)
{
    PrefWindow* w = open();
    // Form to account: the port text as a number.
    const struct {
        // Text that is no number gives 0, a leading space is accepted, and a number too large for
        // an int ends at the largest int, 2147483647, instead of wrapping round.
        QString port;
        int expected;
    } ports[] = {{"995", 995}, {"", 0}, {"abc", 0}, {" 110", 110}, {"99999999999", 2147483647}};
    for (const auto& c : ports) {
        // Each turn saves a further new account, so the one just saved is the last in the host's
        // list.
        w->button("NewButton")->Push();
        w->field("Port")->setText(c.port);
        saveForm(w);
        EXPECT_EQ(host->accounts.last().Port, c.expected) << c.port.toStdString();
    }
    // Interval and sound rows chosen in the form.
    host->accounts.clear();
    // Starts at -1, which is no interval chosen and is saved as 0; row 5 is saved as 30. The sound
    // pop-up runs along three rows higher: with row -1 it stands on 2 and saves 1, with row 5 on 8
    // and saves 7.
    for (int row = -1; row < 6; ++row) {
        w->button("NewButton")->Push();
        w->popup("Interval")->setListIndex(row);
        w->popup("Geluid")->setListIndex(row + 3);
        saveForm(w);
        EXPECT_EQ(host->accounts.last().Interval, (row + 1) * 5) << row;
        EXPECT_EQ(host->accounts.last().Geluid, row + 2) << row;
    }

    // Account to form and back unchanged, whatever the stored numbers; a number without a row
    // of its own shows no row and is kept by a save that leaves its pop-up alone.
    const struct {
        // Each entry pairs a stored number with the row it must show. Interval 7 and sound 20 have
        // no row and show -1, while sounds 0 and 13 fall on the separators, rows 1 and 14. The
        // extremes of int are included because a sound's row is its number plus one, which must
        // not overflow. The smallest is written as a subtraction, since 2147483648 does not fit an
        // int.
        int interval, intervalRow;
        int sound, soundRow;
    } stored[] = {{0, -1, -1, 0}, {5, 0, 0, 1}, {30, 5, 1, 2}, {60, -1, 12, 13}, {7, -1, 13, 14},
                  {15, 2, 14, 15}, {20, 3, 20, -1}, {-5, -1, -7, -1},
                  {2147483647, -1, 2147483647, -1}, {-2147483647 - 1, -1, -2147483647 - 1, -1}};
    for (const auto& c : stored) {
        SCOPED_TRACE(c.interval);
        SCOPED_TRACE(c.sound);
        Account a = account("b@x.nl", "pop.x.nl");
        a.Interval = c.interval;
        a.Geluid = c.sound;
        host->accounts = {a};
        // The host's list was replaced behind the window's back, so the rows have to be rebuilt
        // before one is selected.
        w->FillList();
        w->AccountList()->setListIndex(0);
        w->button("EditButton")->Push();
        EXPECT_EQ(w->popup("Interval")->ListIndex(), c.intervalRow);
        EXPECT_EQ(w->popup("Geluid")->ListIndex(), c.soundRow);
        EXPECT_EQ(w->field("Port")->Text(), "995");
        EXPECT_EQ(w->field("Password")->Text(), "pw-b@x.nl");
        saveForm(w);
        ASSERT_EQ(host->accounts.size(), 1);
        // Compares the account as a whole, so a save that rounds an interval of 7 to a row, or
        // loses a field the form was not asked to change, fails here.
        EXPECT_TRUE(samples::SameAccount(host->accounts.at(0), a));
    }
}

// Each text field and check box of the account form, whatever they are: shown two accounts
// that differ in every key, it shows two values; changed alone, it changes the account saved.
// (The pop-ups have their rows' own cases above.)
TEST_F(PrefWindowTest, EveryFieldAndBoxOfTheFormShowsAndSavesItsKey)
{
    const QList<Account> shown = {samples::sampleAccount(1), samples::sampleAccount(2)};
    host->fileAccounts = shown;
    PrefWindow* w = open();
    // Climbs from container to container until it stands directly on PagePanel1, and then looks at
    // the page. The control's own page would mislead: Email has page 0 inside GroupBox1, and only
    // the box is on page 1. Controls of the Alerts tab never meet PagePanel1 and give false.
    const auto onTheForm = [w](QObject* o) {
        auto* rect = dynamic_cast<rb::RectControl*>(o);
        while (rect) {
            if (rect->Container() == w->PagePanel1())
                return rect->Page() == 1;
            rect = dynamic_cast<rb::RectControl*>(rect->Container());
        }
        return false;
    };
    // Collected from the window rather than listed by name, so a field or box added to the form
    // later is tested without a change here.
    std::vector<QObject*> controls;
    for (int i = 0; i < w->ControlCount(); ++i) {
        QObject* o = w->ControlAt(i);
        if (onTheForm(o) && (qobject_cast<rb::TextField*>(o) || qobject_cast<rb::CheckBox*>(o)))
            controls.push_back(o);
    }
    // The form has five text fields (address, server, user name, password, port) and two check
    // boxes. Without this floor, a search that found nothing would let the loops below pass
    // without testing anything.
    ASSERT_GE(controls.size(), 7u) << "the form's text fields and check boxes";
    const auto valueOf = [](QObject* o) {
        if (auto* field = qobject_cast<rb::TextField*>(o))
            return field->Text();
        return QString::number(qobject_cast<rb::CheckBox*>(o)->Value());
    };
    const auto edit = [&](int row) {
        w->AccountList()->setListIndex(row);
        w->button("EditButton")->Push();
    };

    edit(0);
    std::vector<QString> first;
    for (QObject* o : controls)
        first.push_back(valueOf(o));
    w->button("AccountCancel")->Push();
    edit(1);
    // The two sample accounts differ in every key, so a control showing the same text for both is
    // not connected to the account.
    for (std::size_t i = 0; i < controls.size(); ++i)
        EXPECT_NE(valueOf(controls[i]), first[i]) << controls[i]->objectName().toStdString() << " shows no field";
    w->button("AccountCancel")->Push();

    for (QObject* o : controls) {
        SCOPED_TRACE(o->objectName().toStdString());
        // The accounts are restored before each control, so the difference found after the save
        // comes from this control alone and not from one changed earlier.
        host->accounts = shown;
        w->FillList();
        edit(0);
        if (auto* field = qobject_cast<rb::TextField*>(o))
            field->setText(field->Text() + QLatin1Char('1'));   // a number stays a number
        else if (auto* box = qobject_cast<rb::CheckBox*>(o))
            box->setValue(!box->Value());
        saveForm(w);
        ASSERT_EQ(host->accounts.size(), shown.size());
        // The opposite of the usual check: the saved account must differ from the original. If it
        // is still the same, the changed control was ignored by the save.
        EXPECT_FALSE(samples::SameAccount(host->accounts.at(0), shown.at(0))) << "the change is not saved";
    }
}

TEST_F(PrefWindowTest, ANewAccountStartsUsable)
{
    // As an account stored without keys reads (the standard port, sticky, no sound), checked
    // every 5 minutes.
    Account expected = prefsfile::AccountOfMissingKeys();
    // The single value in which a new account departs from one read without keys. Saving it as
    // read would leave the interval to whatever missing keys give.
    expected.Interval = 5;
    PrefWindow* w = open();
    w->button("NewButton")->Push();
    EXPECT_EQ(w->PagePanel1()->Value(), 1);
    // -1 says that the form belongs to no account in the list, so saving appends one. For an
    // edited account it is the row, as the next test shows.
    EXPECT_EQ(w->ArrayIndex, -1);
    EXPECT_EQ(w->field("Port")->Text(), QString::number(expected.Port));
    EXPECT_EQ(w->checkBox("Sticky")->Value(), expected.Sticky);
    EXPECT_EQ(w->checkBox("SSL")->Value(), expected.SSL);
    EXPECT_EQ(w->popup("Geluid")->Text(), "Geen");
    EXPECT_EQ(w->popup("Interval")->Text(), "5 Minuten");
    w->field("Email")->setText("new@x.nl");
    w->field("MailServer")->setText("pop.x.nl");
    saveForm(w);
    expected.Email = "new@x.nl";
    expected.MailServer = "pop.x.nl";
    // Compares complete lists, so it also fails when the save adds the account twice.
    EXPECT_TRUE(samples::SameAccounts(host->accounts, {expected}));
    EXPECT_EQ(w->PagePanel1()->Value(), 0);
    EXPECT_EQ(w->AccountList()->Cell(0, 1), "pop.x.nl");
    // After the save no row is selected, and the buttons that work on a selection are disabled to
    // match.
    EXPECT_EQ(w->AccountList()->ListIndex(), -1);
    EXPECT_FALSE(w->button("EditButton")->isEnabled());
}

TEST_F(PrefWindowTest, EditDeleteAndCancelReachTheAccountOfTheSelectedRow)
{
    // Rows 1 and 2 have the same address and server, which is all the list shows. Only the user
    // names set below tell them apart, so a lookup by text instead of by row would reach the wrong
    // one.
    host->fileAccounts = {account("a@x.nl", "pop"), account("same@x.nl", "pop"), account("same@x.nl", "pop"),
                          account("c@x.nl", "pop")};
    host->fileAccounts[1].Gebruikersnaam = "first";
    host->fileAccounts[2].Gebruikersnaam = "second";
    PrefWindow* w = open();
    rb::Listbox* list = w->AccountList();
    ASSERT_EQ(list->ListCount(), 4);

    // Nothing selected: Edit and Delete do nothing.
    w->EditAccount();
    w->DeleteAccount();
    EXPECT_EQ(w->PagePanel1()->Value(), 0);
    EXPECT_EQ(host->accounts.size(), 4);

    // The keyboard moves the selection and the buttons follow.
    list->setFocus();
    list->setListIndex(0);
    // Two steps down from row 0 lead to row 2, the second of the two accounts that look alike.
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(list->ListIndex(), 2);
    EXPECT_TRUE(w->button("EditButton")->isEnabled());
    EXPECT_TRUE(w->button("DeleteButton")->isEnabled());
    w->button("EditButton")->Push();
    EXPECT_EQ(w->ArrayIndex, 2);
    EXPECT_EQ(w->field("username")->Text(), "second");   // its own account, not the first alike
    // Escape cancels: nothing changes, the row stays selected.
    w->field("username")->setText("changed");
    w->field("username")->setFocus();
    // The key is sent to the field, not to a button: it has to find its way to AccountCancel from
    // wherever the user is typing.
    QTest::keyClick(w->field("username"), Qt::Key_Escape);
    EXPECT_EQ(w->PagePanel1()->Value(), 0);
    EXPECT_EQ(host->accounts[2].Gebruikersnaam, "second");
    EXPECT_EQ(list->ListIndex(), 2);
    EXPECT_TRUE(w->button("DeleteButton")->isEnabled());

    // A double click on a row opens that row's account; Return saves the form.
    const QPoint row1 = list->visualItemRect(list->topLevelItem(1)).center();
    // The row's rectangle is in coordinates of the viewport, so the click goes to the viewport and
    // not to the list itself.
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, row1);
    EXPECT_EQ(w->PagePanel1()->Value(), 1);
    EXPECT_EQ(w->field("username")->Text(), "first");
    w->field("MailServer")->setText("pop2");
    w->field("MailServer")->setFocus();
    QTest::keyClick(w->field("MailServer"), Qt::Key_Return);
    EXPECT_EQ(w->PagePanel1()->Value(), 0);
    EXPECT_EQ(host->accounts[1].MailServer, "pop2");
    EXPECT_EQ(host->accounts[1].Gebruikersnaam, "first");
    EXPECT_EQ(list->Cell(1, 1), "pop2");

    // Delete by a click on the row and the button.
    const QPoint row0 = list->visualItemRect(list->topLevelItem(0)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row0);
    EXPECT_TRUE(w->button("DeleteButton")->isEnabled());
    QTest::mouseClick(w->button("DeleteButton"), Qt::LeftButton);
    ASSERT_EQ(host->accounts.size(), 3);
    // The accounts behind the deleted one move up by one, so "first", until now at index 1, is at
    // index 0.
    EXPECT_EQ(host->accounts[0].Gebruikersnaam, "first");
    EXPECT_EQ(list->List(0), "same@x.nl");
    EXPECT_EQ(list->ListIndex(), -1);
    EXPECT_FALSE(w->button("DeleteButton")->isEnabled());
    EXPECT_FALSE(w->button("EditButton")->isEnabled());
}

TEST_F(PrefWindowTest, SavingAndDeletingAnAccountEmptyTheAlertForm)
{
    host->fileAccounts = {account("a@x.nl", "pop")};
    host->fileAlerts = {rule("boss@x.nl", 4)};
    PrefWindow* w = open();
    // Puts a rule into the alert form before the account is touched, so that there is something to
    // empty afterwards.
    w->AlertList()->setListIndex(0);
    EXPECT_EQ(w->field("Email1")->Text(), "boss@x.nl");
    EXPECT_TRUE(w->button("DeleteAlert")->isEnabled());
    w->AccountList()->setListIndex(0);
    w->button("EditButton")->Push();
    saveForm(w);
    EXPECT_EQ(w->field("Email1")->Text(), "");
    EXPECT_EQ(w->popup("Geluid1")->ListIndex(), 0);
    EXPECT_FALSE(w->button("DeleteAlert")->isEnabled());
    // Only the form is emptied; the rule itself stays in the list.
    EXPECT_EQ(w->AlertList()->ListCount(), 1);
}

TEST_F(PrefWindowTest, AStoredPasswordThatDidNotDecipherIsNeverDestroyed)
{
    Account kept = account("k@x.nl", "pop");
    // An account whose stored password could not be read has an empty password and carries the
    // stored text in KeptPasswordField instead. The form shows the password as empty, so an
    // untouched field must not be taken for a wish to clear it.
    kept.Wachtwoord.clear();
    kept.KeptPasswordField = "FIELD-1";
    // Same address and server, another stored text. After the first account gets a new address, a
    // search by the old one would find the twin, so mixing the two up shows as FIELD-1 in place of
    // FIELD-2.
    Account twin = kept;
    twin.KeptPasswordField = "FIELD-2";
    host->fileAccounts = {kept, twin};
    PrefWindow* w = open();
    auto edit = [&](int row) {
        w->AccountList()->setListIndex(row);
        w->button("EditButton")->Push();
        EXPECT_EQ(w->field("Password")->Text(), "") << "shown empty";
    };
    // Saved unchanged, then with a new address and server: still the stored text.
    edit(0);
    saveForm(w);
    EXPECT_EQ(host->accounts[0].KeptPasswordField, "FIELD-1");
    edit(0);
    w->field("Email")->setText("new@x.nl");
    w->field("MailServer")->setText("pop.new");
    saveForm(w);
    EXPECT_EQ(host->accounts[0].KeptPasswordField, "FIELD-1");
    EXPECT_EQ(host->accounts[0].Wachtwoord, "");
    // Its twin (same address and server as it had) keeps its own.
    edit(1);
    saveForm(w);
    EXPECT_EQ(host->accounts[1].KeptPasswordField, "FIELD-2");
    // A typed password replaces it.
    edit(1);
    w->field("Password")->setText("typed");
    saveForm(w);
    EXPECT_EQ(host->accounts[1].Wachtwoord, "typed");
    // Once a new password is typed, the old stored text has to go; otherwise the account would
    // hold two passwords.
    EXPECT_EQ(host->accounts[1].KeptPasswordField, "");
    // Deleting the account drops it; a new account has none.
    w->AccountList()->setListIndex(0);
    // The twin moves to index 0 after this. The account added next is empty, and neither of the
    // two may still carry FIELD-1.
    w->button("DeleteButton")->Push();
    w->button("NewButton")->Push();
    saveForm(w);
    for (const Account& a : std::as_const(host->accounts))
        EXPECT_NE(a.KeptPasswordField, "FIELD-1");
}

TEST_F(PrefWindowTest, SavingNeverWritesPastTheEndOfTheAccounts)
{
    host->fileAccounts = {account("a@x.nl", "pop"), account("b@x.nl", "pop")};
    PrefWindow* w = open();
    w->AccountList()->setListIndex(1);
    w->button("EditButton")->Push();
    // The form was opened for row 1, but the host now holds one account, so index 1 is just past
    // the end. The save has to append instead of assigning there, which brings the size back to 2.
    host->accounts.removeLast();   // the list shrank under the open form
    saveForm(w);
    ASSERT_EQ(host->accounts.size(), 2);
    EXPECT_EQ(host->accounts[1].Email, "b@x.nl");
    // A row beyond the list reaches nothing.
    host->accounts.clear();
    // The list on screen still shows its two rows, so row 1 can be selected although the host has
    // no account left.
    w->AccountList()->setListIndex(1);
    w->EditAccount();
    w->DeleteAccount();
    EXPECT_EQ(w->PagePanel1()->Value(), 0);
}

// Runs one sequence of saves and deletions on the same window. Each step starts from the rules the
// previous one left, so steps cannot be reordered or removed alone.
TEST_F(PrefWindowTest, AlertRulesSavedAndDeletedByTheirAddress)
{
    struct Step {
        const char* what;
        int select;               // row to select first, -1 none
        // A null string leaves the field as the selection filled it, while "" empties it. Both
        // cases occur, so they have to stay distinct.
        QString address;          // typed into the address field afterwards (null: leave)
        // -2 means leave alone, because -1 is already taken: it is the pop-up's value for no row.
        int soundRow;             // chosen afterwards (-2: leave)
        const char* press;        // "save" or "delete"
        QStringList rules;        // "<address>=<sound>" afterwards
    };
    const Step steps[] = {
        {"new", -1, "boss@x.nl", 3, "save", {"boss@x.nl=2"}},
        {"another", -1, "wife@x.nl", 0, "save", {"boss@x.nl=2", "wife@x.nl=-1"}},
        {"existing, other letter case", -1, "BOSS@x.nl", 13, "save", {"boss@x.nl=12", "wife@x.nl=-1"}},
        {"empty address", -1, "", 2, "save", {"boss@x.nl=12", "wife@x.nl=-1", "=1"}},
        {"selected and saved unchanged", 0, QString(), -2, "save", {"boss@x.nl=12", "wife@x.nl=-1", "=1"}},
        {"edited address adds", 1, "son@x.nl", -2, "save",
         {"boss@x.nl=12", "wife@x.nl=-1", "=1", "son@x.nl=-1"}},
        {"delete with no match", 0, "nobody@x.nl", -2, "delete",
         {"boss@x.nl=12", "wife@x.nl=-1", "=1", "son@x.nl=-1"}},
        {"delete the edited address", 0, "wife@x.nl", -2, "delete", {"boss@x.nl=12", "=1", "son@x.nl=-1"}},
        {"delete the empty address", -1, "", -2, "delete", {"boss@x.nl=12", "son@x.nl=-1"}},
    };
    PrefWindow* w = open();
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        // Selecting fills the form, so it comes before the address and the sound; the other way
        // round it would overwrite them.
        if (s.select >= 0)
            w->AlertList()->setListIndex(s.select);
        if (!s.address.isNull())
            w->field("Email1")->setText(s.address);
        if (s.soundRow != -2)
            w->popup("Geluid1")->setListIndex(s.soundRow);
        // DeleteAlert is disabled while no rule is selected, and some steps delete by a typed
        // address alone. Enabling it lets those steps reach the code behind the button.
        w->button(s.press == QLatin1String("save") ? "SaveAlert" : "DeleteAlert")->setEnabled(true);
        w->button(s.press == QLatin1String("save") ? "SaveAlert" : "DeleteAlert")->Push();
        QStringList rules;
        for (const Alert& a : std::as_const(host->alerts))
            rules << a.Email + QLatin1Char('=') + QString::number(a.Geluid);
        EXPECT_EQ(rules, s.rules);
        QStringList rows;
        for (int i = 0; i < w->AlertList()->ListCount(); ++i)
            rows << w->AlertList()->List(i);
        // One row for each rule, the one with the empty address included.
        EXPECT_EQ(rows.size(), rules.size());
    }

}

TEST_F(PrefWindowTest, RulesWhoseAddressesDifferOnlyInLetterCaseAreEachShownChangedAndDeleted)
{
    PrefWindow* w = open();
    // Rules of one address, in two letter cases and twice the same (a file can hold them): each
    // row shows, changes and deletes its own rule.
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        // Restored on each turn, since the turn changes one rule and then deletes it. The
        // different paths serve as names for the rules, as two of the addresses are identical.
        host->alerts = {rule("Boss@x.nl", 1, "/s/one.wav"), rule("boss@x.nl", 5, "/s/two.wav"),
                        rule("boss@x.nl", 7, "/s/three.wav")};
        const QList<Alert> before = host->alerts;
        w->FillList();
        w->AlertList()->setListIndex(row);
        EXPECT_EQ(w->field("Email1")->Text(), before[row].Email);
        EXPECT_EQ(w->popup("Geluid1")->ListIndex(), before[row].Geluid + 1);
        EXPECT_EQ(w->SoundFile1, before[row].SoundFile);
        // Row 4 stores sound 3, a number none of the three rules has, so the changed rule can be
        // recognised.
        w->popup("Geluid1")->setListIndex(4);
        w->button("SaveAlert")->Push();
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(host->alerts[i].Geluid, i == row ? 3 : before[i].Geluid) << i;
        EXPECT_EQ(w->field("Email1")->Text(), "");
        EXPECT_FALSE(w->button("DeleteAlert")->isEnabled());

        // Saving emptied the form and dropped the selection, so the row has to be chosen again
        // before the delete.
        w->AlertList()->setListIndex(row);
        w->button("DeleteAlert")->Push();
        QStringList left;
        for (const Alert& a : std::as_const(host->alerts))
            left << a.SoundFile;
        QStringList expected = {"/s/one.wav", "/s/two.wav", "/s/three.wav"};
        expected.removeAt(row);
        EXPECT_EQ(left, expected);
    }
    // Without a selection the first rule of the address is the one found, in any letter case.
    host->alerts = {rule("Boss@x.nl", 1), rule("boss@x.nl", 5)};
    w->FillList();
    w->field("Email1")->setText("BOSS@X.NL");
    w->popup("Geluid1")->setListIndex(3);
    w->button("SaveAlert")->Push();
    EXPECT_EQ(host->alerts[0].Geluid, 2);
    EXPECT_EQ(host->alerts[1].Geluid, 5);
    // A selected rule whose address was edited away is not the one saved: the edited address is.
    w->AlertList()->setListIndex(1);
    w->field("Email1")->setText("other@x.nl");
    w->button("SaveAlert")->Push();
    // The address matches no rule, so a third is added and the selected one stays as it was.
    ASSERT_EQ(host->alerts.size(), 3);
    EXPECT_EQ(host->alerts[2].Email, "other@x.nl");
    EXPECT_EQ(host->alerts[1].Geluid, 5);
}

TEST_F(PrefWindowTest, TheChosenPersonalSoundFileIsShownOnItsRow)
{
    QTemporaryDir dir;
    // The space in the name shows that the path reaches the help tag unaltered.
    const QString wav = dir.filePath("my tone.wav");
    ASSERT_TRUE(QFile::copy(QStringLiteral(LUMBREL_BUILD_DIR "/Resources/Geluid05.wav"), wav));
    Account a = account("a@x.nl", "pop");
    // 14 is stored for a personal sound and selects row 15, the only row with a file of its own to
    // show.
    a.Geluid = 14;
    host->fileAccounts = {a};
    host->fileAlerts = {rule("boss@x.nl", 14, "/s/boss.wav"), rule("wife@x.nl", -1)};
    PrefWindow* w = open();
    rb::ComboBox* geluid = w->popup("Geluid");
    rb::ComboBox* geluid1 = w->popup("Geluid1");
    constexpr int personal = 15;
    EXPECT_EQ(geluid->RowHelpTag(personal), "");

    // A stored account's file: on its row, and on the pop-up while "Personal" is selected.
    w->AccountList()->setListIndex(0);
    w->button("EditButton")->Push();
    EXPECT_EQ(geluid->RowHelpTag(personal), a.SoundFile);
    EXPECT_EQ(geluid->toolTip(), a.SoundFile);
    // The pop-up's own tip follows the selection and disappears with "Geen", but the path stays
    // with the "Personal" row, so the user can still see which file that row stands for.
    geluid->setListIndex(0);   // "Geen"
    EXPECT_EQ(geluid->toolTip(), "");
    EXPECT_EQ(geluid->RowHelpTag(personal), a.SoundFile);
    // A file chosen now.
    dialog->answer = wav;
    geluid->setListIndex(personal);
    settle();
    EXPECT_EQ(geluid->RowHelpTag(personal), wav);
    EXPECT_EQ(geluid->toolTip(), wav);

    // A selected rule's file, on the alert form's pop-up only.
    w->AlertList()->setListIndex(0);
    EXPECT_EQ(geluid1->RowHelpTag(personal), "/s/boss.wav");
    EXPECT_EQ(geluid1->toolTip(), "/s/boss.wav");
    // The account form's pop-up still shows the file chosen before; each of the two keeps its own
    // path.
    EXPECT_EQ(geluid->RowHelpTag(personal), wav);
    w->AlertList()->setListIndex(1);
    // A rule without a file clears the tag that the rule before it left.
    EXPECT_EQ(geluid1->RowHelpTag(personal), "");
    EXPECT_EQ(geluid1->toolTip(), "");
    // No other row carries a help tag.
    for (int row = 0; row < personal; ++row)
        EXPECT_EQ(geluid->RowHelpTag(row), "") << row;
}

TEST_F(PrefWindowTest, IntervalRowsComeFromOneTable)
{
    PrefWindow* w = open();
    rb::ComboBox* interval = w->popup("Interval");
    // The pop-up must have exactly one row for each entry of the table, otherwise the index used
    // below would leave the table.
    ASSERT_EQ(interval->ListCount(), int(PrefWindow::kIntervalMinutes.size()));
    const QStringList texts = {"5 Minuten", "10 Minuten", "15 Minuten", "20 Minuten", "25 Minuten", "30 Minuten"};
    for (int row = 0; row < interval->ListCount(); ++row) {
        SCOPED_TRACE(row);
        const int32_t minutes = PrefWindow::kIntervalMinutes[std::size_t(row)];
        EXPECT_EQ(minutes, (row + 1) * 5);
        EXPECT_EQ(interval->List(row), texts.value(row));
        // The two conversions undo each other for each row: row 2 gives 15 minutes and 15 minutes
        // gives row 2.
        EXPECT_EQ(PrefWindow::RowOfInterval(minutes), row);
        EXPECT_EQ(PrefWindow::IntervalOfRow(row), minutes);
    }
    // Values next to a step (4, 6, 29), past the end (35, 60) and below zero have no row. None is
    // rounded to the nearest one.
    for (int32_t minutes : {0, 1, 4, 6, 7, 29, 35, 60, -5})
        EXPECT_EQ(PrefWindow::RowOfInterval(minutes), -1) << minutes;
    // Rows outside the table give 0 rather than reading beyond it; -1 is what the pop-up reports
    // when nothing is chosen.
    for (int row : {-1, 6, 100})
        EXPECT_EQ(PrefWindow::IntervalOfRow(row), 0) << row;
}

TEST_F(PrefWindowTest, EachFormKeepsItsOwnPersonalSound)
{
    host->fileAccounts = {account("a@x.nl", "pop")};
    host->fileAlerts = {rule("boss@x.nl", 14, "/s/boss.mp3")};
    PrefWindow* w = open();
    // The account form is opened and stays open on its own tab while the alert form is used, so
    // both have a personal sound at the same time.
    w->AccountList()->setListIndex(0);
    w->button("EditButton")->Push();
    EXPECT_EQ(w->SoundFile, "/s/a@x.nl.wav");
    // Meanwhile on the Alerts tab: a rule is selected and a file chosen.
    w->AlertList()->setListIndex(0);
    EXPECT_EQ(w->popup("Geluid1")->ListIndex(), 15);
    EXPECT_EQ(w->SoundFile1, "/s/boss.mp3");
    EXPECT_TRUE(dialog->asked.isEmpty()) << "showing a rule asks for no file";
    dialog->answer = "/s/other.wav";
    // The pop-up already stands on row 15 from showing the rule. Leaving it first makes choosing
    // "Personal" a change, which is what starts the dialog.
    w->popup("Geluid1")->setListIndex(0);
    w->popup("Geluid1")->setListIndex(15);
    settle();
    w->button("SaveAlert")->Push();
    EXPECT_EQ(host->alerts[0].SoundFile, "/s/other.wav");
    // The account form saves its own path.
    w->popup("Geluid")->setListIndex(15 - 0);
    // Setting the answer after the row was chosen is early enough, because the dialog runs only in
    // the settle() that follows.
    dialog->answer = "";   // cancelled: back to "Geen", the path stays
    settle();
    saveForm(w);
    // The sound goes back to -1 but the path is saved all the same, and it is the account's own,
    // not the "/s/other.wav" chosen on the alert form.
    EXPECT_EQ(host->accounts[0].SoundFile, "/s/a@x.nl.wav");
    EXPECT_EQ(host->accounts[0].Geluid, -1);
}

// Return held down on Nieuw opens the form once and saves nothing (its repeats reached the
// address field, where they pressed Opslaan); held in a field of an edited account it saves that
// account once; after Wissen by the keyboard the focus is on the list, so a second Return does
// not close the window.
TEST_F(PrefWindowTest, AHeldKeyPressesOnceAndOnlyWhereItWentDown)
{
    host->fileAccounts = {account("a@x.nl", "pop"), account("b@x.nl", "pop")};
    PrefWindow* w = open();
    // Keys go to the focused control of the active window, so the test waits until the window is
    // active before it relies on focus.
    QApplication::setActiveWindow(w);
    ASSERT_TRUE(QTest::qWaitForWindowActive(w, 2000));

    w->button("NewButton")->setFocus();
    // Opening the form moves the focus to the address field while the key is still down, so the
    // repeats arrive there. They have to be ignored, or they would press the default button and
    // save an empty account.
    holdKey(Qt::Key_Return);
    EXPECT_EQ(w->PagePanel1()->Value(), 1) << "Nieuw did not open the form";
    EXPECT_EQ(QApplication::focusWidget(), w->field("Email"));
    EXPECT_EQ(host->accounts.size(), 2) << "the key's repeats saved the new form";
    holdKey(Qt::Key_Escape);
    EXPECT_EQ(w->PagePanel1()->Value(), 0);
    EXPECT_EQ(host->accounts.size(), 2);

    // The control: Return held in a field of an edited account saves it, once.
    w->AccountList()->setListIndex(1);
    w->button("EditButton")->Push();
    w->field("MailServer")->setText("pop2");
    w->field("MailServer")->setFocus();
    holdKey(Qt::Key_Return);
    EXPECT_EQ(w->PagePanel1()->Value(), 0);
    ASSERT_EQ(host->accounts.size(), 2);
    EXPECT_EQ(host->accounts[1].MailServer, "pop2");
    // After the save the focus is on the list, not on a button that another Return would press.
    EXPECT_EQ(QApplication::focusWidget(), w->AccountList());

    // A key that went down on one control and comes up on another presses nothing.
    w->button("NewButton")->setFocus();
    // Press and release are sent separately so that the focus can move between them. The button
    // lost the focus before the release, so the form does not open.
    sendKey(QEvent::KeyPress, Qt::Key_Return);
    w->AccountList()->setFocus();
    sendKey(QEvent::KeyRelease, Qt::Key_Return);
    EXPECT_EQ(w->PagePanel1()->Value(), 0);

    // Wissen by the keyboard, then Return again: the window stays open.
    w->AccountList()->setListIndex(0);
    w->button("DeleteButton")->setFocus();
    holdKey(Qt::Key_Return, 0);
    ASSERT_EQ(host->accounts.size(), 1);
    // Deleting clears the selection and disables the button that had the focus. The focus has to
    // go to the list on purpose, as the next Return acts on whatever holds it.
    EXPECT_EQ(QApplication::focusWidget(), w->AccountList());
    holdKey(Qt::Key_Return, 0);
    EXPECT_FALSE(w->isClosed()) << "the second Return closed the window";
    // Closing writes the preferences, so no write confirms that the window was not closed.
    EXPECT_EQ(host->writes, 0);

    // The same on the Alerts tab.
    host->alerts = {rule("boss@x.nl", 3)};
    w->FillList();
    // The tab has to be in front before its button can take the focus and receive the key.
    w->TabPanel1()->setValue(1);
    w->AlertList()->setListIndex(0);
    w->button("DeleteAlert")->setFocus();
    holdKey(Qt::Key_Return, 0);
    EXPECT_TRUE(host->alerts.isEmpty());
    EXPECT_EQ(QApplication::focusWidget(), w->AlertList());
    holdKey(Qt::Key_Return, 0);
    EXPECT_FALSE(w->isClosed()) << "the second Return closed the window";
}

// A preview still playing stops when another row of either pop-up is chosen and when the
// window closes; a form filled by code stops nothing.
TEST_F(PrefWindowTest, APreviewStopsWhenAnotherSoundIsChosenOrTheWindowCloses)
{
    QTemporaryDir dir;
    const QString wav = dir.filePath("mine.wav");
    ASSERT_TRUE(QFile::copy(QStringLiteral(LUMBREL_BUILD_DIR "/Resources/Geluid05.wav"), wav));
    PrefWindow* w = open();
    rb::ComboBox* geluid = w->popup("Geluid");
    geluid->setListIndex(2);
    // Row 2 is the first sound. It is started as one that can be stopped, and nothing is stopped
    // yet because nothing was playing before it.
    EXPECT_EQ(sounds->stoppable, QStringList{"Geluid01.wav"});
    EXPECT_TRUE(sounds->stopped.isEmpty());
    dialog->answer = wav;
    geluid->setListIndex(15);
    settle();
    // The inner parentheses are needed: the preprocessor does not treat braces as grouping, so it
    // would split the list at its comma into two macro arguments.
    EXPECT_EQ(sounds->stoppable, (QStringList{"Geluid01.wav", wav}));
    EXPECT_EQ(sounds->stopped, QStringList{"Geluid01.wav"});
    // Filling the form moves the pop-up to row 4 but counts as no choice by the user, so the
    // preview of the chosen file goes on.
    w->FillForm(account("a@x.nl", "pop"), -1);
    EXPECT_EQ(sounds->stopped, QStringList{"Geluid01.wav"});
    // The other form's pop-up stops the preview as well, so the two share one running sound. Row 4
    // then starts sound 3, which the close below has to stop.
    w->popup("Geluid1")->setListIndex(4);
    EXPECT_EQ(sounds->stopped, (QStringList{"Geluid01.wav", wav}));
    w->Close();
    EXPECT_EQ(sounds->stopped, (QStringList{"Geluid01.wav", wav, "Geluid03.wav"}));
    // The recorder adds a stoppable sound to both lists and a plain one to "played" alone, so
    // equal lists show that no sound was started without a way to stop it.
    EXPECT_EQ(sounds->played, sounds->stoppable) << "every sound of the window is a preview";
}

// A rule typed in while a rule whose sound has no row is shown starts from a new rule's
// defaults ("Geen", no path), not from the shown rule's number and path; so does another rule
// found by its address. The shown rule itself keeps its number.
TEST_F(PrefWindowTest, ANewRuleStartsFromItsOwnDefaultsNotTheShownRules)
{
    // Sound 99 has no row, so the pop-up shows -1 and the number lives on only behind the form.
    // That hidden number and its path are what must not slip into another rule.
    host->fileAlerts = {rule("odd@x.nl", 99, "/s/odd.wav"), rule("boss@x.nl", 3, "/s/boss.wav")};
    PrefWindow* w = open();
    // Selects a rule and makes sure that the form took it over, since the steps below depend on
    // starting from the shown rule.
    const auto showRule = [&](int row) {
        w->AlertList()->setListIndex(row);
        EXPECT_EQ(w->field("Email1")->Text(), host->alerts.at(row).Email);
    };
    showRule(0);
    EXPECT_EQ(w->popup("Geluid1")->ListIndex(), -1);
    w->field("Email1")->setText("new@x.nl");
    w->button("SaveAlert")->Push();
    ASSERT_EQ(host->alerts.size(), 3);
    EXPECT_EQ(host->alerts[2].Email, "new@x.nl");
    // The pop-up was not touched and stands on no row, so the new rule gets "Geen" (-1) and not
    // the 99 of the shown rule.
    EXPECT_EQ(host->alerts[2].Geluid, -1);
    EXPECT_EQ(host->alerts[2].SoundFile, "");

    showRule(0);
    w->field("Email1")->setText("boss@x.nl");
    w->button("SaveAlert")->Push();
    // Saving under another rule's address with the pop-up untouched leaves that rule its own sound
    // and path.
    EXPECT_EQ(host->alerts[1].Geluid, 3);
    EXPECT_EQ(host->alerts[1].SoundFile, "/s/boss.wav");

    // A row chosen on the form is stored, for a new rule as for the shown one.
    showRule(0);
    w->field("Email1")->setText("other@x.nl");
    w->popup("Geluid1")->setListIndex(6);
    w->button("SaveAlert")->Push();
    ASSERT_EQ(host->alerts.size(), 4);
    // Row 6 stores 5. The path stays empty, because it would have come from the shown rule and not
    // from the user's choice.
    EXPECT_EQ(host->alerts[3].Geluid, 5);
    EXPECT_EQ(host->alerts[3].SoundFile, "");

    showRule(0);
    // Nothing was edited, so the shown rule is saved onto itself, and a number without a row
    // survives.
    w->button("SaveAlert")->Push();
    EXPECT_EQ(host->alerts[0].Geluid, 99);
    EXPECT_EQ(host->alerts[0].SoundFile, "/s/odd.wav");
}
