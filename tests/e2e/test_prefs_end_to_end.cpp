// The preferences window of the real program on the test X server, as a new user meets it: the
// program starts with no preference file; from the tray menu the window is opened, an account
// for a Dovecot mailbox of this test's own is typed in with its password, a sound is picked from
// the pop-up (and heard on the test's audio sink), an alert rule is added and the window is
// closed. The file then holds the account with its password enciphered. Started again, the
// program checks that account. Last, a termination signal with the window open still writes the
// file. Runs alone: it clicks and types on the shared display.
#include "FakeNotifications.h"
#include "Pop3TestKit.h"
#include "SinkRecording.h"
#include "support/HeardTone.h"
#include "support/ProgramRun.h"
#include "support/TestEnv.h"

#include "cipher/Cipher.h"

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using programtest::click;
using programtest::keys;
using programtest::pollUntil;
using programtest::readFile;
using programtest::runTool;

// The first visible window whose name matches a pattern (of a process, when given); empty
// when there is none.
QString windowId(const QString& display, const QString& pattern, qint64 pid = 0)
{
    QStringList args{QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible")};
    if (pid > 0)
        args << QStringLiteral("--pid") << QString::number(pid);
    args << QStringLiteral("--name") << pattern;
    return QString::fromUtf8(runTool(display, QStringLiteral("xdotool"), args)).section(QLatin1Char('\n'), 0, 0).trimmed();
}

// The name a window carries for the window manager (_NET_WM_NAME), as xprop reads it.
QString netWmName(const QString& display, const QString& id)
{
    const QString line = QString::fromUtf8(
        runTool(display, QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("_NET_WM_NAME")}));
    const auto m = QRegularExpression(QStringLiteral("^_NET_WM_NAME\\(UTF8_STRING\\) = \"(.*)\"\\s*$")).match(line);
    return m.hasMatch() ? m.captured(1) : QStringLiteral("(none: %1)").arg(line.trimmed());
}

// The preferences window of the program on the display: its content's place on the screen.
std::optional<QRect> prefWindow(const QString& display)
{
    const QString id = windowId(display, QStringLiteral("^Lumbrel Setup$"));
    if (id.isEmpty())
        return std::nullopt;
    const QString g = QString::fromUtf8(runTool(display, QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), id}));
    const auto m = QRegularExpression(QStringLiteral("Position: (-?\\d+),(-?\\d+).*Geometry: (\\d+)x(\\d+)"),
                                      QRegularExpression::DotMatchesEverythingOption)
                       .match(g);
    if (!m.hasMatch())
        return std::nullopt;
    return QRect(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt());
}

// The value of a key of the first dictionary in an array of the file's text.
QString valueIn(const QString& xml, const QString& array, const QString& key)
{
    const int at = xml.indexOf(QStringLiteral("<key>") + array + QStringLiteral("</key>"));
    if (at < 0)
        return QString();
    const auto m = QRegularExpression(QStringLiteral("<key>") + QRegularExpression::escape(key)
                                      + QStringLiteral("</key>\\s*<(?:string|integer)>([^<]*)<"))
                       .match(xml, at);
    return m.hasMatch() ? m.captured(1) : QString();
}

class PrefsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_DISPLAY();
        REQUIRE_TRAY();
        REQUIRE_DOVECOT();
        REQUIRE_PULSE();
        display = *testenv::var("TEST_DISPLAY");
        shots = qEnvironmentVariable("LUMBREL_TEST_SCREENSHOTS");
    }
    // A picture of the screen, kept when the environment names a folder for them.
    void screenshot(const QString& name)
    {
        if (!shots.isEmpty())
            runTool(display, QStringLiteral("import"),
                    {QStringLiteral("-window"), QStringLiteral("root"), shots + QLatin1Char('/') + name + ".png"});
    }
    // Opens the Preferences item of the tray menu (the last but one) and waits for the window.
    std::optional<QRect> openPreferences(programtest::ProgramRun& program)
    {
        std::optional<QRect> icon;
        if (!pollUntil([&] { return (icon = programtest::trayIcon(display)).has_value(); }, 20000))
            return std::nullopt;
        const qint64 before = readFile(program.menuLog()).size();
        click(display, programtest::clickPoint(*icon), 1);
        if (!pollUntil([&] { return readFile(program.menuLog()).size() > before; }, 10000))
            return std::nullopt;
        keys(display, {QStringLiteral("Up"), QStringLiteral("Up"), QStringLiteral("Return")});
        std::optional<QRect> window;
        pollUntil([&] { return (window = prefWindow(display)).has_value(); }, 10000);
        return window;
    }
    // A click at a point of the window's content.
    void clickAt(const QRect& window, int x, int y) { click(display, window.topLeft() + QPoint(x, y), 1); }
    void type(const QString& text)
    {
        runTool(display, QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("5"), text});
    }
    // Writes how long a tone was heard into the log, once half a second more is recorded.
    void logHeard(const sinktest::SinkRecorder& recorder, double frequency, const char* what, double seconds)
    {
        const qint64 bytes = recorder.bytes();
        pollUntil([&] { return recorder.bytes() > bytes + 44100; }, 3000);
        std::fprintf(stderr, "%s: %.3f s of %.2f s heard\n", what, heardtone::secondsHeard(recorder.samples(), frequency),
                     seconds);
    }
    // Clicks into a text field and types over what it holds.
    void fill(const QRect& window, QPoint field, const QString& text)
    {
        clickAt(window, field.x(), field.y());
        keys(display, {QStringLiteral("ctrl+a")});
        type(text);
    }

    // Waits until the program has handled everything sent before: it logs its menu when the
    // tray menu opens, which it does only after the earlier input; Escape closes the menu.
    bool handled(programtest::ProgramRun& program)
    {
        const qint64 pid = program.process().processId();
        std::optional<QRect> icon;
        if (!pollUntil([&] { return (icon = programtest::trayIcon(display)).has_value(); }, 10000))
            return false;
        const qint64 before = readFile(program.menuLog()).size();
        const auto shown = [&] {
            return QString::fromUtf8(runTool(display, QStringLiteral("xdotool"),
                                             {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                              QStringLiteral("--pid"), QString::number(pid)}))
                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        };
        const QStringList windowsBefore = shown();
        QStringList menu;   // the windows that came with the menu
        // Clicks shortly after each other at one spot would make a double click on the icon,
        // which opens no menu: each click goes to the other side of the icon.
        static int side = 1;
        side = -side;
        click(display, programtest::clickPoint(*icon) + QPoint(side * std::max(1, icon->width() / 4), 0), 1);
        if (!pollUntil([&] {
                if (readFile(program.menuLog()).size() <= before)
                    return false;
                menu.clear();
                for (const QString& id : shown())
                    if (!windowsBefore.contains(id))
                        menu << id;
                return !menu.isEmpty();
            }, 10000))
            return false;
        keys(display, {QStringLiteral("Escape")});
        return pollUntil([&] {
            const QStringList now = shown();
            return std::none_of(menu.begin(), menu.end(), [&](const QString& id) { return now.contains(id); });
        }, 10000);
    }
    // Opens the sound pop-up at a point of the window; the windows of the program before it
    // opened, or nothing when its rows did not show. Windows are told apart by their places, not
    // counted: the About window of the start, hidden behind this one, closes by itself about
    // four seconds after the start, in the middle of a test's steps when the machine is busy.
    std::optional<QStringList> openPopup(programtest::ProgramRun& program, const QRect& window, QPoint popup)
    {
        const qint64 pid = program.process().processId();
        const QStringList before = programtest::visibleWindows(display, pid);
        clickAt(window, popup.x(), popup.y());
        const bool shown = pollUntil([&] {
            QStringList now = programtest::visibleWindows(display, pid);
            for (const QString& w : before)
                now.removeOne(w);
            return !now.isEmpty();
        }, 5000);
        return shown ? std::optional<QStringList>(before) : std::nullopt;
    }
    // Picks "Personal" in the sound pop-up at a point of the window and, in the file dialog
    // that opens, a file by typing its path.
    ::testing::AssertionResult choosePersonalSound(programtest::ProgramRun& program, const QRect& window, QPoint popup,
                                                   const QString& path, const char* shot = nullptr)
    {
        const qint64 pid = program.process().processId();
        const std::optional<QStringList> beforePopup = openPopup(program, window, popup);
        if (!beforePopup)
            return ::testing::AssertionFailure() << "the pop-up did not open its rows";
        // The windows while the rows are open, and the rows' own: the dialog is a window that
        // is none of these (the rows may still be closing when it opens). Another window that
        // opens or closes meanwhile is neither the rows nor the dialog.
        const QStringList withRows = programtest::visibleWindows(display, pid);
        QStringList rows = withRows;
        for (const QString& w : *beforePopup)
            rows.removeOne(w);
        if (rows.isEmpty())
            return ::testing::AssertionFailure() << "the pop-up's rows closed by themselves";
        keys(display, {QStringLiteral("End"), QStringLiteral("Return")});   // "Personal"
        // The dialog opens with the keyboard focus in its name field.
        QStringList dialog;
        const auto dialogShown = [&] {
            dialog = programtest::visibleWindows(display, pid);
            for (const QString& w : withRows)
                dialog.removeOne(w);
            return !dialog.isEmpty();
        };
        if (!pollUntil(dialogShown, 5000))
            return ::testing::AssertionFailure() << "no file dialog";
        const auto noneShown = [&](const QStringList& windows) {
            const QStringList now = programtest::visibleWindows(display, pid);
            return std::none_of(windows.begin(), windows.end(), [&](const QString& w) { return now.contains(w); });
        };
        if (!pollUntil([&] { return noneShown(rows); }, 5000))
            return ::testing::AssertionFailure()
                << "the pop-up's rows did not close: "
                << programtest::visibleWindows(display, pid).join(QLatin1Char(' ')).toStdString()
                << " (the rows: " << rows.join(QLatin1Char(' ')).toStdString() << ")";
        // The dialog's windows as they stand now that it has settled.
        dialog = programtest::visibleWindows(display, pid);
        for (const QString& w : *beforePopup)
            dialog.removeOne(w);
        if (dialog.isEmpty())
            return ::testing::AssertionFailure() << "the file dialog is gone before anything was typed";
        if (shot)
            screenshot(shot);
        type(path);
        // Return takes the typed path. While the name field's completion list is open, a Return
        // only closes that list, as it does for a user, who then presses Return again.
        for (int press = 0; press < 3; ++press) {
            keys(display, {QStringLiteral("Return")});
            if (pollUntil([&] { return noneShown(dialog); }, 3000))
                return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "the file dialog did not close";
    }
    // A key held down for a second, as a user holds it: the display repeats it meanwhile.
    void holdKey(const QString& key)
    {
        runTool(display, QStringLiteral("xdotool"),
                {QStringLiteral("keydown"), key, QStringLiteral("sleep"), QStringLiteral("1"), QStringLiteral("keyup"), key});
    }

    QString display;
    QString shots;
};

} // namespace

