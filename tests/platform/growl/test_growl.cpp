// The Growl classes over the real notification connector library, talking to an in-process
// notification server on a private bus of this test program.
#include "FakeNotifications.h"
#include "growl/NotificationConnector.h"
#include "growl/GrowlMBS.h"
#include "core/Outside.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using notifytest::FakeNotificationServer;
using notifytest::ImpostorSender;

namespace {

QString connectorFolder()
{
    return QStringLiteral(LUMBREL_BUILD_DIR "/Frameworks/Growl-WithInstaller.framework");
}

class RecordingGrowl : public GrowlMBS {
public:
    int launched = 0;
    QStringList notShown;   // descriptions, in the order they came back
    QList<int> skipped;
    QStringList skippedTitles;
    void Event_Launched() override { ++launched; }
    void Event_NotShown(const QString&, const QString&, const QString& description, bool) override
    {
        notShown.append(description);
    }
    void Event_Skipped(int count, const QStringList& titles) override
    {
        skipped.append(count);
        skippedTitles = titles;
    }
};

class RecordingNotification : public GrowlNotificationMBS {
public:
    int clicked = 0;
    int timedOut = 0;
    void Event_Clicked() override { ++clicked; }
    void Event_TimeOut() override { ++timedOut; }
};

// Lets queued bus signals arrive: waits until cond holds or the time is up.
template <class Cond> bool waitFor(Cond cond, int ms = 3000)
{
    QDeadlineTimer deadline(ms);
    while (!cond() && !deadline.hasExpired())
        QTest::qWait(10);
    return cond();
}

// Lets the signals sent so far arrive: every send returns once the bus daemon has passed its
// signal on, and a round trip of our own through the daemon comes back after them (it forwards
// messages in order), so they are waiting in our event queue by then.
void settle(GrowlMBS&)
{
    QDBusConnection::sessionBus().interface()->serviceOwner(QStringLiteral("org.freedesktop.Notifications"));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

class GrowlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_PRIVATE_BUS();
        rb::resetOutside();
    }
    void TearDown() override
    {
        rb::resetOutside();
    }

    void post(GrowlNotificationMBS& n, const QString& name, const QString& title,
              const QString& description, bool sticky)
    {
        n.setDescription(description);
        n.setIsSticky(sticky);
        n.setName(name);
        n.setPriority(0);
        n.setTitle(title);
        n.PostNotification();
        // Posts never wait for the service; a test reads the server once it has answered.
        if (auto connector = GrowlMBS::connector())
            connector->WaitForPosts(3000);
    }
};

TEST_F(GrowlTest, LoadsTheConnectorOnlyFromAFolderThatHoldsAWorkingOne)
{
    GrowlMBS growl;
    QTemporaryDir empty;
    EXPECT_FALSE(growl.LoadFramework(empty.path()));
    EXPECT_FALSE(growl.LoadFramework(empty.filePath(QStringLiteral("missing"))));

    QTemporaryDir broken;   // a file of the right name that is no library
    QFile junk(broken.filePath(QString::fromLatin1(kConnectorFile)));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a library");
    junk.close();
    EXPECT_FALSE(growl.LoadFramework(broken.path()));
    EXPECT_FALSE(growl.IsInstalled());
    EXPECT_FALSE(growl.IsRunning());
    EXPECT_EQ(GrowlMBS::connector(), nullptr);

    EXPECT_TRUE(growl.LoadFramework(connectorFolder()));
    EXPECT_NE(GrowlMBS::connector(), nullptr);
}

TEST_F(GrowlTest, WithoutAConnectorNothingIsPostedOrAnswered)
{
    FakeNotificationServer server;
    ASSERT_TRUE(server.isServing());
    GrowlMBS growl;
    EXPECT_FALSE(growl.IsInstalled());
    EXPECT_FALSE(growl.IsRunning());
    EXPECT_FALSE(growl.LaunchIfInstalled());
    RecordingNotification n;
    post(n, "(Algemeen)", "Lumbrel", "Lumbrel gestart", false);
    EXPECT_TRUE(server.calls().isEmpty());
}

