// The status menu as start-up builds it (with a recording tray and POP3 connections that never
// reach the network) and the dispatch of each item by its tag.
#include "platform/launch/XdgTree.h"
#include "platform/statusitem/FakeStatusItemBackend.h"

#include "app/App.h"
#include "app/MyCocoaMenuItemMBS.h"
#include "core/Outside.h"
#include "core/Texts.h"
#include "mailcheck/PopSocket.h"
#include "pop3/Pop3Connection.h"
#include "statusitem/NSImageMBS.h"
#include "statusitem/NSMenuMBS.h"
#include "statusitem/NSStatusItemMBS.h"
#include "ui/Picture.h"
#include "windows/about/AboutWindow.h"
#include "windows/prefs/PrefWindow.h"
#include "support/TestEnv.h"

#include <QAction>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTimer>
#include <QEvent>
#include <QMenu>
#include <gtest/gtest.h>

namespace {

// Everything the application did that reaches outside, in order.
using Log = QStringList;

// The application with its outward steps replaced by log lines. The menu, the sockets and the
// update logic stay the real ones, so the order of the log shows the order in which the real code
// acts.
class MenuTestApp : public App {
public:
    explicit MenuTestApp(Log& log) : m_log(log) {}
    // Null unless a test sets it, which stands for a picture file that cannot be found.
    std::shared_ptr<rb::Picture> picture;
    QStringList pictureNames;