TEST_F(PrefsEndToEnd, ANewUserSetsUpAnAccountAndARuleAndTheNextStartChecksIt)
{
    REQUIRE_PRIVATE_BUS();
    notifytest::FakeNotificationServer server;
    ASSERT_TRUE(server.isServing());
    // A password the test display's keyboard can type (xdotool cannot type letters outside its
    // key map into a program that reads the map itself).
    const pop3test::DovecotMailbox mailbox = pop3test::DovecotMailbox::create(QStringLiteral("-Wq9#"));
    ASSERT_FALSE(mailbox.user().isEmpty()) << "no mailbox could be made";
    ASSERT_FALSE(mailbox.deliver(pop3test::makeMessage("Someone <someone@example.net>", "Hello", "Hi.\r\n")).isEmpty());

    programtest::ProgramRun program(display);
    ASSERT_TRUE(program.isValid());
    program.useBus(notifytest::privateBusAddress());
    program.logMenus();
    const QString file = program.config() + QStringLiteral("/Lumbrel Voorkeuren.plist");
    ASSERT_FALSE(QFile::exists(file));
    ASSERT_TRUE(program.start());

    const std::optional<QRect> window = openPreferences(program);
    ASSERT_TRUE(window.has_value()) << "the preferences window did not show";
    EXPECT_EQ(window->size(), QSize(518, 314));
    screenshot("1-list");

    // Nieuw, then the form: the keyboard focus starts in the address field.
    const QString address = QStringLiteral("newuser@example.test");
    clickAt(*window, 26 + 45, 266 + 10);
    type(address);
    fill(*window, {144 + 100, 104 + 11}, QStringLiteral("127.0.0.1"));
    fill(*window, {397 + 17, 104 + 11}, QString::number(testenv::pop3Port()));
    fill(*window, {144 + 100, 129 + 11}, mailbox.user());
    fill(*window, {144 + 100, 152 + 11}, mailbox.password());

    // The sound pop-up: a click opens its rows, the keys pick "Geluid 01", which is heard.
    sinktest::SinkRecorder recorder(program.path(QStringLiteral("sink.raw")));
    ASSERT_TRUE(recorder.started());
    // The recording runs before anything plays (a recording that is just starting may lose
    // the first moments it is given).
    ASSERT_TRUE(pollUntil([&] { return recorder.bytes() > 2 * 4410; }, 5000)) << "nothing recorded";
    ASSERT_TRUE(openPopup(program, *window, {353 + 64, 177 + 10}).has_value()) << "the pop-up did not open its rows";
    screenshot("2-popup");
    keys(display, {QStringLiteral("Down"), QStringLiteral("Return")});
    double share = 0;
    EXPECT_TRUE(pollUntil([&] { return (share = sinktest::strongestShare(recorder.samples(), 880)) > 0.5; }, 8000))
        << "sound 1 (880 Hz) was not heard; strongest share " << share;
    // Heard whole (a quarter of a second).
    double heard = 0;
    EXPECT_TRUE(pollUntil([&] { return (heard = heardtone::secondsHeard(recorder.samples(), 880)) >= 0.9 * 0.25; }, 5000))
        << "sound 1 was heard for " << heard << " s of 0.25 s";
    logHeard(recorder, 880, "built-in sound 1", 0.25);
    screenshot("3-form");

    // Return saves the form.
    keys(display, {QStringLiteral("Return")});
    // The Alerts tab by Control-Tab: a rule for the boss, with a sound file of the user's own,
    // picked in the file dialog by typing its path; it is heard too.
    keys(display, {QStringLiteral("ctrl+Tab")});
    fill(*window, {126 + 100, 225 + 11}, QStringLiteral("boss@example.org"));
    QDir().mkpath(program.path(QStringLiteral("my sounds")));
    const QString tone = program.path(QStringLiteral("my sounds/boss tone.wav"));
    runTool(display, QStringLiteral("sox"),
            {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"), QStringLiteral("-b"), QStringLiteral("16"),
             QStringLiteral("-c"), QStringLiteral("1"), tone, QStringLiteral("synth"), QStringLiteral("0.6"),
             QStringLiteral("sine"), QStringLiteral("660")});
    ASSERT_TRUE(QFile::exists(tone)) << "sox made no tone";
    ASSERT_TRUE(choosePersonalSound(program, *window, {126 + 54, 258 + 10}, tone, "4-dialog"));
    EXPECT_TRUE(pollUntil([&] { return (share = sinktest::strongestShare(recorder.samples(), 660)) > 0.5; }, 8000))
        << "the chosen file (660 Hz) was not heard; strongest share " << share;
    EXPECT_TRUE(pollUntil([&] { return (heard = heardtone::secondsHeard(recorder.samples(), 660)) >= 0.9 * 0.6; }, 5000))
        << "the chosen file was heard for " << heard << " s of 0.6 s";
    logHeard(recorder, 660, "the chosen file", 0.6);
    clickAt(*window, 318 + 40, 258 + 10);
    screenshot("5-alerts");
    // Gereed on the Alerts tab closes the window, which writes the file.
    clickAt(*window, 418 + 40, 274 + 10);
    ASSERT_TRUE(pollUntil([&] { return QFile::exists(file) && !prefWindow(display); }, 10000));

    const QString xml = QString::fromUtf8(readFile(file));
    EXPECT_EQ(valueIn(xml, "Accounts", "Email"), address) << xml.toStdString();
    EXPECT_EQ(valueIn(xml, "Accounts", "MailServer"), "127.0.0.1");
    EXPECT_EQ(valueIn(xml, "Accounts", "Port"), QString::number(testenv::pop3Port()));
    EXPECT_EQ(valueIn(xml, "Accounts", "Gebruikersnaam"), mailbox.user());
    EXPECT_EQ(valueIn(xml, "Accounts", "Geluid"), "1");
    EXPECT_EQ(valueIn(xml, "Accounts", "Interval"), "5");
    EXPECT_EQ(valueIn(xml, "Alerts", "Email"), "boss@example.org");
    EXPECT_EQ(valueIn(xml, "Alerts", "Geluid"), "14");
    EXPECT_EQ(valueIn(xml, "Alerts", "SoundFile"), tone);
    EXPECT_FALSE(xml.contains(mailbox.password())) << "the password is in the file in the clear";
    QString error;
    const auto passPhrase = cipher::LoadOrCreatePassPhrase(program.config() + QStringLiteral("/Lumbrel"), &error);
    ASSERT_TRUE(passPhrase) << error.toStdString();
    EXPECT_EQ(cipher::DecipherPasswordField(valueIn(xml, "Accounts", "Wachtwoord"), *passPhrase), mailbox.password());

    // The next start checks the account: its message count arrives.
    ASSERT_TRUE(program.stop(10000));
    EXPECT_EQ(program.process().exitCode(), 0);
    ASSERT_TRUE(program.start());
    const auto counted = [&] {
        for (const auto& c : server.calls())
            if (c.summary == address && c.body == QStringLiteral("1 bericht op server."))
                return true;
        return false;
    };
    ASSERT_TRUE(pollUntil(counted, 30000)) << "the account was not checked";
    for (const auto& c : server.calls())
        EXPECT_FALSE(c.body.contains(QStringLiteral("Onjuist"))) << c.body.toStdString();

    // A termination signal with the window open: the window closes first and writes the file.
    ASSERT_TRUE(openPreferences(program).has_value());
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_TRUE(program.stop(10000));
    EXPECT_EQ(program.process().exitCode(), 0);
    EXPECT_EQ(valueIn(QString::fromUtf8(readFile(file)), "Accounts", "Email"), address);
}

