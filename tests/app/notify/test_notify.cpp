// Notification dispatch of the application object: through the notification service when its
// connector is loaded and the service runs, else through the program's own fading windows.
#include "FakeNotifications.h"
#include "Pop3TestKit.h"
#include "mailcheck/PopSocket.h"
#include "support/NullNotificationConnector.h"
#include "app/App.h"
#include "app/MyGrowl.h"
#include "app/NotifyWindow.h"
#include "core/Outside.h"
#include "growl/GrowlMBS.h"
#include "growl/NotificationConnector.h"
#include "growl/ConnectorFolders.h"
#include "ui/Screen.h"
#include "ui/Window.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QSet>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <unistd.h>

using notifytest::FakeNotificationServer;

namespace {

// An account known by its address alone.
Account accountOf(const QString& email)
{
    Account account;
    account.Email = email;
    return account;
}

template <class Cond> bool waitFor(Cond cond, int ms = 3000)
{
    QDeadlineTimer deadline(ms);
    while (!cond() && !deadline.hasExpired())
        QTest::qWait(10);
    return cond();
}

class TestApp : public App {
public:
    int preferenceReads = 0;
    void ReadPreferences() override { ++preferenceReads; }
    bool openGrowl()
    {
        GrowlRunning = OpenGrowl();
        return GrowlRunning;
    }
    MyGrowlMBS* growl() const { return myGrowl.get(); }
};

int runSteps(rb::Timer* timer, QPointer<NotifyWindow> w, int limit = 100);

// Every notification window open now.
QList<NotifyWindow*> notifyWindows()
{
    QList<NotifyWindow*> list;
    for (int i = 0; i < rb::WindowCount(); ++i) {
        if (auto* w = qobject_cast<NotifyWindow*>(rb::WindowAt(i)))
            list.append(w);
    }
    return list;
}

void closeAllWindows()
{
    while (rb::WindowCount() > 0)
        rb::WindowAt(0)->Close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The window the last post opened.
NotifyWindow* newestNotifyWindow(const QList<NotifyWindow*>& before)
{
    NotifyWindow* found = nullptr;
    for (NotifyWindow* w : notifyWindows()) {
        if (!before.contains(w)) {
            EXPECT_EQ(found, nullptr) << "one post opened more than one window";
            found = w;
        }
    }
    return found;
}

// A program folder of the test's own, with the connector where the build puts it.
class ProgramTree {
public:
    ProgramTree()
    {
        QDir root(dir.path());
        root.mkpath(QStringLiteral("Resources"));
        root.mkpath(QStringLiteral("Frameworks/Growl-WithInstaller.framework"));
        const QString file = QString::fromLatin1(kConnectorFile);
        QFile::link(QStringLiteral(LUMBREL_BUILD_DIR "/Frameworks/Growl-WithInstaller.framework/") + file,
                    root.filePath(QStringLiteral("Frameworks/Growl-WithInstaller.framework/") + file));
        rb::outside().connectorFolders = rb::ConnectorFolders{dir.path(), dir.filePath(QStringLiteral("no-local")),
                                  dir.filePath(QStringLiteral("no-user"))};
    }
    ~ProgramTree() { rb::outside().connectorFolders.reset(); }
    QTemporaryDir dir;
};

class NotifyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString why;
        busUp = notifytest::startPrivateSessionBus(&why);
        rb::resetOutside();
        closeAllWindows();
    }
    void TearDown() override
    {
        closeAllWindows();
        rb::resetOutside();
    }
    bool busUp = false;
};

// ---------------------------------------------------------------------------------------------
// The service branch

TEST_F(NotifyTest, PostsGoToTheServiceWhenItRunsAndNoWindowOpens)
{
    if (!busUp)
        GTEST_SKIP() << "no private bus";
    FakeNotificationServer server;
    ASSERT_TRUE(server.isServing());
    ProgramTree tree;
    TestApp app;
    ASSERT_TRUE(app.openGrowl());

    app.GrowlNotify(QStringLiteral("(Algemeen)"), QStringLiteral("lumbrel"),
                    QStringLiteral("lumbrel gestart"), false);
    app.GrowlNotify(QStringLiteral("(Foutmeldingen)"), QStringLiteral("Server Error"),
                    QStringLiteral("-ERR <bad>\nAccount: a@b"), true);
    app.growl()->WaitForPosts(3000);   // posts never wait for the service themselves

    EXPECT_TRUE(notifyWindows().isEmpty());
    ASSERT_NE(app.Noti, nullptr);
    EXPECT_EQ(app.Noti->Priority(), 0);
    const auto calls = server.calls();
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0].summary, "lumbrel");
    EXPECT_EQ(calls[0].body, "lumbrel gestart");
    EXPECT_EQ(calls[0].timeout, -1);
    EXPECT_EQ(calls[0].actions.value(0), "default");
    EXPECT_EQ(calls[1].summary, "Server Error");
    EXPECT_EQ(calls[1].body, "-ERR <bad>\nAccount: a@b");
    EXPECT_EQ(calls[1].timeout, 0);
}