TEST_F(GrowlTest, ServiceStateFollowsTheOwnerOfTheName)
{
    RecordingGrowl growl;
    ASSERT_TRUE(growl.LoadFramework(connectorFolder()));
    EXPECT_FALSE(growl.IsRunning());
    EXPECT_FALSE(growl.IsInstalled());      // nothing on this bus can be started on demand
    EXPECT_FALSE(growl.LaunchIfInstalled());
    {
        FakeNotificationServer server;
        ASSERT_TRUE(server.isServing());
        EXPECT_TRUE(waitFor([&] { return growl.launched == 1; }));
        EXPECT_TRUE(growl.IsRunning());
        EXPECT_TRUE(growl.IsInstalled());
        EXPECT_TRUE(growl.LaunchIfInstalled());
    }
    EXPECT_TRUE(waitFor([&] { return !growl.IsRunning(); }));
    FakeNotificationServer again;
    EXPECT_TRUE(waitFor([&] { return growl.launched == 2; }));
}

TEST_F(GrowlTest, PostsCarryAppNameTextsActionAndTimeout)
{
    FakeNotificationServer server;
    ASSERT_TRUE(server.isServing());
    GrowlMBS growl;
    ASSERT_TRUE(growl.LoadFramework(connectorFolder()));
    growl.setApplicationName(QStringLiteral("Lumbrel"));
    growl.SetDefaultNotificationArray({"(Algemeen)", "Alerts"});
    growl.SetAllNotificationArray({"(Algemeen)", "Alerts"});
    EXPECT_TRUE(growl.Register());
    EXPECT_EQ(growl.ApplicationName(), "Lumbrel");

    RecordingNotification n;
    post(n, "(Algemeen)", "Lumbrel", "Lumbrel gestart", false);
    post(n, "Alerts", "me@example.org", "Van: Boss <boss@example.org>\nOnd: Now", true);
    // Names are registered but do not filter: an unregistered name is posted too.
    post(n, "someone@else", "", "Forcing Mail Check", false);

    const auto calls = server.calls();
    ASSERT_EQ(calls.size(), 3);
    for (const auto& c : calls) {
        EXPECT_EQ(c.appName, "Lumbrel");
        EXPECT_EQ(c.replacesId, 0u);
        ASSERT_GE(c.actions.size(), 2);
        EXPECT_EQ(c.actions.at(0), "default");
    }
    EXPECT_EQ(calls[0].summary, "Lumbrel");
    EXPECT_EQ(calls[0].body, "Lumbrel gestart");
    EXPECT_EQ(calls[0].timeout, -1);          // the server's default
    EXPECT_EQ(calls[1].summary, "me@example.org");
    EXPECT_EQ(calls[1].body, "Van: Boss <boss@example.org>\nOnd: Now");   // no markup: as is
    EXPECT_EQ(calls[1].timeout, 0);           // sticky: never expires
    EXPECT_EQ(calls[2].summary, "");
    EXPECT_EQ(calls[2].body, "Forcing Mail Check");
}

TEST_F(GrowlTest, BodyIsEscapedWhenTheServerReadsMarkup)
{
    FakeNotificationServer server(/*bodyMarkup=*/true);
    ASSERT_TRUE(server.isServing());
    GrowlMBS growl;
    ASSERT_TRUE(growl.LoadFramework(connectorFolder()));
    RecordingNotification n;
    post(n, "a@b", "<b>title</b>", "Van: Eve <eve@x>\nOnd: <a href=\"http://x\">win</a> & more", false);
    const auto calls = server.calls();
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].body,
              "Van: Eve &lt;eve@x&gt;\nOnd: &lt;a href=&quot;http://x&quot;&gt;win&lt;/a&gt; &amp; more");
    EXPECT_EQ(calls[0].summary, "<b>title</b>");   // the summary is never markup
}