    void GrowlNotify(const QString& name, const QString& title, const QString& description, bool sticky) override
    {
        m_log << QStringLiteral("notify|%1|%2|%3|%4").arg(name, title, description).arg(sticky);
    }
    void update(bool force) override
    {
        // Logged before the real update runs, so the connections it opens come after this line in
        // the log.
        m_log << QStringLiteral("update|%1").arg(force);
        App::update(force);
    }
    void ReadPreferences() override { m_log << QStringLiteral("read"); }
    void WritePreferences() override { m_log << QStringLiteral("write"); }
    std::shared_ptr<rb::Picture> OpenPictureWithMask(const QString& name) override
    {
        // Names are kept apart from the log, so that tests can still expect an empty log after the
        // menu is built.
        pictureNames << name;
        return picture;
    }

private:
    Log& m_log;
};

// A POP3 connection that never connects: it writes down when it was asked to open, and what
// the status menu held at that moment.
class PendingConnection : public Pop3Connection {
public:
    explicit PendingConnection(Log& log) : m_log(log) {}
    void open(const QString& host, quint16 port, bool secure) override
    {
        // Taken at the moment of the call: the list shows how far the menu had been built when the
        // connection was asked for.
        QStringList titles;
        for (const auto& item : app().NSMenuitem)
            titles << (!item ? QStringLiteral("nil") : item->isSeparator() ? QStringLiteral("-") : item->Title());
        m_log << QStringLiteral("open|%1|%2|%3|menu=%4").arg(host).arg(port).arg(secure).arg(titles.join(u','));
    }
    // Nothing is ever sent or received, so a check that has been started stays under way until the
    // test disconnects its socket.
    void send(const QByteArray&) override {}
    QByteArray receive() override { return {}; }
    void close() override {}

private:
    Log& m_log;
};

Account account(const QString& email, const QString& server, int interval = 5)
{
    Account a;
    a.Email = email;
    a.MailServer = server;
    a.Gebruikersnaam = email.section(u'@', 0, 0);
    a.Wachtwoord = QStringLiteral("pw-") + email;
    a.Interval = interval;
    a.Port = 110;
    return a;
}

// One line per top-level item: "-" for a separator, else title|tooltip|tag|enabled.
QStringList describe(const QList<std::shared_ptr<NSMenuItemMBS>>& items)
{
    QStringList out;
    for (const auto& item : items) {
        if (!item)
            out << QStringLiteral("nil");
        else if (item->isSeparator())
            out << QStringLiteral("-");
        else
            out << QStringLiteral("%1|%2|%3|%4").arg(item->Title(), item->toolTip()).arg(item->tag()).arg(item->Enabled());
    }
    return out;
}

// The four fixed items carry the tags 1 to 4. About and Quit have no tooltip, hence the two bars
// in a row; the last 1 means enabled.
const QString kAbout = QStringLiteral("About Lumbrel...||1|1");
const QString kCheck = QStringLiteral("Check Now|Force an email check for all accounts|2|1");
const QString kPrefs = QStringLiteral("Preferences...|Open the Preferences of Lumbrel|3|1");
const QString kQuit = QStringLiteral("Quit Lumbrel||4|1");

// Each test gets a new application, an empty log and a fake tray. SetUp puts the recording
// functions in place before the test builds the menu, since building it can already open
// connections.
class AppMenuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        tray = installFakeTray();
        rb::outside().makePop3Connection = [this] { return std::make_unique<PendingConnection>(log); };
        rb::outside().msgBox = [this](const QString& m) { log << QStringLiteral("msgbox|") + m; };
        rb::outside().quit = [this](int code) { log << QStringLiteral("quit|%1").arg(code); };
        rb::outside().launch = [this](const QString& program, const QStringList& args) {
            // Program and arguments are joined with spaces, so a program started without arguments
            // gives its bare path with nothing after it.
            log << QStringLiteral("launch|") + (QStringList{program} + args).join(u' ');
            return true;
        };
    }
    void TearDown() override
    {
        // Closing the preferences window writes the preferences through the application, so this
        // must happen here, while the application and the log still exist.
        if (auto* w = PrefWindow::openWindow())
            w->Close();
        if (auto* w = AboutWindow::openWindow())
            w->Close();
        // Carries out pending deleteLater calls now, so that no window waiting for deletion
        // outlives this test's replacements.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        rb::resetOutside();
    }

    // The top-level item with the tag, as the menu holds it.
    std::shared_ptr<NSMenuItemMBS> itemWithTag(int tag) const
    {
        // Entry 0 of the list is null and separators are passed over, so the tag of a separator
        // can never be taken for a match.
        for (const auto& item : a.NSMenuitem)
            if (item && !item->isSeparator() && item->tag() == tag)
                return item;
        return nullptr;
    }
    // Chooses the item the way the user does: through its action in the menu.
    void choose(int tag)
    {
        auto item = itemWithTag(tag);
        // A failed assertion leaves only this helper, not the calling test, which then goes on to
        // its own expectations.
        ASSERT_NE(item, nullptr) << tag;
        ASSERT_TRUE(a.s->Menu()->qmenu()->actions().contains(item->qaction()));
        item->qaction()->trigger();
    }
    // Makes a menu item of the item class with just a tag (as message items are made).
    static void dispatch(int tag)
    {
        // The item belongs to no menu and is gone when this returns. That is enough, because
        // trigger() runs the action before it returns and the choice depends on the tag alone.
        MyCocoaMenuItemMBS item;
        item.CreateMenuItem(QStringLiteral("x"));
        item.setTag(tag);
        item.qaction()->trigger();
    }

    // Must be declared before the application, which holds a reference to it: members are made in
    // this order and destroyed in the reverse one.
    Log log;
    std::shared_ptr<FakeTray> tray;
    MenuTestApp a{log};
};

} // namespace

TEST_F(AppMenuTest, NoAccountsGivesSevenItems)
{
    a.BuildStatusMenu();

    // The list counts from 1: entry 0 is an empty place, so eight entries stand for seven menu
    // items.
    EXPECT_EQ(describe(a.NSMenuitem),
              (QStringList{"nil", kAbout, "-", kCheck, "-", kPrefs, "-", kQuit}));
    ASSERT_NE(a.s, nullptr);
    const auto menu = a.s->Menu();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->count(), 7);
    for (int i = 0; i < menu->count(); ++i) {
        EXPECT_EQ(menu->item(i), a.NSMenuitem.at(i + 1)) << i;   // the very same objects
        EXPECT_NE(std::dynamic_pointer_cast<MyCocoaMenuItemMBS>(menu->item(i)), nullptr) << i;
        // The Qt menu must hold the same actions in the same order, since that is the menu the
        // tray shows.
        EXPECT_EQ(menu->qmenu()->actions().at(i), menu->item(i)->qaction()) << i;
    }
    EXPECT_EQ(tray->menu, menu->qmenu());
    EXPECT_TRUE(tray->visible);
    EXPECT_FALSE(a.s->HighlightMode());
    EXPECT_EQ(a.pictureNames, QStringList{"Lumbrel_22"});
    EXPECT_TRUE(a.POP3Sockets.isEmpty());
    EXPECT_EQ(log, QStringList());   // nothing posted, opened or launched
}