TEST_F(NotifyTest, AClickOnAPostLaunchesTheMailApplication)
{
    if (!busUp)
        GTEST_SKIP() << "no private bus";
    // A mail application of the test's own as the "mailto" handler.
    QTemporaryDir xdg;
    QDir(xdg.path()).mkpath(QStringLiteral("data/applications"));
    QDir(xdg.path()).mkpath(QStringLiteral("config"));
    {
        QFile desktop(xdg.filePath(QStringLiteral("data/applications/fake-mail.desktop")));
        ASSERT_TRUE(desktop.open(QIODevice::WriteOnly));
        desktop.write("[Desktop Entry]\nType=Application\nName=Fake Mail\n"
                      "Exec=/usr/bin/fake-mail-client %u\nMimeType=x-scheme-handler/mailto;\n");
        QFile mimeapps(xdg.filePath(QStringLiteral("config/mimeapps.list")));
        ASSERT_TRUE(mimeapps.open(QIODevice::WriteOnly));
        mimeapps.write("[Default Applications]\nx-scheme-handler/mailto=fake-mail.desktop\n");
    }
    const QByteArray oldData = qgetenv("XDG_DATA_HOME"), oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_DATA_HOME", xdg.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", xdg.filePath(QStringLiteral("config")).toUtf8());
    QStringList launched;
    rb::outside().launch = [&](const QString& program, const QStringList&) {
        launched.append(program);
        return true;
    };

    FakeNotificationServer server;
    ASSERT_TRUE(server.isServing());
    ProgramTree tree;
    TestApp app;
    ASSERT_TRUE(app.openGrowl());
    app.GrowlNotify(QStringLiteral("a@b"), QStringLiteral("a@b"), QStringLiteral("Van: x"), false);
    app.GrowlNotify(QStringLiteral("a@b"), QStringLiteral("a@b"), QStringLiteral("Van: y"), false);
    app.growl()->WaitForPosts(3000);
    ASSERT_EQ(server.calls().size(), 2);
    const uint first = server.calls()[0].id;
    const uint second = server.calls()[1].id;
    const QString mail = QStringLiteral("/usr/bin/fake-mail-client");

    // The two stray signals arrive before the click (each send returns once the bus has passed
    // it on), so by the time the click has launched the mail application they have been handled.
    notifytest::ImpostorSender impostor;   // not the service: nothing happens
    impostor.sendActionInvoked(first, QStringLiteral("default"));
    server.sendActionInvoked(second + 100, QStringLiteral("default"));   // not our post
    server.sendActionInvoked(second, QStringLiteral("default"));
    EXPECT_TRUE(waitFor([&] { return !launched.isEmpty(); }));
    EXPECT_EQ(launched, QStringList{mail});
    // The post the impostor "clicked" is still ours to be clicked.
    server.sendActionInvoked(first, QStringLiteral("default"));
    EXPECT_TRUE(waitFor([&] { return launched.size() == 2; }));
    EXPECT_EQ(launched, (QStringList{mail, mail}));

    qputenv("XDG_DATA_HOME", oldData);
    qputenv("XDG_CONFIG_HOME", oldConfig);
}

TEST_F(NotifyTest, AServiceThatStartsLaterIsAnnouncedReadsThePreferencesAndTakesThePosts)
{
    if (!busUp)
        GTEST_SKIP() << "no private bus";
    ProgramTree tree;
    TestApp app;
    ASSERT_TRUE(app.openGrowl());   // connector loaded, service not running
    EXPECT_EQ(app.Noti, nullptr);

    app.GrowlNotify(QStringLiteral("(Algemeen)"), QStringLiteral("t"), QStringLiteral("first"), false);
    EXPECT_EQ(notifyWindows().size(), 1);
    EXPECT_EQ(app.preferenceReads, 0);

    FakeNotificationServer server;
    ASSERT_TRUE(server.isServing());
    EXPECT_TRUE(waitFor([&] { return app.preferenceReads == 1; }));

    app.GrowlNotify(QStringLiteral("(Algemeen)"), QStringLiteral("t"), QStringLiteral("second"), false);
    app.growl()->WaitForPosts(3000);
    EXPECT_EQ(notifyWindows().size(), 1);
    ASSERT_NE(app.Noti, nullptr);
    ASSERT_EQ(server.calls().size(), 1);
    EXPECT_EQ(server.calls()[0].body, "second");
}

TEST_F(NotifyTest, AServiceThatNeverAnswersStallsNothing)
{
    if (!busUp)
        GTEST_SKIP() << "no private bus";
    FakeNotificationServer server;
    ASSERT_TRUE(server.isServing());
    server.hang();   // owns the name, answers nothing
    ProgramTree tree;
    TestApp app;
    ASSERT_TRUE(app.openGrowl());

    // Two accounts on their own servers, checked while the service hangs: learning (a count
    // notification each), then new mail (an announcement each).
    pop3test::ScriptedServer servers[2];
    PopSocket sockets[2];
    for (int i = 0; i < 2; ++i) {
        for (int m = 1; m <= 3; ++m)
            servers[i].messages << pop3test::makeMessage("m" + QByteArray::number(m) + "@x", "s", "b\r\n");
        sockets[i].CNFMailServer = QStringLiteral("127.0.0.1");
        sockets[i].CNFPort = servers[i].port();
        sockets[i].CNFUsername = servers[i].user;
        sockets[i].CNFPassword = servers[i].pass;
        sockets[i].CNFEmail = QStringLiteral("account%1@example.org").arg(i);
        sockets[i].CNFGeluid = 0;   // no sound
    }
    // The longest the event loop stands still meanwhile (a post that waited for the service
    // would hold it for the service's whole time limit, 5 s).
    QElapsedTimer sinceTick;
    sinceTick.start();
    qint64 longestPause = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { longestPause = std::max(longestPause, sinceTick.restart()); });
    tick.start(10);
    auto checkBoth = [&] {
        for (PopSocket& s : sockets)
            s.CheckMail(true);
        return waitFor([&] { return !sockets[0].IsConnected() && !sockets[1].IsConnected(); }, 4000);
    };
    ASSERT_TRUE(checkBoth());
    for (pop3test::ScriptedServer& s : servers)
        s.messages << pop3test::makeMessage("new@x", "new", "hello\r\n");
    ASSERT_TRUE(checkBoth());
    tick.stop();
    EXPECT_FALSE(sockets[0].FirstTime());
    EXPECT_FALSE(sockets[1].FirstTime());
    EXPECT_EQ(sockets[0].MessageTotal(), 4);
    EXPECT_EQ(sockets[1].MessageTotal(), 4);
    EXPECT_LT(longestPause, 2000) << "the event loop waited for the notification service";
    EXPECT_TRUE(notifyWindows().isEmpty());

    // The service comes back within the posts' time limit: the four posts reach it.
    server.release();
    app.growl()->WaitForPosts(5000);
    int counts = 0, announcements = 0;
    for (const auto& c : server.calls()) {
        counts += c.body == "3 berichten op server.";
        announcements += c.body.startsWith("Van: new@x");
    }
    EXPECT_EQ(counts, 2);
    EXPECT_EQ(announcements, 2);
}