TEST_F(GrowlTest, CapabilitiesAreAskedOncePerOwnerOfTheService)
{
    GrowlMBS growl;
    ASSERT_TRUE(growl.LoadFramework(connectorFolder()));
    RecordingNotification n;
    {
        FakeNotificationServer server(/*bodyMarkup=*/true);
        ASSERT_TRUE(server.isServing());
        ASSERT_TRUE(waitFor([&] { return growl.IsRunning(); }));
        for (int i = 0; i < 3; ++i)
            post(n, "a@b", "t", "<" + QString::number(i) + ">", false);
        EXPECT_EQ(server.capabilityQuestions(), 1);
        ASSERT_EQ(server.calls().size(), 3);
        EXPECT_EQ(server.calls()[2].body, "&lt;2&gt;");
    }
    ASSERT_TRUE(waitFor([&] { return !growl.IsRunning(); }));
    // Another server reads no markup: it is asked, once, and its posts are as written.
    FakeNotificationServer successor;
    ASSERT_TRUE(waitFor([&] { return growl.IsRunning(); }));
    post(n, "a@b", "t", "<3>", false);
    post(n, "a@b", "t", "<4>", false);
    EXPECT_EQ(successor.capabilityQuestions(), 1);
    ASSERT_EQ(successor.calls().size(), 2);
    EXPECT_EQ(successor.calls()[1].body, "<4>");
}

TEST_F(GrowlTest, WithoutAnApplicationNameThePostsCarryTheProgramName)
{
    FakeNotificationServer server;
    ASSERT_TRUE(server.isServing());
    GrowlMBS growl;
    ASSERT_TRUE(growl.LoadFramework(connectorFolder()));
    RecordingNotification n;
    post(n, "(Algemeen)", "t", "d", false);
    ASSERT_EQ(server.calls().size(), 1);
    EXPECT_EQ(server.calls()[0].appName, QCoreApplication::applicationName());
}

TEST_F(GrowlTest, ClickAndTimeOutReachOnlyThePosterOfOurOwnIds)
{
    FakeNotificationServer server;
    ASSERT_TRUE(server.isServing());
    GrowlMBS growl;
    ASSERT_TRUE(growl.LoadFramework(connectorFolder()));
    RecordingNotification first, second;
    post(first, "(Algemeen)", "t", "one", false);
    post(second, "(Algemeen)", "t", "two", false);
    post(second, "(Algemeen)", "t", "three", false);
    const auto calls = server.calls();
    ASSERT_EQ(calls.size(), 3);
    const uint one = calls[0].id, two = calls[1].id, three = calls[2].id;

    // Noise that must do nothing: an id not ours, another action, another sender.
    server.sendActionInvoked(9999, QStringLiteral("default"));
    server.sendActionInvoked(one, QStringLiteral("reply"));
    ImpostorSender impostor;
    impostor.sendActionInvoked(one, QStringLiteral("default"));
    impostor.sendNotificationClosed(two, 1);
    settle(growl);
    EXPECT_EQ(first.clicked + second.clicked + first.timedOut + second.timedOut, 0);

    server.sendActionInvoked(one, QStringLiteral("default"));
    EXPECT_TRUE(waitFor([&] { return first.clicked == 1; }));
    server.sendNotificationClosed(one, 2);   // the server closes a clicked one: no time-out
    server.sendNotificationClosed(two, 1);   // expired
    server.sendNotificationClosed(three, 3); // closed by a call: not a time-out
    EXPECT_TRUE(waitFor([&] { return second.timedOut == 1; }));
    settle(growl);
    EXPECT_EQ(first.clicked, 1);
    EXPECT_EQ(first.timedOut, 0);
    EXPECT_EQ(second.clicked, 0);
    EXPECT_EQ(second.timedOut, 1);

    // A closed post is no longer ours.
    server.sendActionInvoked(two, QStringLiteral("default"));
    settle(growl);
    EXPECT_EQ(second.clicked, 0);
}

