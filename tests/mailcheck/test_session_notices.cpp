// What one check of an account shows and plays, however much mail is new: a burst of new
// messages gives the newest their own notices and sums up the rest in one notice, alert rules
// included; sounds are played once per check; a notice's text ends with its last line.
#include "PopSocketTestKit.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace mailtest;
using pop3test::makeMessage;
using pop3test::ScriptedServer;

namespace {

const QString kAccount = QStringLiteral("me@example.org");

class Notices : public ::testing::Test {
protected:
    Notices() : app(log), sock(log)
    {
        connectTo(sock, server, kAccount, 5000);
        sock.CNFGeluid = 2;
        rb::outside().randomInRange = [](int low, int) { return low; };
    }
    void TearDown() override { rb::resetOutside(); }

    // Messages `first` .. `last`, from `sender(i)`, with the subject "burst <i>".
    QList<QByteArray> burst(int first, int last, const std::function<QByteArray(int)>& sender)
    {
        QList<QByteArray> out;
        for (int i = first; i <= last; ++i)
            out << makeMessage(sender(i), "burst " + QByteArray::number(i), "body " + QByteArray::number(i) + "\r\n");
        return out;
    }
    static QByteArray plainSender(int i) { return "m" + QByteArray::number(i) + "@example.org"; }
    void learn()
    {
        ASSERT_TRUE(check(sock));
        ASSERT_FALSE(sock.FirstTime());
        log.entries.clear();
    }