TEST_F(AppMenuTest, AccountsWithBlankServersGiveTwoSeparatorsAndNoSocket)
{
    // One server is empty and the other only white space; both count as blank.
    a.Accounts = {account("a@x.nl", ""), account("b@x.nl", "  \t ")};
    a.BuildStatusMenu();
    // The separator that closes the account group depends on there being accounts, not on their
    // having servers, so two separators meet here.
    EXPECT_EQ(describe(a.NSMenuitem),
              (QStringList{"nil", kAbout, "-", kCheck, "-", "-", kPrefs, "-", kQuit}));
    EXPECT_TRUE(a.POP3Sockets.isEmpty());
    EXPECT_EQ(log, QStringList());
}

TEST_F(AppMenuTest, EachAccountSocketIsMadeAndForcedBeforeItsItem)
{
    // The third account differs from the defaults in port, SSL, sticky, sound and interval, so a
    // setting that is not passed on to its socket is noticed.
    Account c = account("c@y.nl", "pop.y.nl", 3);
    c.Port = 995;
    c.SSL = true;
    c.Sticky = true;
    c.Geluid = 14;
    c.SoundFile = QStringLiteral("/tmp/c.wav");
    a.Accounts = {account("a@x.nl", " pop.x.nl "), account("b@x.nl", ""), c};
    a.BuildStatusMenu();

    // An account's tag is 5 plus its place in Accounts. The blank one at place 1 gets no item but
    // keeps its number, so the tags are 5 and 7.
    EXPECT_EQ(describe(a.NSMenuitem),
              (QStringList{"nil", kAbout, "-", kCheck, "-", "a@x.nl||5|1", "c@y.nl||7|1", "-", kPrefs, "-", kQuit}));
    // Each socket started connecting while its own item did not exist yet.
    EXPECT_EQ(log, (QStringList{
                       "open|pop.x.nl|110|0|menu=nil,About Lumbrel...,-,Check Now,-",   // the name trimmed
                       "open|pop.y.nl|995|1|menu=nil,About Lumbrel...,-,Check Now,-,a@x.nl",
                   }));
    // Sockets are numbered without gaps, unlike the tags: the third account has the second socket.
    ASSERT_EQ(a.POP3Sockets.size(), 2);
    const auto& sa = *a.POP3Sockets.at(0);
    const auto& sc = *a.POP3Sockets.at(1);
    EXPECT_EQ(sa.CNFEmail, QStringLiteral("a@x.nl"));
    EXPECT_EQ(sa.CNFUsername, QStringLiteral("a"));
    EXPECT_EQ(sa.CNFPassword, QStringLiteral("pw-a@x.nl"));
    // The interval is given in minutes and kept in seconds: 5 becomes 300, and 3 becomes 180
    // below.
    EXPECT_EQ(sa.CNFPeriod, 300);
    EXPECT_TRUE(sa.IsConnected());   // the forced check is under way
    EXPECT_EQ(sc.CNFEmail, QStringLiteral("c@y.nl"));
    EXPECT_EQ(sc.CNFMailServer, QStringLiteral("pop.y.nl"));
    EXPECT_EQ(sc.CNFPort, 995);
    EXPECT_TRUE(sc.CNFSSL);
    EXPECT_TRUE(sc.CNFSticky);
    EXPECT_EQ(sc.CNFPeriod, 180);
    EXPECT_EQ(sc.CNFGeluid, 14);
    EXPECT_EQ(sc.CNFSoundFile, QStringLiteral("/tmp/c.wav"));
    EXPECT_TRUE(sc.IsConnected());
}