TEST_F(GrowlTest, PostsOfAServerThatWentAwayAreNotOursForItsSuccessor)
{
    GrowlMBS growl;
    ASSERT_TRUE(growl.LoadFramework(connectorFolder()));
    RecordingNotification n;
    uint id = 0;
    {
        FakeNotificationServer server;
        ASSERT_TRUE(server.isServing());
        ASSERT_TRUE(waitFor([&] { return growl.IsRunning(); }));
        post(n, "(Algemeen)", "t", "d", false);
        ASSERT_EQ(server.calls().size(), 1);
        id = server.calls()[0].id;
    }
    ASSERT_TRUE(waitFor([&] { return !growl.IsRunning(); }));
    FakeNotificationServer successor;   // numbers its posts from 1 again
    ASSERT_TRUE(waitFor([&] { return growl.IsRunning(); }));
    settle(growl);
    successor.sendActionInvoked(id, QStringLiteral("default"));
    settle(growl);
    EXPECT_EQ(n.clicked, 0);
}

// Watches the method calls that reach the bus daemon itself, with dbus-monitor on the private bus.
class BusDaemonCalls {
public:
    BusDaemonCalls()
    {
        const QString monitor = QStandardPaths::findExecutable(QStringLiteral("dbus-monitor"));
        if (monitor.isEmpty())
            return;
        m_process.start(monitor, {QStringLiteral("--address"), notifytest::privateBusAddress(),
                                  QStringLiteral("type='method_call',destination='org.freedesktop.DBus'")});
        m_started = m_process.waitForStarted(5000);
    }
    ~BusDaemonCalls()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    bool started() const { return m_started; }

    // Sends a marker call of this process and reads the monitor until the marker shows; returns
    // the calls this process made before it (since the last marker). Messages of one connection
    // reach the monitor in the order they were sent, so nothing earlier is missing then. The
    // marker asks whether a name of its own has an owner (a question the connector never asks).
    bool mark(QStringList* calls)
    {
        const QString self = QDBusConnection::sessionBus().baseService();
        const QString name = QStringLiteral("org.lumbrel.Marker%1").arg(++m_markers);
        const QString marker = QStringLiteral("\"%1\"").arg(name);
        QDeadlineTimer deadline(10000);
        while (!m_text.contains(marker) && !deadline.hasExpired()) {
            QDBusMessage ask = QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
            ask << name;
            QDBusConnection::sessionBus().call(ask);
            waitFor([&] {
                m_text += QString::fromUtf8(m_process.readAllStandardOutput());
                return m_text.contains(marker);
            }, 500);
        }
        const qsizetype at = m_text.indexOf(marker);
        if (at < 0)
            return false;
        QStringList mine;
        for (const QString& line : m_text.left(at).split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("method call")) && !line.contains(QLatin1String("member=NameHasOwner"))
                && line.contains(QStringLiteral("sender=%1 ").arg(self)))
                mine << line;
        }
        if (calls)
            *calls = mine;
        m_text.remove(0, at + marker.size());
        return true;
    }

private:
    QProcess m_process;
    bool m_started = false;
    int m_markers = 0;
    QString m_text;
};

// A burst larger than the service can take at once waits in order; what finds the queue full
// is counted and told once the queue is through. Before, every post beyond 64 unanswered ones
// was dropped with a line on standard error.
TEST_F(GrowlTest, ABurstWaitsInOrderAndWhatFindsTheQueueFullIsCounted)
{
    FakeNotificationServer server;
    ASSERT_TRUE(server.isServing());
    RecordingGrowl growl;
    ASSERT_TRUE(growl.LoadFramework(connectorFolder()));
    ASSERT_TRUE(growl.IsRunning());
    server.hang();   // nothing is answered while the burst comes
    RecordingNotification n;
    const int queue = 1000, more = 7;
    for (int i = 0; i < queue + more; ++i) {
        n.setName(QStringLiteral("a@b"));
        n.setTitle(QStringLiteral("a@b"));
        n.setDescription(QString::number(i));
        n.PostNotification();
    }
    // What finds the queue full is told with the titles it had, each once.
    for (int i = 0; i < 3; ++i) {
        n.setTitle(i == 1 ? QStringLiteral("a@b") : QStringLiteral("c@d"));
        n.PostNotification();
    }
    server.release();
    ASSERT_TRUE(waitFor([&] { return server.calls().size() == queue && !growl.skipped.isEmpty(); }, 30000))
        << server.calls().size() << " posts reached the service";
    EXPECT_EQ(growl.skipped, QList<int>{more + 3});
    EXPECT_EQ(growl.skippedTitles, (QStringList{"a@b", "c@d"}));
    EXPECT_TRUE(growl.notShown.isEmpty());
    const auto calls = server.calls();
    for (int i = 0; i < calls.size(); ++i)
        ASSERT_EQ(calls[i].body, QString::number(i)) << "posts went out of order";

    // Once through, the queue takes posts again.
    post(n, "a@b", "a@b", "after", false);
    ASSERT_EQ(server.calls().size(), queue + 1);
    EXPECT_EQ(server.calls().last().body, "after");
    EXPECT_EQ(growl.skipped, QList<int>{more + 3});
}