// Standard error of this process, caught in a file while the object lives.
class CaughtStandardError {
public:
    CaughtStandardError()
    {
        std::fflush(stderr);
        m_saved = ::dup(2);
        m_file.open();
        ::dup2(m_file.handle(), 2);
    }
    ~CaughtStandardError() { restore(); }
    QString text()
    {
        restore();
        m_file.seek(0);
        return QString::fromUtf8(m_file.readAll());
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
        m_saved = -1;
    }
    QTemporaryFile m_file;
    int m_saved = -1;
};

// A burst of posts to a busy desktop's service (each answered after 30 ms) reaches it whole, in
// order; nothing is dropped and no window opens. Before, every post beyond 64 unanswered ones
// was dropped with a line on standard error.
TEST_F(NotifyTest, ABurstReachesASlowServiceWholeAndInOrder)
{
    if (!busUp)
        GTEST_SKIP() << "no private bus";
    FakeNotificationServer server;
    ASSERT_TRUE(server.isServing());
    server.setAnswerDelay(30);
    ProgramTree tree;
    TestApp app;
    ASSERT_TRUE(app.openGrowl());
    const int burst = 300;
    CaughtStandardError err;
    for (int i = 0; i < burst; ++i)
        app.GrowlNotify(QStringLiteral("me@example.org"), QStringLiteral("me@example.org"),
                        QStringLiteral("Van: sender%1@example.org").arg(i), false);
    ASSERT_TRUE(waitFor([&] { return server.calls().size() >= burst; }, 40000))
        << server.calls().size() << " of " << burst << " posts reached the service";
    app.growl()->WaitForPosts(3000);
    const QString errors = err.text();
    const auto calls = server.calls();
    ASSERT_EQ(calls.size(), burst);
    for (int i = 0; i < burst; ++i)
        ASSERT_EQ(calls[i].body, QStringLiteral("Van: sender%1@example.org").arg(i));
    EXPECT_TRUE(notifyWindows().isEmpty());
    EXPECT_FALSE(errors.contains(QStringLiteral("dropped"))) << errors.toStdString();
}

// Posts past the queue's bound are summed up in one notification that gives their number.
TEST_F(NotifyTest, PostsPastTheQueueAreSummedUpInOneNotification)
{
    if (!busUp)
        GTEST_SKIP() << "no private bus";
    FakeNotificationServer server;
    ASSERT_TRUE(server.isServing());
    ProgramTree tree;
    TestApp app;
    ASSERT_TRUE(app.openGrowl());
    app.Accounts = {accountOf(QStringLiteral("me@example.org")), accountOf(QStringLiteral("you@example.org"))};
    server.hang();
    const int posts = 1000 + 12;
    for (int i = 0; i < posts; ++i) {
        // The last ones are for two accounts (new mail, an alert) and for the program itself.
        const QString title = i < 1005 ? QStringLiteral("me@example.org")
                              : i < 1010 ? QStringLiteral("you@example.org") : QStringLiteral("lumbrel");
        app.GrowlNotify(i >= 1008 && i < 1010 ? QStringLiteral("Alerts") : title, title, QString::number(i), false);
    }
    server.release();
    ASSERT_TRUE(waitFor([&] { return server.calls().size() >= 1001; }, 30000)) << server.calls().size();
    app.growl()->WaitForPosts(3000);
    const auto calls = server.calls();
    ASSERT_EQ(calls.size(), 1001);
    EXPECT_EQ(calls[999].body, "999");
    EXPECT_EQ(calls[1000].body, "12 meldingen overgeslagen: er kwamen er te veel tegelijk. (me@example.org, you@example.org)");
    EXPECT_EQ(calls[1000].summary, app.ExecutableDisplayName());
    EXPECT_EQ(calls[1000].timeout, 0) << "the summary stays until the user closes it";
    EXPECT_TRUE(notifyWindows().isEmpty());
}