TEST_F(AppMenuTest, TitlesAreShownAsTyped)
{
    a.Accounts = {account("tom&jerry@x.nl", "pop.x.nl")};
    a.BuildStatusMenu();
    auto item = itemWithTag(5);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->Title(), QStringLiteral("tom&jerry@x.nl"));
    // Qt reads a single "&" in an action's text as the mark of a shortcut key, so it is doubled
    // there while Title() keeps the typed form.
    EXPECT_EQ(item->qaction()->text(), QStringLiteral("tom&&jerry@x.nl"));   // drawn as one "&"
}

TEST_F(AppMenuTest, ATrayThatAppearsWhileStartUpWaitsGetsTheMenu)
{
    rb::outside().trayWaitMs = 20000;
    tray->available = false;
    a.Accounts = {account("a@x.nl", "pop.x.nl")};
    a.BuildStatusMenu();
    // With no tray yet, building returns at once: no connection is opened, and the list holds only
    // its empty first entry.
    EXPECT_TRUE(log.isEmpty()) << log.join(' ').toStdString();
    EXPECT_EQ(a.NSMenuitem.size(), 1);
    QElapsedTimer since;
    since.start();
    // The tray appears after 600 ms, well within the wait of 20 seconds. The lower bound of 500 ms
    // below shows that the menu did not come before the tray.
    QTimer::singleShot(600, [this] { tray->available = true; });
    EXPECT_EVENTUALLY(a.s && a.s->Menu() != nullptr, 10000);
    EXPECT_GE(since.elapsed(), 500);
    EXPECT_TRUE(tray->visible);
    EXPECT_EQ(a.POP3Sockets.size(), 1);
    EXPECT_NE(itemWithTag(5), nullptr);
    // The account's connection is in the log by now, so only the absence of the message is tested,
    // not an empty log.
    EXPECT_FALSE(log.join(' ').contains("msgbox")) << log.join(' ').toStdString();
    EXPECT_FALSE(a.QuitRequested());
}

TEST_F(AppMenuTest, NoTrayWithinTheWaitShowsTheMessageAndQuits)
{
    rb::outside().trayWaitMs = 500;
    tray->available = false;
    a.Accounts = {account("a@x.nl", "pop.x.nl")};
    QElapsedTimer since;
    since.start();
    a.BuildStatusMenu();
    // The message does not come from the call itself but later, from the event loop, once the wait
    // of 500 ms has run out.
    EXPECT_TRUE(log.isEmpty());
    EXPECT_EVENTUALLY(a.QuitRequested(), 10000);
    EXPECT_GE(since.elapsed(), 450);
    // The message comes before the quit, and no connection was opened for the account.
    EXPECT_EQ(log, (QStringList{"msgbox|NSStatusItem not available.", "quit|0"}));
    EXPECT_TRUE(a.QuitRequested());
    EXPECT_EQ(a.NSMenuitem.size(), 1);
    EXPECT_TRUE(a.POP3Sockets.isEmpty());
    EXPECT_EQ(a.s->Menu(), nullptr);
    EXPECT_FALSE(tray->visible);
}

TEST_F(AppMenuTest, IconComesFromThePicture)
{
    QImage red(22, 22, QImage::Format_ARGB32);
    red.fill(Qt::transparent);
    // The red square covers pixels 4 to 17 in both directions, so (10, 10) lies inside it and (1,
    // 1) in the transparent border.
    for (int y = 4; y < 18; ++y)
        for (int x = 4; x < 18; ++x)
            red.setPixelColor(x, y, Qt::red);
    a.picture = std::make_shared<rb::Picture>(red);
    a.BuildStatusMenu();
    const QImage shown = tray->icon.pixmap(22, 22).toImage();
    EXPECT_EQ(shown.pixelColor(10, 10), QColor(Qt::red));
    EXPECT_EQ(qAlpha(shown.pixel(1, 1)), 0);   // the picture's transparency is kept
    ASSERT_NE(a.s->image(), nullptr);
    ASSERT_NE(a.s->alternateImage(), nullptr);
    EXPECT_EQ(a.s->alternateImage()->toImage().pixelColor(10, 10), QColor(Qt::red));
}