// A service that owns its name and answers nothing: every post comes back to the program (to
// be shown in its own window) once the service has let a question run out of its time limit.
// Before, they were dropped with a line on standard error.
TEST_F(GrowlTest, PostsAServiceDoesNotAnswerComeBackToTheProgram)
{
    FakeNotificationServer server;
    ASSERT_TRUE(server.isServing());
    RecordingGrowl growl;
    ASSERT_TRUE(growl.LoadFramework(connectorFolder()));
    ASSERT_TRUE(growl.IsRunning());
    server.hang();
    RecordingNotification n;
    for (const char* text : {"Lumbrel gestart", "3 berichten op server.", "5 berichten op server."}) {
        n.setDescription(QString::fromUtf8(text));
        n.PostNotification();
    }
    // The capabilities question is the first to run out of time (5 s); the posts behind it
    // come back together, in order.
    ASSERT_TRUE(waitFor([&] { return growl.notShown.size() == 3; }, 9000));
    EXPECT_EQ(growl.notShown,
              (QStringList{"Lumbrel gestart", "3 berichten op server.", "5 berichten op server."}));
    // A later post goes to the service and comes back when it runs out of time itself.
    n.setDescription(QStringLiteral("later"));
    n.PostNotification();
    ASSERT_TRUE(waitFor([&] { return growl.notShown.size() == 4; }, 9000));
    EXPECT_EQ(growl.notShown.last(), "later");
    EXPECT_TRUE(growl.skipped.isEmpty());
    EXPECT_EQ(n.clicked + n.timedOut, 0);
}

TEST_F(GrowlTest, PostsAndTheirSignalsAskTheBusDaemonNothing)
{
    FakeNotificationServer server;
    ASSERT_TRUE(server.isServing());
    GrowlMBS growl;
    ASSERT_TRUE(growl.LoadFramework(connectorFolder()));
    ASSERT_TRUE(growl.IsInstalled());
    ASSERT_TRUE(growl.IsRunning());
    BusDaemonCalls daemon;
    if (!daemon.started())
        GTEST_SKIP() << "no dbus-monitor";
    ASSERT_TRUE(daemon.mark(nullptr));

    // What the program does for each notification: the service test, the post, then the
    // service's click and close signals checked against the name's owner.
    RecordingNotification n;
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(growl.IsInstalled());
        EXPECT_TRUE(growl.IsRunning());
        EXPECT_TRUE(growl.LaunchIfInstalled());
        post(n, "(Algemeen)", "t", QString::number(i), false);
    }
    const auto calls = server.calls();
    ASSERT_EQ(calls.size(), 3);
    server.sendActionInvoked(calls[0].id, QStringLiteral("default"));
    server.sendNotificationClosed(calls[1].id, 1);
    EXPECT_TRUE(waitFor([&] { return n.clicked == 1 && n.timedOut == 1; }));

    QStringList asked;
    ASSERT_TRUE(daemon.mark(&asked));
    EXPECT_TRUE(asked.isEmpty()) << asked.join(QLatin1Char('\n')).toStdString();
}