// The summary of skipped notices names the accounts they were for, in the order they came, at
// most five and then how many others; notices of no account (the program's own, server errors)
// add no name. The text before the names is the same as ever.
TEST_F(NotifyTest, TheSummaryOfSkippedNoticesNamesTheirAccounts)
{
    TestApp app;   // no connector: the summary opens a window
    for (int i = 1; i <= 7; ++i)
        app.Accounts.append(accountOf(QStringLiteral("a%1@x").arg(i)));
    const QString text = QStringLiteral(" meldingen overgeslagen: er kwamen er te veel tegelijk.");
    struct Case {
        const char* what;
        int count;
        QStringList titles;
        QString expected;
    };
    const QList<Case> cases = {
        {"no titles", 12, {}, "12" + text},
        {"no account among them", 3, {"lumbrel", "Server Error", ""}, "3" + text},
        {"two accounts, in the order they came", 12, {"a2@x", "lumbrel", "a1@x"}, "12" + text + " (a2@x, a1@x)"},
        {"one notice", 1, {"a3@x"}, "1 melding overgeslagen: er kwamen er te veel tegelijk. (a3@x)"},
        {"more than five: the rest counted", 40, {"a1@x", "a2@x", "a3@x", "a4@x", "a5@x", "a6@x", "a7@x"},
         "40" + text + " (a1@x, a2@x, a3@x, a4@x, a5@x, 2 andere)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        closeAllWindows();
        app.NotifySkipped(c.count, c.titles);
        const auto windows = notifyWindows();
        ASSERT_EQ(windows.size(), 1);
        EXPECT_EQ(windows.first()->Description->Text(), c.expected);
    }
}

// A service that stops answering for a while (here 10 times the answer limit, shortened to
// 200 ms) and then answers again, as a busy or frozen desktop does: every notice is shown exactly
// once, by the service or in the program's own window. A post shown in the window after its
// limit is closed at the service when the service answers it late. Before, the service showed it
// again when it woke (421 shown for 420 notices).
TEST_F(NotifyTest, AServiceThatAnswersLateShowsNoNoticeTwice)
{
    if (!busUp)
        GTEST_SKIP() << "no private bus";
    FakeNotificationServer server;
    ASSERT_TRUE(server.isServing());
    ProgramTree tree;
    TestApp app;
    ASSERT_TRUE(app.openGrowl());
    const int limit = 200;
    GrowlMBS::connector()->setAnswerLimit(limit);
    QStringList texts;
    auto notify = [&](const QString& text) {
        texts << text;
        app.GrowlNotify(QStringLiteral("me@example.org"), QStringLiteral("me@example.org"), text, false);
    };
    notify(QStringLiteral("before"));
    app.growl()->WaitForPosts(3000);

    server.hang();
    QElapsedTimer silence;
    silence.start();
    // A burst as the service stops answering: the post sent runs out of time, and the rest
    // go to windows with it.
    const qsizetype before = notifyWindows().size();
    for (int i = 0; i < 4; ++i)
        notify(QStringLiteral("burst %1").arg(i));
    ASSERT_TRUE(waitFor([&] { return notifyWindows().size() == before + 4; }, 5000));
    // Later posts each try the service first, and go to a window after the limit.
    for (int i = 0; silence.elapsed() < 10 * limit; ++i) {
        const qsizetype windows = notifyWindows().size();
        notify(QStringLiteral("during %1").arg(i));
        ASSERT_TRUE(waitFor([&] { return notifyWindows().size() == windows + 1; }, 5000));
    }
    server.release();
    notify(QStringLiteral("after"));

    QStringList seen;
    auto everyNoticeSettled = [&] {
        seen.clear();
        for (const auto& c : server.shown())
            seen << c.body;
        for (NotifyWindow* w : notifyWindows())
            seen << w->Description->Text();
        std::sort(seen.begin(), seen.end());
        QStringList expected = texts;
        std::sort(expected.begin(), expected.end());
        return seen == expected;
    };
    EXPECT_TRUE(waitFor(everyNoticeSettled, 10000)) << seen.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(server.closed().isEmpty()) << "the late answers brought no id to close";
    // Nothing more comes: one more round trip through the service, and the count still holds.
    app.GrowlNotify(QStringLiteral("n"), QStringLiteral("t"), QStringLiteral("last"), false);
    texts << QStringLiteral("last");
    app.growl()->WaitForPosts(3000);
    EXPECT_TRUE(everyNoticeSettled()) << seen.join(QLatin1Char('|')).toStdString();
}

// The subject of a new message reaches the notification service with its double quotes (only
// the status menu's titles drop them), escaped for a service that reads markup; the sender's
// quotes are dropped as the design does.
TEST_F(NotifyTest, ASubjectWithDoubleQuotesReachesTheServiceAsWritten)
{
    if (!busUp)
        GTEST_SKIP() << "no private bus";
    ProgramTree tree;
    TestApp app;
    ASSERT_TRUE(app.openGrowl());
    for (const bool markup : {false, true}) {
        SCOPED_TRACE(markup ? "a service that reads markup" : "a plain service");
        FakeNotificationServer server(markup);
        ASSERT_TRUE(server.isServing());
        ASSERT_TRUE(waitFor([&] { return app.growl()->IsRunning(); }));
        pop3test::ScriptedServer pop;
        pop.messages << pop3test::makeMessage("old@x", "old", "b\r\n");
        PopSocket socket;
        socket.CNFMailServer = QStringLiteral("127.0.0.1");
        socket.CNFPort = pop.port();
        socket.CNFUsername = pop.user;
        socket.CNFPassword = pop.pass;
        socket.CNFEmail = QStringLiteral("me@example.org");
        socket.CNFGeluid = 0;
        auto check = [&] {
            socket.CheckMail(true);
            return waitFor([&] { return pop.closedByClient > 0 && !socket.IsConnected(); }, 4000);
        };
        ASSERT_TRUE(check());
        pop.closedByClient = 0;
        pop.messages << pop3test::makeMessage("\"Doe, Jane\" <jane@x>", "Re: \"Lumbrel\" <1.0> & more", "hello\r\n");
        ASSERT_TRUE(check());
        app.growl()->WaitForPosts(3000);
        const QString expected = markup
            ? QStringLiteral("Van: Doe, Jane\nOnd: Re: &quot;Lumbrel&quot; &lt;1.0&gt; &amp; more\nhello")
            : QStringLiteral("Van: Doe, Jane\nOnd: Re: \"Lumbrel\" <1.0> & more\nhello");
        EXPECT_TRUE(server.posted(QStringLiteral("me@example.org"), expected))
            << (server.calls().isEmpty() ? std::string("nothing posted") : server.calls().last().body.toStdString());
    }
}

// A service that owns its name and never answers: the start and count notifications appear in
// the program's own windows once the service has let its time limit pass. Before, they were
// lost after 5 s with a line on standard error only.
TEST_F(NotifyTest, PostsAServiceNeverAnswersAppearInTheProgramsOwnWindows)
{
    if (!busUp)
        GTEST_SKIP() << "no private bus";
    FakeNotificationServer server;
    ASSERT_TRUE(server.isServing());
    server.hang();
    ProgramTree tree;
    TestApp app;
    ASSERT_TRUE(app.openGrowl());
    const QStringList texts{"lumbrel gestart", "3 berichten op server.", "1 bericht op server."};
    for (const QString& text : texts)
        app.GrowlNotify(QStringLiteral("(Algemeen)"), QStringLiteral("lumbrel"), text, false);
    EXPECT_TRUE(notifyWindows().isEmpty()) << "the posts wait for the service first";
    ASSERT_TRUE(waitFor([] { return notifyWindows().size() == 3; }, 9000));
    QStringList shown;
    for (NotifyWindow* w : notifyWindows())
        shown.append(w->Description->Text());
    std::sort(shown.begin(), shown.end());
    QStringList expected = texts;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(shown, expected);
    server.release();
}

TEST_F(NotifyTest, AServiceThatStopsSendsTheNextPostToAWindow)
{
    if (!busUp)
        GTEST_SKIP() << "no private bus";
    ProgramTree tree;
    TestApp app;
    auto server = std::make_unique<FakeNotificationServer>();
    ASSERT_TRUE(server->isServing());
    ASSERT_TRUE(app.openGrowl());
    app.GrowlNotify(QStringLiteral("n"), QStringLiteral("t"), QStringLiteral("one"), false);
    app.growl()->WaitForPosts(3000);
    EXPECT_EQ(server->calls().size(), 1);
    server.reset();
    ASSERT_TRUE(waitFor([&] { return !app.growl()->IsRunning(); }));
    app.GrowlNotify(QStringLiteral("n"), QStringLiteral("t"), QStringLiteral("two"), false);
    EXPECT_EQ(notifyWindows().size(), 1);
}

// A post made while the service is being started waits for it; when the start fails, the post
// opens the program's own window instead of being lost.
TEST(NotifyStart, APostThatWaitedForAStartThatFailedOpensAWindow)
{
    // The bus can "start" the service, but what it runs exits at once without taking the name.
    QTemporaryDir services;
    QFile file(services.filePath(QStringLiteral("org.freedesktop.Notifications.service")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=/bin/false\n");
    file.close();
    if (!notifytest::setPrivateBusServiceDir(services.path()))
        GTEST_SKIP() << "the private bus of this process runs without the service folder: run this test alone";
    REQUIRE_PRIVATE_BUS();
    rb::resetOutside();
    closeAllWindows();
    {
        ProgramTree tree;
        TestApp app;
        ASSERT_TRUE(app.openGrowl());
        ASSERT_TRUE(app.growl()->IsInstalled());
        ASSERT_FALSE(app.growl()->IsRunning());
        ASSERT_TRUE(app.growl()->LaunchIfInstalled());
        ASSERT_TRUE(app.growl()->IsRunning()) << "a start under way counts as running";

        app.GrowlNotify(QStringLiteral("me@example.org"), QStringLiteral("me@example.org"), QStringLiteral("Van: a@b"), true);
        EXPECT_TRUE(notifyWindows().isEmpty()) << "the post waits for the service first";
        ASSERT_TRUE(waitFor([] { return notifyWindows().size() == 1; }, 5000));
        NotifyWindow* w = notifyWindows().first();
        EXPECT_EQ(w->WindowTitle, QStringLiteral("me@example.org"));
        ASSERT_NE(w->Description, nullptr);
        EXPECT_EQ(w->Description->Text(), QStringLiteral("Van: a@b"));
        EXPECT_FALSE(app.growl()->IsRunning());

        // Later posts open a window at once.
        app.GrowlNotify(QStringLiteral("n"), QStringLiteral("t"), QStringLiteral("next"), false);
        EXPECT_EQ(notifyWindows().size(), 2);
    }
    closeAllWindows();
    rb::resetOutside();
}

TEST_F(NotifyTest, WithNoConnectorEveryPostOpensAWindowEvenWhenAServiceRuns)
{
    if (!busUp)
        GTEST_SKIP() << "no private bus";
    FakeNotificationServer server;
    ASSERT_TRUE(server.isServing());
    QTemporaryDir empty;
    rb::outside().connectorFolders = rb::ConnectorFolders{empty.path(), empty.filePath(QStringLiteral("l")),
                              empty.filePath(QStringLiteral("u"))};
    TestApp app;
    EXPECT_FALSE(app.openGrowl());
    EXPECT_NE(app.growl(), nullptr);   // made whatever the search gave
    app.GrowlNotify(QStringLiteral("(Algemeen)"), QStringLiteral("t"), QStringLiteral("d"), false);
    EXPECT_EQ(notifyWindows().size(), 1);
    EXPECT_TRUE(server.calls().isEmpty());
    EXPECT_EQ(app.Noti, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Where the connector is looked for

TEST_F(NotifyTest, TheSearchTriesTheFourPlacesInOrderAndStopsAtTheFirstThatLoads)
{
    const QString bundle = QStringLiteral("prog/Frameworks/Growl-WithInstaller.framework");
    const QString beside = QStringLiteral("prog/Growl.framework");
    const QString local = QStringLiteral("local/Frameworks/Growl.framework");
    const QString user = QStringLiteral("user/Frameworks/Growl.framework");
    struct Case {
        const char* what;
        QStringList folders;    // made below the test folder
        QStringList loading;    // of the places, those whose connector loads
        QStringList tried;      // expected attempts, in order
        bool result;
    };
    const QList<Case> cases = {
        {"nothing anywhere", {"prog/Resources"}, {}, {}, false},
        {"the program's own wins", {"prog/Resources", bundle, beside, local, user},
         {bundle, beside, local, user}, {bundle}, true},
        {"a place that does not load is passed over", {"prog/Resources", bundle, beside, local, user},
         {local, user}, {bundle, beside, local}, true},
        {"none loads", {"prog/Resources", bundle, beside, local, user}, {}, {bundle, beside, local, user}, false},
        {"no Resources folder: the first place is missing", {bundle, user}, {bundle, user}, {user}, true},
        {"a Library without Frameworks is skipped", {"prog/Resources", "local", "user/Frameworks"},
         {}, {}, false},
        {"the user's Library", {"prog/Resources", user}, {user}, {user}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir root;
        QDir(root.path()).mkpath(QStringLiteral("prog"));
        for (const QString& f : c.folders)
            QDir(root.path()).mkpath(f);
        rb::outside().connectorFolders = rb::ConnectorFolders{root.filePath(QStringLiteral("prog")), root.filePath(QStringLiteral("local")),
                                  root.filePath(QStringLiteral("user"))};
        QStringList tried;
        rb::outside().loadNotificationConnector = [&](const QString& folder) -> std::unique_ptr<NotificationConnector> {
            const QString relative = QDir(root.path()).relativeFilePath(folder);
            tried.append(relative);
            if (c.loading.contains(relative))
                return std::make_unique<NullNotificationConnector>();
            return nullptr;
        };
        TestApp app;
        EXPECT_EQ(app.openGrowl(), c.result);
        EXPECT_EQ(tried, c.tried);
        EXPECT_NE(app.growl(), nullptr);
    }
}

TEST_F(NotifyTest, TheBuildPutsTheConnectorWhereTheSearchLooksFirst)
{
    EXPECT_TRUE(QFileInfo::exists(QStringLiteral(LUMBREL_BUILD_DIR "/Frameworks/Growl-WithInstaller.framework/")
                                  + QString::fromLatin1(kConnectorFile)));
}

// ---------------------------------------------------------------------------------------------
// The window branch: placement

TEST_F(NotifyTest, WindowsStackInTheColumnAtTheTopRight)
{
    const rb::ScreenArea screen = rb::Screen(0);
    const int column = screen.AvailableLeft() + screen.AvailableWidth() - 232;
    const int start = screen.AvailableTop() + 15;
    TestApp app;   // no connector: every post opens a window

    struct Existing {
        int leftOffset;   // from the column
        int top;          // from the start position
        int height;
        bool notifyWindow;
    };
    struct Case {
        const char* what;
        QList<Existing> open;
        int expectedTop;  // from the start position
        int expectedLeft = 0;   // from the column
    };
    const QList<Case> cases = {
        {"none open", {}, 0},
        {"one at t: the next at t + 84", {{0, 200, 64, true}}, 284},
        {"several: below the lowest", {{0, 0, 64, true}, {0, 300, 64, true}, {0, 84, 64, true}}, 384},
        {"moved sideways: not counted", {{-40, 500, 64, true}, {1, 600, 64, true}}, 0},
        {"another class in the column counts", {{0, 10, 200, false}}, 230},
        {"a counted window above the start changes nothing", {{0, -300, 64, false}}, 0},
        {"no room below the lowest: the next column to the left", {{0, 2000, 64, true}}, 0, -250},
        {"the next column has its own lowest window",
         {{0, screen.AvailableHeight() - 100, 64, true}, {-250, 100, 64, true}}, 184, -250},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        closeAllWindows();
        for (const Existing& e : c.open) {
            rb::Window* w = nullptr;
            if (e.notifyWindow) {
                const auto before = notifyWindows();
                app.GrowlNotify(QStringLiteral("n"), QStringLiteral("t"), QStringLiteral("d"), false);
                w = newestNotifyWindow(before);
                ASSERT_NE(w, nullptr);
            } else {
                w = new rb::Window;
                w->setWidth(230);
                w->Show();
            }
            w->setHeight(e.height);
            w->setLeft(column + e.leftOffset);
            w->setTop(start + e.top);
        }
        const auto before = notifyWindows();
        app.GrowlNotify(QStringLiteral("n"), QStringLiteral("t"), QStringLiteral("d"), true);
        NotifyWindow* w = newestNotifyWindow(before);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->Left(), column + c.expectedLeft);
        EXPECT_EQ(w->Top(), start + c.expectedTop);
        EXPECT_EQ(w->Width(), 230);
        EXPECT_EQ(w->Height(), 64);
    }
}

TEST_F(NotifyTest, TheColumnStandsAtTheRightOfTheMainScreensUsableArea)
{
    struct Case {
        const char* what;
        QRect full;
        QRect available;
        int left;
        int top;
    };
    const Case cases[] = {
        {"one screen, no panels", {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1688, 15},
        {"a panel on the left", {0, 0, 1920, 1080}, {64, 0, 1856, 1080}, 1688, 15},
        {"a panel on the top and a dock on the right", {0, 0, 1920, 1080}, {0, 28, 1856, 1052}, 1624, 43},
        {"the main screen right of another one", {1920, 0, 1280, 1024}, {1920, 0, 1280, 1024}, 2968, 15},
        {"right of another one, with a left panel", {1920, 0, 1280, 1024}, {1984, 30, 1216, 994}, 2968, 45},
        {"above another one", {0, -1080, 1920, 1080}, {0, -1080, 1920, 1080}, 1688, -1065},
    };
    TestApp app;   // no connector: every post opens a window
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        closeAllWindows();
        rb::outside().screen = [&](int index) {
            return index == 0 ? rb::ScreenArea{c.full, c.available} : rb::ScreenArea{};
        };
        auto before = notifyWindows();
        app.GrowlNotify(QStringLiteral("n"), QStringLiteral("t"), QStringLiteral("first"), false);
        NotifyWindow* first = newestNotifyWindow(before);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->Left(), c.left);
        EXPECT_EQ(first->Top(), c.top);
        // The next one stacks below it in the same column.
        before = notifyWindows();
        app.GrowlNotify(QStringLiteral("n"), QStringLiteral("t"), QStringLiteral("second"), false);
        NotifyWindow* second = newestNotifyWindow(before);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(second->Left(), c.left);
        EXPECT_EQ(second->Top(), c.top + 84);
    }
}

// Closes a notification window the way it closes itself: its hold ends and it fades out.
void liveOut(NotifyWindow* window)
{
    QPointer<NotifyWindow> w = window;
    runSteps(w->StartTimer, w);
    w->Timer1->fire();
    runSteps(w->StopTimer, w);
}

bool inside(const QRect& area, const rb::Window* w)
{
    return area.contains(QRect(w->Left(), w->Top(), w->Width(), w->Height()));
}

// More notifications than the screen holds: the windows fill columns from the right, each one
// wholly inside the usable area; the rest wait, in order, and open as windows close. None is
// lost. Before, 15 notifications on a 768-pixel screen went down to y = 1191.
TEST_F(NotifyTest, WindowsStayOnTheScreenAndTheRestWaitForRoom)
{
    // Usable area 1000 x 400 below a 30-pixel panel: four columns of four windows.
    const QRect available(0, 30, 1000, 400);
    rb::outside().screen = [&](int index) {
        return index == 0 ? rb::ScreenArea{QRect(0, 0, 1000, 430), available} : rb::ScreenArea{};
    };
    TestApp app;
    const int posts = 40;
    for (int i = 0; i < posts; ++i)
        app.GrowlNotify(QStringLiteral("n"), QStringLiteral("t"), QString::number(i), false);

    QStringList seen;
    QSet<int> lefts;
    int mostOpen = 0;
    for (int round = 0; round < 2 * posts && !notifyWindows().isEmpty(); ++round) {
        const auto open = notifyWindows();
        mostOpen = std::max(mostOpen, int(open.size()));
        for (NotifyWindow* w : open) {
            ASSERT_TRUE(inside(available, w)) << w->Left() << "," << w->Top();
            lefts.insert(w->Left());
            if (!seen.contains(w->Description->Text()))
                seen.append(w->Description->Text());
        }
        // The oldest window lives out its life.
        liveOut(open.last());
    }
    EXPECT_EQ(mostOpen, 16);
    EXPECT_EQ(lefts, (QSet<int>{768, 518, 268, 18}));
    ASSERT_EQ(seen.size(), posts);
    for (int i = 0; i < posts; ++i)
        EXPECT_TRUE(seen.contains(QString::number(i))) << i;
    EXPECT_TRUE(notifyWindows().isEmpty());
}

// The waiting notifications are bounded: past the bound they are counted, and one window gives
// their number once the waiting ones have been shown.
TEST_F(NotifyTest, NotificationsPastTheWaitingBoundAreSummedUpInOneWindow)
{
    // Room for one window only.
    rb::outside().screen = [](int index) {
        return index == 0 ? rb::ScreenArea{QRect(0, 0, 240, 100), QRect(0, 0, 240, 100)} : rb::ScreenArea{};
    };
    TestApp app;
    const int posts = 1 + WindowNotifier::kMaxWaiting + 3;
    for (int i = 0; i < posts; ++i)
        app.GrowlNotify(QStringLiteral("n"), QStringLiteral("t"), QString::number(i), false);
    ASSERT_EQ(notifyWindows().size(), 1);
    int shown = 0;
    QString last;
    for (int round = 0; round < posts + 5 && !notifyWindows().isEmpty(); ++round) {
        NotifyWindow* w = notifyWindows().first();
        last = w->Description->Text();
        if (last == QString::number(shown))
            ++shown;
        liveOut(w);
    }
    EXPECT_EQ(shown, 1 + WindowNotifier::kMaxWaiting) << "shown in order, each once";
    EXPECT_EQ(last, "3 meldingen overgeslagen: er kwamen er te veel tegelijk.");
}

TEST_F(NotifyTest, AGapLeftByAClosedWindowIsNotReusedWhileALowerOneIsOpen)
{
    const rb::ScreenArea screen = rb::Screen(0);
    const int start = screen.AvailableTop() + 15;
    TestApp app;
    QList<NotifyWindow*> made;
    for (int i = 0; i < 3; ++i) {
        const auto before = notifyWindows();
        app.GrowlNotify(QStringLiteral("n"), QStringLiteral("t"), QString::number(i), false);
        made.append(newestNotifyWindow(before));
        ASSERT_NE(made.last(), nullptr);
        EXPECT_EQ(made.last()->Top(), start + 84 * i);
    }
    made[1]->Close();
    auto before = notifyWindows();
    app.GrowlNotify(QStringLiteral("n"), QStringLiteral("t"), QStringLiteral("after gap"), false);
    NotifyWindow* next = newestNotifyWindow(before);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->Top(), start + 84 * 3);

    closeAllWindows();
    before = notifyWindows();
    app.GrowlNotify(QStringLiteral("n"), QStringLiteral("t"), QStringLiteral("again"), false);
    next = newestNotifyWindow(before);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->Top(), start);
}

TEST_F(NotifyTest, TheWindowShowsTheTitleAndTheTextAsPlainWrappedText)
{
    TestApp app;
    const QString text = QStringLiteral("Van: Eve <b>bold</b> <a href=\"x\">link</a>\nOnd: ")
                         + QString(300, QLatin1Char('x'));
    app.GrowlNotify(QStringLiteral("a@b"), QStringLiteral("a@b.example"), text, false);
    const auto windows = notifyWindows();
    ASSERT_EQ(windows.size(), 1);
    NotifyWindow* w = windows.first();
    EXPECT_EQ(w->windowTitle(), "a@b.example");
    EXPECT_EQ(w->WindowTitle, "a@b.example");
    ASSERT_NE(w->Description, nullptr);
    EXPECT_EQ(w->Description->Text(), text);
    EXPECT_EQ(w->Description->textFormat(), Qt::PlainText);
    EXPECT_TRUE(w->Description->wordWrap());
    EXPECT_EQ(w->Description->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
    EXPECT_EQ(w->Description->geometry(), QRect(4, 8, 222, 55));
    EXPECT_EQ(w->Width(), 230);   // the window does not grow
    EXPECT_EQ(w->Height(), 64);
    EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(w->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(w->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(w->windowFlags() & Qt::WindowMaximizeButtonHint);
}

// ---------------------------------------------------------------------------------------------
// The window branch: fading, driven step by step

// Fires a timer until it stops (or a window closes); the number of steps.
int runSteps(rb::Timer* timer, QPointer<NotifyWindow> w, int limit)
{
    int steps = 0;
    while (w && !w->isClosed() && timer->Mode() != rb::Timer::ModeOff && steps < limit) {
        timer->fire();
        ++steps;
    }
    return steps;
}

TEST_F(NotifyTest, AWindowFadesInHoldsUntilTenSecondsAfterCreationThenFadesOutAndCloses)
{
    // Timer1 starts while the window is made: between these two clocks' starts.
    QElapsedTimer sinceCreation;
    sinceCreation.start();
    QPointer<NotifyWindow> w = new NotifyWindow;
    QElapsedTimer sinceMade;
    sinceMade.start();

    EXPECT_EQ(w->TransparencyMBS(), 0.0f);
    EXPECT_EQ(w->StartTimer->Mode(), rb::Timer::ModeMultiple);
    EXPECT_EQ(w->StartTimer->Period(), 50);
    EXPECT_EQ(w->StopTimer->Mode(), rb::Timer::ModeOff);
    EXPECT_EQ(w->Timer1->Mode(), rb::Timer::ModeMultiple);
    EXPECT_EQ(w->Timer1->Period(), 10000);

    // Fade-in: ten steps of 0.1.
    float last = w->TransparencyMBS();
    int steps = 0;
    while (w->StartTimer->Mode() != rb::Timer::ModeOff && steps < 100) {
        w->StartTimer->fire();
        ++steps;
        EXPECT_GT(w->TransparencyMBS(), last);
        last = w->TransparencyMBS();
    }
    EXPECT_EQ(steps, 10);
    EXPECT_GE(w->TransparencyMBS(), 1.0f);

    // Hold: the fade-out timer waits for Timer1, counted from the window's creation.
    EXPECT_EQ(w->StopTimer->Mode(), rb::Timer::ModeOff);
    EXPECT_TRUE(w->Timer1->isRunning());
    EXPECT_LE(w->Timer1->remainingTime(), 10000 - sinceMade.elapsed() + 5);
    EXPECT_GE(w->Timer1->remainingTime(), 10000 - sinceCreation.elapsed() - 500);

    w->Timer1->fire();
    EXPECT_EQ(w->StopTimer->Mode(), rb::Timer::ModeMultiple);
    EXPECT_EQ(w->StopTimer->Period(), 50);
    EXPECT_EQ(w->Timer1->Mode(), rb::Timer::ModeMultiple);   // it neither stops itself

    // Fade-out: the opacity is kept exactly as set, so it takes eleven steps to pass 0.0.
    steps = 0;
    while (!w->isClosed() && steps < 100) {
        const float before = w->TransparencyMBS();
        w->StopTimer->fire();
        ++steps;
        if (!w->isClosed()) {
            EXPECT_LT(w->TransparencyMBS(), before);
        }
    }
    EXPECT_EQ(steps, 11);
    EXPECT_LE(w->TransparencyMBS(), 0.0f);
    EXPECT_FALSE(notifyWindows().contains(w.data()));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w.isNull());
}

TEST_F(NotifyTest, AStickyPostOnTheWindowBranchStillClosesByItself)
{
    TestApp app;
    app.GrowlNotify(QStringLiteral("Alerts"), QStringLiteral("a@b"), QStringLiteral("Van: boss"), true);
    ASSERT_EQ(notifyWindows().size(), 1);
    QPointer<NotifyWindow> w = notifyWindows().first();
    runSteps(w->StartTimer, w);
    w->Timer1->fire();
    runSteps(w->StopTimer, w);
    ASSERT_FALSE(w.isNull());
    EXPECT_TRUE(w->isClosed());
    EXPECT_TRUE(notifyWindows().isEmpty());
}

TEST_F(NotifyTest, TheFadeInRunsOnItsOwnTimer)
{
    QPointer<NotifyWindow> w = new NotifyWindow;
    w->Show();
    EXPECT_TRUE(waitFor([&] { return w->StartTimer->Mode() == rb::Timer::ModeOff; }, 5000));
    EXPECT_GE(w->TransparencyMBS(), 1.0f);
    EXPECT_FALSE(w->isClosed());
}

} // namespace