TEST_F(AppMenuTest, MissingPictureStillGivesMenuSocketsAndAnIcon)
{
    a.Accounts = {account("a@x.nl", "pop.x.nl")};
    a.BuildStatusMenu();   // the test app has no picture
    ASSERT_NE(a.s->image(), nullptr);
    // The image object exists but is empty, while the tray still gets an icon that can be drawn.
    EXPECT_TRUE(a.s->image()->isNull());
    EXPECT_FALSE(tray->icon.isNull());
    EXPECT_TRUE(tray->visible);
    // The empty first entry, the seven fixed items, the account and the separator after it make
    // 10.
    EXPECT_EQ(a.NSMenuitem.size(), 10);
    EXPECT_EQ(a.POP3Sockets.size(), 1);
    // The one line is the opening of the account's connection; the missing picture itself reports
    // nothing.
    EXPECT_EQ(log.size(), 1);
}

TEST_F(AppMenuTest, CheckNowPostsBeforeTheChecksEvenWithoutAccounts)
{
    a.BuildStatusMenu();
    choose(TagCheckNow);
    // The title is empty and the last 0 means not sticky. Without accounts the forced update opens
    // nothing, so the log ends there.
    EXPECT_EQ(log, (QStringList{"notify|(Algemeen)||Forcing Mail Check|0", "update|1"}));
}

TEST_F(AppMenuTest, CheckNowTextIsLookedUpUnderItsKey)
{
    // The translations are shared by the whole process. The destructor clears them however the
    // test ends, so later tests see the default texts again.
    struct CatalogueReset {
        ~CatalogueReset() { rb::setTranslations({}); }
    } reset;
    rb::setTranslations({{QStringLiteral("MyCocoaMenuItemMBS.ManualCheck"), QStringLiteral("Nu controleren")},
                         {QStringLiteral("App._Algemeen"), QStringLiteral("(General)")}});
    a.BuildStatusMenu();
    choose(TagCheckNow);
    EXPECT_EQ(log, (QStringList{"notify|(General)||Nu controleren|0", "update|1"}));
}