// Keys and clicks as a user on this desktop gives them: Return on a focused "Afbreken" cancels;
// a double click on "Nieuw" opens the form once (the second press does not reach "Afbreken",
// which then stands under the mouse); a double click on "Opslaan" saves once and leaves the
// window open ("Gereed" stands under the mouse after the save). Window titles are exactly the
// program's: the preferences window's and a notification window's.
TEST_F(PrefsEndToEnd, KeysAndDoubleClicksDoWhatTheUserMeantAndTitlesCarryNoSuffix)
{
    REQUIRE_PRIVATE_BUS();
    programtest::ProgramRun program(display);
    ASSERT_TRUE(program.isValid());
    // A bus of the test's own without a notification service: the program's own windows notify.
    program.useBus(notifytest::privateBusAddress());
    program.logMenus();
    const QString file = program.config() + QStringLiteral("/Lumbrel Voorkeuren.plist");
    ASSERT_TRUE(program.start());
    const qint64 pid = program.process().processId();

    // The start notification, a window of the program's own titled with the program's name.
    QString notification;
    ASSERT_TRUE(pollUntil([&] { return !(notification = windowId(display, QStringLiteral("^lumbrel$"), pid)).isEmpty(); }, 20000))
        << "no notification window";
    EXPECT_EQ(netWmName(display, notification), QStringLiteral("lumbrel"));

    const std::optional<QRect> window = openPreferences(program);
    ASSERT_TRUE(window.has_value()) << "the preferences window did not show";
    EXPECT_EQ(netWmName(display, windowId(display, QStringLiteral("^Lumbrel Setup$"), pid)), QStringLiteral("Lumbrel Setup"));
    const auto doubleClickAt = [&](int x, int y) {
        runTool(display, QStringLiteral("xdotool"),
                {QStringLiteral("mousemove"), QString::number(window->left() + x), QString::number(window->top() + y),
                 QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"), QStringLiteral("--delay"),
                 QStringLiteral("60"), QStringLiteral("1")});
    };
    const QPoint nieuw(26 + 45, 266 + 10), opslaan(402 + 40, 266 + 10), gereed(401 + 45, 266 + 10);

    // Nieuw, an address, Tab to "Afbreken" (past the four fields and "Opslaan"), Return.
    clickAt(*window, nieuw.x(), nieuw.y());
    type(QStringLiteral("cancelled@example.test"));
    keys(display, {QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"),
                   QStringLiteral("Tab"), QStringLiteral("Return")});
    ASSERT_TRUE(handled(program));
    screenshot("keys-1-after-afbreken");

    // A double click on "Nieuw": the form, with the keyboard in the address field; Return saves.
    doubleClickAt(nieuw.x(), nieuw.y());
    ASSERT_TRUE(handled(program));
    type(QStringLiteral("double@example.test"));
    keys(display, {QStringLiteral("Return")});
    ASSERT_TRUE(handled(program));
    screenshot("keys-2-after-double-nieuw");

    // A double click on "Opslaan": saved once, and the window stays open.
    clickAt(*window, nieuw.x(), nieuw.y());
    type(QStringLiteral("twice@example.test"));
    doubleClickAt(opslaan.x(), opslaan.y());
    ASSERT_TRUE(handled(program));
    screenshot("keys-3-after-double-opslaan");
    EXPECT_TRUE(prefWindow(display).has_value()) << "the double click closed the window";
    EXPECT_FALSE(QFile::exists(file)) << "the window was closed (it writes the file when it closes)";

    // "Gereed" closes it and writes the file.
    clickAt(*window, gereed.x(), gereed.y());
    ASSERT_TRUE(pollUntil([&] { return QFile::exists(file) && !prefWindow(display); }, 10000));
    const QString xml = QString::fromUtf8(readFile(file));
    EXPECT_FALSE(xml.contains(QStringLiteral("cancelled@example.test"))) << "Return on Afbreken saved the form";
    EXPECT_EQ(xml.count(QStringLiteral("double@example.test")), 1) << xml.toStdString();
    EXPECT_EQ(xml.count(QStringLiteral("twice@example.test")), 1) << xml.toStdString();
    ASSERT_TRUE(program.stop(10000));
    EXPECT_EQ(program.process().exitCode(), 0);
}