// A service without body markup owns the name while posts wait; a service that reads markup
// takes the name over. Each post is written for the service that receives it: the newcomer gets
// only escaped bodies, the one before only bodies as written, and every post arrives once.
// Before, a post was escaped for the owner of the name when it was queued and sent to the name,
// so the newcomer received markup from outside as it was.
TEST_F(GrowlTest, EachPostIsWrittenForTheServiceThatReceivesIt)
{
    FakeNotificationServer plain;
    ASSERT_TRUE(plain.isServing());
    plain.setAnswerDelay(100);
    RecordingGrowl growl;
    ASSERT_TRUE(growl.LoadFramework(connectorFolder()));
    ASSERT_TRUE(growl.IsRunning());
    RecordingNotification n;
    QStringList texts;
    for (int i = 0; i < 6; ++i) {
        texts << QStringLiteral("Van: x\nOnd: <b>S%1</b> \"quoted\" <a href=\"http://127.0.0.1:9/\">x</a>").arg(i);
        n.setTitle(QStringLiteral("a@b"));
        n.setDescription(texts.last());
        n.PostNotification();
    }
    ASSERT_TRUE(waitFor([&] { return !plain.calls().isEmpty(); }));
    FakeNotificationServer markup(/*bodyMarkup=*/true, /*takeOver=*/true);
    ASSERT_TRUE(markup.isServing());
    GrowlMBS::connector()->WaitForPosts(10000);

    EXPECT_TRUE(growl.notShown.isEmpty()) << growl.notShown.join(QLatin1Char('|')).toStdString();
    QStringList received;
    for (const auto& c : plain.calls()) {
        EXPECT_TRUE(texts.contains(c.body)) << "not as written: " << c.body.toStdString();
        received << c.body;
    }
    ASSERT_FALSE(markup.calls().isEmpty()) << "the posts after the change went to the service before";
    EXPECT_EQ(markup.capabilityQuestions(), 1);
    for (const auto& c : markup.calls()) {
        EXPECT_FALSE(c.body.contains(QLatin1Char('<')) || c.body.contains(QLatin1Char('"'))) << c.body.toStdString();
        received << QString(c.body)
                        .replace(QLatin1String("&lt;"), QLatin1String("<"))
                        .replace(QLatin1String("&gt;"), QLatin1String(">"))
                        .replace(QLatin1String("&quot;"), QLatin1String("\""))
                        .replace(QLatin1String("&amp;"), QLatin1String("&"));
    }
    EXPECT_EQ(received, texts) << "each post once, in order";
}

// The ids of posts the service took are remembered for their click and close signals, the
// newest 1,000 of them: a service that never reports a notice closed (sticky notices nobody
// dismisses) does not grow the table for as long as the program runs.
TEST_F(GrowlTest, TheTableOfPostedIdsKeepsTheNewestThousand)
{
    FakeNotificationServer server;
    ASSERT_TRUE(server.isServing());
    GrowlMBS growl;
    ASSERT_TRUE(growl.LoadFramework(connectorFolder()));
    // The connector's own events, without the notification objects (each of which keeps the
    // ids of its own open posts, bounded on its own).
    const auto connector = GrowlMBS::connector();
    QList<quint32> clicked;
    NotificationConnector::Events events;
    events.clicked = [&](quint32 id) { clicked.append(id); };
    connector->setEvents(events);
    // In two halves, so that none finds the queue full.
    const int posts = 1000 + 5;
    QList<quint32> ids;
    for (const int upTo : {posts / 2, posts}) {
        for (int i = int(ids.size()); i < upTo; ++i)
            connector->PostNotification({QStringLiteral("a@b"), QStringLiteral("a@b"), QString::number(i), true, 0},
                                        [&](quint32 id) { ids.append(id); });
        ASSERT_TRUE(waitFor([&] { return ids.size() == upTo; }, 40000)) << ids.size();
    }
    ASSERT_FALSE(ids.contains(0u));

    // The five oldest are forgotten; the sixth oldest and the newest are still ours.
    for (int i = 0; i < 5; ++i)
        server.sendActionInvoked(ids[i], QStringLiteral("default"));
    server.sendActionInvoked(ids[5], QStringLiteral("default"));
    server.sendActionInvoked(ids.last(), QStringLiteral("default"));
    EXPECT_TRUE(waitFor([&] { return clicked.size() == 2; }));
    settle(growl);
    EXPECT_EQ(clicked, (QList<quint32>{ids[5], ids.last()}));
}

} // namespace