    Log log;
    ScriptedServer server;
    RecordingHost app;
    TestPopSocket sock;
};

// What the notices of one check tell: the messages announced one by one (by subject number),
// the alert notices, and the summaries.
struct Told {
    QList<int> announced;
    int alertNotices = 0;
    QStringList summaries;      // "text|sticky"
    int others = 0;
    int notices = 0;
};

Told tell(const Log& log)
{
    Told t;
    static const QRegularExpression subject(QStringLiteral("\nOnd: burst (\\d+)"));
    for (const QString& entry : log.of("notify")) {
        ++t.notices;
        const QStringList f = entry.split('|');
        const auto m = subject.match(f[3]);
        if (f[1] == "Alerts" && m.hasMatch())
            ++t.alertNotices;
        else if (f[1] == kAccount && m.hasMatch())
            t.announced << m.captured(1).toInt();
        else if (f[1] == kAccount)
            t.summaries << f[3] + '|' + f[4];
        else
            ++t.others;
    }
    return t;
}

// The number of messages a summary stands for, read from its first line.
int summed(const QString& summary)
{
    static const QRegularExpression count(QStringLiteral("^(\\d+) nieuwe? berichte?n? meer\\."));
    const auto m = count.match(summary);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

} // namespace

TEST_F(Notices, ABurstOf300IsAnnouncedUpToTheBoundAndSummedUpInOneNotice)
{
    struct Row {
        const char* what;
        QList<Alert> rules;
        int oneByOne;              // messages announced one by one
        int alertNotices;          // ... and their alert notices
        QString summary;           // the summary's text and stickiness
        QStringList sounds;
    };
    // Messages 1 .. 20 of the burst come from the boss.
    auto sender = [](int i) { return i <= 20 ? QByteArray("Boss <boss@example.org>") : plainSender(i); };
    const Row rows[] = {
        {"no rule", {}, 10, 0, "290 nieuwe berichten meer.|plain", {"sound|2|"}},
        {"a rule that matches only older messages, summed up",
         {Alert{"boss@example.org", 7, ""}},
         10, 0,
         "290 nieuwe berichten meer.\n20 daarvan voor Alerts.|sticky",
         {"sound|2|", "sound|7|"}},
        {"a rule that matches every message",
         {Alert{"example.org", 7, ""}},
         10, 10,
         "290 nieuwe berichten meer.\n290 daarvan voor Alerts.|sticky",
         {"sound|2|", "sound|7|"}},
        // Four notices a message: five messages fill the bound on notices.
        {"three rules that match every message",
         {Alert{"example.org", 7, ""}, Alert{"@example", 14, "/s/own.wav"}, Alert{"EXAMPLE", 2, ""}},
         5, 15,
         "295 nieuwe berichten meer.\n295 daarvan voor Alerts.|sticky",
         {"sound|2|", "sound|7|", "sound|14|/s/own.wav"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Log rowLog;
        RecordingHost rowApp(rowLog);
        rowApp.Alerts = row.rules;
        TestPopSocket s(rowLog);
        connectTo(s, server, kAccount, 5000);
        s.CNFGeluid = 2;
        server.messages = burst(-1, 0, plainSender);
        ASSERT_TRUE(check(s));
        rowLog.entries.clear();

        server.messages += burst(1, 300, sender);
        ASSERT_TRUE(check(s));
        const Told told = tell(rowLog);
        EXPECT_LE(told.notices, PopSocket::kMaxNoticesPerCheck);
        // The newest are announced one by one, newest first, and the rest are counted.
        QList<int> newest;
        for (int i = 300; i > 300 - row.oneByOne; --i)
            newest << i;
        EXPECT_EQ(told.announced, newest);
        EXPECT_EQ(told.alertNotices, row.alertNotices);
        ASSERT_EQ(told.summaries, QStringList({row.summary}));
        EXPECT_EQ(told.announced.size() + summed(told.summaries[0]), 300);
        EXPECT_EQ(told.others, 0);
        // Every sound once per check, however many messages.
        EXPECT_EQ(rowLog.of("sound"), row.sounds);
        // The summary is the last notice of the check.
        EXPECT_TRUE(rowLog.of("notify").constLast().contains(" berichten meer."));
        EXPECT_EQ(s.MsgList().size(), 302);

        // The next check with the same count reads nothing and tells nothing.
        rowLog.entries.clear();
        ASSERT_TRUE(check(s));
        EXPECT_TRUE(rowLog.of("notify").isEmpty());
    }
}

TEST_F(Notices, ACutBurstIsToldOnceWhetherAnnouncedOrSummedUp)
{
    server.messages = burst(-1, 0, plainSender);
    learn();
    server.messages += burst(1, 300, plainSender);
    // The server drops the connection when the walk reaches message 152 (burst 150).
    server.hook = [dropped = false](QTcpSocket* client, const QByteArray& line) mutable {
        if (dropped || line != "TOP 152 20")
            return false;
        dropped = true;
        client->disconnectFromHost();
        return true;
    };
    QList<int> announced;
    int summedUp = 0;
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        log.entries.clear();
        ASSERT_TRUE(check(sock));
        const Told told = tell(log);
        EXPECT_LE(told.notices, PopSocket::kMaxNoticesPerCheck);
        EXPECT_EQ(told.announced.size(), 10);
        ASSERT_EQ(told.summaries.size(), 1);
        announced += told.announced;
        summedUp += summed(told.summaries[0]);
    }
    // Every message told once: announced or counted in one of the two summaries.
    EXPECT_EQ(announced.size() + summedUp, 300);
    EXPECT_EQ(QSet<int>(announced.begin(), announced.end()).size(), announced.size());
    EXPECT_EQ(announced.mid(0, 10).constFirst(), 300);
    // The second check goes on below the cut: its newest message is the one the first did not reach.
    EXPECT_LT(announced[10], announced[9]);
    EXPECT_LE(announced[10], 151);
    log.entries.clear();
    ASSERT_TRUE(check(sock));
    EXPECT_TRUE(log.of("notify").isEmpty());
}

TEST_F(Notices, AServerWhoseMessagesAllLookNewAtEveryCheckGetsBoundedNotices)
{
    server.messages = burst(1, 200, plainSender);
    learn();
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        // Every header block rewritten (new Message-IDs), and one more message each time.
        server.messages = burst(1, 200 + round, plainSender);
        log.entries.clear();
        ASSERT_TRUE(check(sock));
        const Told told = tell(log);
        EXPECT_LE(told.notices, PopSocket::kMaxNoticesPerCheck);
        EXPECT_EQ(told.announced.size(), PopSocket::kMaxAnnouncedPerCheck);
        ASSERT_EQ(told.summaries.size(), 1);
        EXPECT_EQ(told.announced.size() + summed(told.summaries[0]), 200 + round);
        EXPECT_EQ(log.of("sound").size(), 1);
    }
}

TEST_F(Notices, FewNewMessagesAreEachAnnouncedWithOneSoundAndNoSummary)
{
    server.messages = burst(1, 2, plainSender);
    learn();
    server.messages += burst(3, 5, plainSender);
    sock.CNFSticky = true;
    ASSERT_TRUE(check(sock));
    EXPECT_EQ(log.of("notify"),
              QStringList({newMail(kAccount, "m5@example.org", "burst 5", "body 5", true),
                           newMail(kAccount, "m4@example.org", "burst 4", "body 4", true),
                           newMail(kAccount, "m3@example.org", "burst 3", "body 3", true)}));
    EXPECT_EQ(log.of("sound"), QStringList({"sound|2|"}));
    // The next check with new mail plays the sound again.
    log.entries.clear();
    server.messages += burst(6, 6, plainSender);
    ASSERT_TRUE(check(sock));
    EXPECT_EQ(log.of("sound"), QStringList({"sound|2|"}));
}

TEST_F(Notices, TheBodyIsShownInItsCharsetAndTheTextEndsWithItsLastLine)
{
    server.messages = burst(1, 1, plainSender);
    learn();
    struct Row {
        const char* what;
        QByteArray headers;
        QByteArray body;
        QString text;   // after the sender and subject lines
    };
    const Row rows[] = {
        {"koi8-r", "Content-Type: text/plain; charset=koi8-r\r\nContent-Transfer-Encoding: 8bit\r\n",
         "\xf0\xd2\xc9\xd7\xc5\xd4\r\n\r\n",
         QString::fromUtf8("\n\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82")},
        {"iso-8859-1", "Content-Type: text/plain; charset=iso-8859-1\r\n", "Gr\xfc\xdf" "e\r\nzwei\r\n",
         QString::fromUtf8("\nGr\xc3\xbc\xc3\x9f" "e\r\nzwei")},
        {"empty body", "", "", QString()},
        {"only line ends", "", "\r\n\r\n", QString()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        log.entries.clear();
        server.messages << makeMessage("a@example.org", row.what, row.body, row.headers);
        ASSERT_TRUE(check(sock));
        const QStringList notes = log.of("notify");
        ASSERT_EQ(notes.size(), 1);
        EXPECT_EQ(notes[0].split('|')[3], "Van: a@example.org\nOnd: " + QString::fromLatin1(row.what) + row.text);
    }
}