// Keys held down and keys pressed again, as a user gives them: Return held on a focused "Nieuw"
// opens the form once and saves nothing (its repeats reached the address field, where they
// pressed "Opslaan"); Return held in a field of an edited account saves it once; "Wissen" by
// the keyboard, then Return again, leaves the window open (the focus had moved on to "Gereed").
// The file then holds exactly what the user saved.
TEST_F(PrefsEndToEnd, HeldAndRepeatedKeysChangeOnlyWhatTheUserAskedFor)
{
    REQUIRE_PRIVATE_BUS();
    programtest::ProgramRun program(display);
    ASSERT_TRUE(program.isValid());
    program.useBus(notifytest::privateBusAddress());
    program.logMenus();
    // Accounts without a server: nothing is checked, nothing else shows up on the screen.
    const QString file = program.writePreferences(programtest::preferenceText(
        {{QStringLiteral("first@example.test"), QString()}, {QStringLiteral("second@example.test"), QString()}}, {}));
    ASSERT_FALSE(file.isEmpty());
    const QByteArray before = readFile(file);
    ASSERT_TRUE(program.start());
    const std::optional<QRect> window = openPreferences(program);
    ASSERT_TRUE(window.has_value()) << "the preferences window did not show";
    // A click on the list below its two rows gives it the keyboard focus and selects nothing.
    const QPoint listBelowRows(23 + 200, 40 + 190);
    const auto focusList = [&] { clickAt(*window, listBelowRows.x(), listBelowRows.y()); };

    // Return held on "Nieuw" (the next control after the list), then Escape.
    focusList();
    keys(display, {QStringLiteral("Tab")});
    holdKey(QStringLiteral("Return"));
    ASSERT_TRUE(handled(program));
    screenshot("held-1-after-nieuw");
    keys(display, {QStringLiteral("Escape")});
    ASSERT_TRUE(handled(program));

    // The first account by the keyboard: Down selects it, Tab three times reaches "Aanpassen";
    // Tab from the address field to the server field; Return held there saves the form.
    focusList();
    keys(display, {QStringLiteral("Down"), QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"),
                   QStringLiteral("Return")});
    ASSERT_TRUE(handled(program));
    keys(display, {QStringLiteral("Tab"), QStringLiteral("ctrl+a")});
    type(QStringLiteral("edited.example.test"));
    holdKey(QStringLiteral("Return"));
    ASSERT_TRUE(handled(program));
    screenshot("held-2-after-save");

    // The second account: "Wissen" by the keyboard, then Return once more.
    focusList();
    keys(display, {QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Tab"), QStringLiteral("Tab"),
                   QStringLiteral("Return")});
    ASSERT_TRUE(handled(program));
    keys(display, {QStringLiteral("Return")});
    ASSERT_TRUE(handled(program));
    screenshot("held-3-after-wissen");
    EXPECT_TRUE(prefWindow(display).has_value()) << "Return after Wissen closed the window";
    EXPECT_EQ(readFile(file), before) << "the file was written while the window was open";

    // "Gereed" writes what was saved: the first account with its new server, and nothing else.
    clickAt(*window, 401 + 45, 266 + 10);
    ASSERT_TRUE(pollUntil([&] { return !prefWindow(display) && readFile(file) != before; }, 10000));
    const QString xml = QString::fromUtf8(readFile(file));
    EXPECT_EQ(xml.count(QStringLiteral("<key>MailServer</key>")), 1) << xml.toStdString();
    EXPECT_EQ(valueIn(xml, "Accounts", "Email"), "first@example.test");
    EXPECT_EQ(valueIn(xml, "Accounts", "MailServer"), "edited.example.test");
    ASSERT_TRUE(program.stop(10000));
    EXPECT_EQ(program.process().exitCode(), 0);
}