TEST_F(AppMenuTest, CheckNowAsksEverySocketAfterTheNotification)
{
    a.Accounts = {account("a@x.nl", "pop.x.nl"), account("b@x.nl", "pop.y.nl")};
    a.BuildStatusMenu();
    // Let the first checks end as a refused connection would, so that the sockets are idle.
    for (const auto& socket : a.POP3Sockets)
        socket->Disconnect();
    // Disconnecting may need the event loop to finish, so events are processed until no socket is
    // connected, for at most five seconds.
    QDeadlineTimer deadline(5000);
    auto idle = [this] {
        for (const auto& socket : a.POP3Sockets)
            if (socket->IsConnected())
                return false;
        return true;
    };
    while (!idle() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(idle());
    // Removes the connections opened while the menu was built, so that what follows comes from
    // Check Now alone.
    log.clear();
    choose(TagCheckNow);
    // Guards the two at() calls below, which need at least two entries.
    ASSERT_GE(log.size(), 2);
    EXPECT_EQ(log.at(0), QStringLiteral("notify|(Algemeen)||Forcing Mail Check|0"));
    EXPECT_EQ(log.at(1), QStringLiteral("update|1"));
    // Only the openings are counted, in the order of the accounts; other lines may stand in the
    // log as well.
    const QStringList opens = log.filter(QStringLiteral("open|"));
    ASSERT_EQ(opens.size(), 2);
    EXPECT_TRUE(opens.at(0).startsWith(QStringLiteral("open|pop.x.nl|")));
    EXPECT_TRUE(opens.at(1).startsWith(QStringLiteral("open|pop.y.nl|")));
}

TEST_F(AppMenuTest, AboutShowsTheOneAboutWindow)
{
    a.BuildStatusMenu();
    choose(TagAbout);
    AboutWindow* about = AboutWindow::openWindow();
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(about->isVisible());
    choose(TagAbout);
    // The same pointer shows that the second choice reuses the open window.
    EXPECT_EQ(AboutWindow::openWindow(), about);
    EXPECT_EQ(log, QStringList());
}

TEST_F(AppMenuTest, PreferencesShowsTheOnePreferencesWindow)
{
    a.BuildStatusMenu();
    EXPECT_EQ(PrefWindow::openWindow(), nullptr);
    choose(TagPreferences);
    PrefWindow* prefs = PrefWindow::openWindow();
    ASSERT_NE(prefs, nullptr);
    EXPECT_TRUE(prefs->isVisible());
    choose(TagPreferences);
    EXPECT_EQ(PrefWindow::openWindow(), prefs);
    EXPECT_EQ(log, QStringList{"read"});   // opening reads the file once and writes nothing
    prefs->Close();
    // The write and the end of the window both happen within Close(), without waiting for the
    // event loop.
    EXPECT_EQ(log, (QStringList{"read", "write"}));
    EXPECT_EQ(PrefWindow::openWindow(), nullptr);
}

TEST_F(AppMenuTest, QuitWritesNothingWithoutPreferencesWindow)
{
    a.BuildStatusMenu();
    choose(TagQuit);
    // The replaced quit function only records the exit code, so the test runs on after the choice.
    EXPECT_EQ(log, QStringList{"quit|0"});
}

TEST_F(AppMenuTest, QuitClosesAnOpenPreferencesWindowFirst)
{
    a.BuildStatusMenu();
    choose(TagPreferences);
    ASSERT_NE(PrefWindow::openWindow(), nullptr);
    choose(TagQuit);
    // The write must stand before the quit, or changes made in the open window would be lost.
    EXPECT_EQ(log, (QStringList{"read", "write", "quit|0"}));
    EXPECT_EQ(PrefWindow::openWindow(), nullptr);
}

TEST_F(AppMenuTest, AccountAndMessageItemsOpenTheMailApplication)
{
    XdgTree tree;
    // The "%u" stands for an address to open. None is given here, so it is dropped and the
    // expected launch is the bare program path.
    tree.app("data", "fake-mail.desktop", "/opt/fake-mail/bin/mail %u");
    tree.defaults("config/mimeapps.list", "fake-mail.desktop");
    a.Accounts = {account("a@x.nl", "pop.x.nl"), account("b@x.nl", ""), account("c@x.nl", "pop.x.nl")};
    a.BuildStatusMenu();
    log.clear();

    // Tag 6 would be the account without a server, which has no item to choose.
    choose(5);
    choose(7);
    EXPECT_EQ(log, (QStringList{"launch|/opt/fake-mail/bin/mail", "launch|/opt/fake-mail/bin/mail"}));
    // None of these is one of the fixed tags 1 to 4, and all of them lead to the mail application,
    // even 0, -1 and numbers that no account has.
    for (int tag : {0, 5, 10, 11, 99, -1}) {
        log.clear();
        dispatch(tag);
        EXPECT_EQ(log, QStringList{"launch|/opt/fake-mail/bin/mail"}) << tag;
    }
    log.clear();
    MyCocoaMenuItemMBS::ActivateMail();
    EXPECT_EQ(log, QStringList{"launch|/opt/fake-mail/bin/mail"});
}

TEST_F(AppMenuTest, WithoutAMailApplicationNothingHappens)
{
    // A new tree names no default mail application. Each dispatch below fails at a later stage
    // than the one before, and the single check of the log covers all three.
    XdgTree tree;
    a.BuildStatusMenu();
    dispatch(10);                                         // nothing registered
    tree.defaults("config/mimeapps.list", "../fake-mail.desktop");
    dispatch(10);                                         // malformed id
    tree.defaults("config/mimeapps.list", "gone.desktop");
    dispatch(10);                                         // no such file
    EXPECT_EQ(log, QStringList());
    // A tag without a result must not fall through to one of the fixed items and open its window.
    EXPECT_EQ(PrefWindow::openWindow(), nullptr);
    EXPECT_EQ(AboutWindow::openWindow(), nullptr);
}