// A long sound of the user's own, chosen in the real program's window, plays until another
// sound is chosen, and again until the window is closed: each time the sink goes quiet at once,
// though the sound had many seconds left.
TEST_F(PrefsEndToEnd, ALongPersonalPreviewStopsWhenAnotherSoundIsChosenAndWhenTheWindowCloses)
{
    REQUIRE_PRIVATE_BUS();
    programtest::ProgramRun program(display);
    ASSERT_TRUE(program.isValid());
    program.useBus(notifytest::privateBusAddress());
    program.logMenus();
    constexpr int frequency = 620;
    const QString tone = program.path(QStringLiteral("long tone.wav"));
    runTool(display, QStringLiteral("sox"),
            {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"), QStringLiteral("-b"), QStringLiteral("16"),
             QStringLiteral("-c"), QStringLiteral("1"), tone, QStringLiteral("synth"), QStringLiteral("30"),
             QStringLiteral("sine"), QString::number(frequency)});
    ASSERT_TRUE(QFile::exists(tone)) << "sox made no tone";
    ASSERT_TRUE(program.start());
    const std::optional<QRect> window = openPreferences(program);
    ASSERT_TRUE(window.has_value()) << "the preferences window did not show";
    sinktest::SinkRecorder recorder(program.path(QStringLiteral("sink.raw")));
    ASSERT_TRUE(recorder.started());
    ASSERT_TRUE(pollUntil([&] { return recorder.bytes() > 2 * 4410; }, 5000)) << "nothing recorded";
    // The tone's share in what was recorded from a sample on.
    const auto toneFrom = [&](qsizetype sample) {
        return sinktest::strongestShare(recorder.samples().mid(sample), frequency);
    };
    // After the sound was stopped, what the sound server still held has played within half a
    // second; after that, a second and a half without the tone.
    const auto quietAfter = [&](qsizetype stopped) {
        if (!pollUntil([&] { return recorder.bytes() / 2 > stopped + 2 * 44100; }, 5000))
            return ::testing::AssertionFailure() << "the recording stalled";
        const double share = toneFrom(stopped + 44100 / 2);
        if (share >= 0.5)
            return ::testing::AssertionFailure() << "the sound went on after it was stopped (share " << share << ")";
        return ::testing::AssertionSuccess();
    };
    const QPoint geluid1(126 + 54, 258 + 10);
    keys(display, {QStringLiteral("ctrl+Tab")});   // the Alerts tab

    qsizetype start = recorder.bytes() / 2;
    ASSERT_TRUE(choosePersonalSound(program, *window, geluid1, tone));
    ASSERT_TRUE(pollUntil([&] { return toneFrom(start) > 0.5; }, 8000)) << "the long sound was not heard";
    // Another sound: "Geen", the first row.
    ASSERT_TRUE(openPopup(program, *window, geluid1).has_value()) << "the pop-up did not open its rows";
    keys(display, {QStringLiteral("Home"), QStringLiteral("Return")});
    ASSERT_TRUE(handled(program));
    EXPECT_TRUE(quietAfter(recorder.bytes() / 2)) << "after another sound was chosen";

    start = recorder.bytes() / 2;
    ASSERT_TRUE(choosePersonalSound(program, *window, geluid1, tone));
    ASSERT_TRUE(pollUntil([&] { return toneFrom(start) > 0.5; }, 8000)) << "the long sound was not heard again";
    clickAt(*window, 418 + 40, 274 + 10);   // Gereed
    ASSERT_TRUE(pollUntil([&] { return !prefWindow(display); }, 10000));
    EXPECT_TRUE(quietAfter(recorder.bytes() / 2)) << "after the window was closed";
    ASSERT_TRUE(program.stop(10000));
    EXPECT_EQ(program.process().exitCode(), 0);
}
