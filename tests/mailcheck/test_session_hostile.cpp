// Account sessions against servers that send far more than any mailbox holds: the program's
// memory stays bounded, what reaches a menu title or a notification is cut to a readable
// length, and the account beside it is served all the while. Also the long walks that fetch
// ahead, and the steady check that never does.
#include "PopSocketTestKit.h"

#include "statusitem/NSMenuMBS.h"

#include <QFile>
#include <QTcpSocket>
#include <gtest/gtest.h>

using namespace mailtest;
using pop3test::makeMessage;
using pop3test::ScriptedServer;

namespace {

const QString kAccount = QStringLiteral("me@example.org");
const QString kNeighbour = QStringLiteral("next@example.org");

// A field of /proc/self/status in KiB.
qint64 statusKiB(const char* field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong();
    return -1;
}

// The peak resident set from now on: the kernel's peak is reset when it lets us.
struct PeakMemory {
    qint64 startKiB;
    PeakMemory()
    {
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (clear.open(QIODevice::WriteOnly))
            clear.write("5");
        startKiB = statusKiB("VmRSS:");
    }
    qint64 growthMiB() const { return (statusKiB("VmHWM:") - startKiB) / 1024; }
};

// A socket that records notifications and sounds but builds the real submenu.
class MenuSocket : public PopSocket {
public:
    void setMessageBound(int n) { m_messageBound = n; }
    const QList<std::shared_ptr<NSMenuItemMBS>>& menuItems() const { return items; }

protected:
    void PlaySound(int32_t, const QString&) override {}
};

// A TOP reply streamed piece by piece: the status line, `lines` produced by line(i) for i from
// 0 up, then the final ".".
std::function<QByteArray(qint64)> streamedReply(qint64 lineCount, std::function<QByteArray(qint64)> line)
{
    auto next = std::make_shared<qint64>(-1);
    return [=](qint64) -> QByteArray {
        if (*next > lineCount)
            return {};
        QByteArray piece;
        while (piece.size() < 64 * 1024 && *next <= lineCount) {
            if (*next < 0)
                piece += "+OK\r\n";
            else if (*next == lineCount)
                piece += ".\r\n";
            else
                piece += line(*next);
            ++*next;
        }
        return piece;
    };
}

QByteArray foldedSubject(qsizetype bytes)
{
    QByteArray s = "Subject: start";
    while (s.size() < bytes)
        s += "\r\n " + QByteArray(70, 's');
    return s + "\r\n";
}

} // namespace

TEST(HostileServer, MemoryStaysBoundedAndTheNeighbourIsServed)
{
    enum Kind { HugeCount, FoldedSubjects, LongBody, HugeHeader, EncodedWordFlood };
    struct Row {
        const char* name;
        Kind kind;
        bool announced;     // the hostile messages arrive after learning, so they are announced
        bool learned;       // the (first) hostile session completes its walk
    };
    const Row rows[] = {
        {"STAT 2000000000 with 20 KB headers", HugeCount, false, true},
        {"1 MB folded subjects", FoldedSubjects, true, true},
        // Passed over: read as far as they could be, the rest dropped or left with the connection.
        {"a body far past 20 lines", LongBody, false, true},
        {"a 10 MB header", HugeHeader, false, true},
        {"an RFC 2047 flood", EncodedWordFlood, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Log log;
        RecordingHost host(log);
        ScriptedServer hostile;
        ScriptedServer good;
        good.messages = {makeMessage("a@x", "one", "1\r\n"), makeMessage("b@x", "two", "2\r\n"),
                         makeMessage("c@x", "three", "3\r\n")};
        MenuSocket sock;
        MenuSocket neighbour;
        connectTo(sock, hostile, kAccount, 3000);
        connectTo(neighbour, good, kNeighbour, 3000);
        sock.setMessageBound(3000);
        auto menuItem = std::make_shared<NSMenuItemMBS>();
        menuItem->CreateMenuItem(kAccount);
        host.NSMenuitem << menuItem;

        if (row.announced) {
            ASSERT_TRUE(check(sock));   // learns an empty mailbox
            ASSERT_FALSE(sock.FirstTime());
        }
        const int count = row.kind == HugeCount ? 2000000000 : row.kind == FoldedSubjects ? 30 : 1;
        hostile.hook = [&](QTcpSocket* client, const QByteArray& line) {
            if (line == "STAT") {
                client->write("+OK " + QByteArray::number(count) + " 999\r\n");
                return true;
            }
            if (!line.startsWith("TOP "))
                return false;
            const QByteArray n = line.split(' ').value(1);
            switch (row.kind) {
            case HugeCount:
                client->write(ScriptedServer::topReply(
                    makeMessage("m" + n + "@x", "message " + n, "b\r\n", "X-Pad: " + QByteArray(20000, 'p') + "\r\n"),
                    20));
                break;
            case FoldedSubjects:
                client->write(ScriptedServer::topReply(
                    "From: f" + n + "@x\r\n" + foldedSubject(1000000) + "\r\nbody\r\n", 20));
                break;
            case LongBody:
                hostile.stream(client, streamedReply(1000000, [](qint64 i) {
                    return i == 0 ? QByteArray("From: a@x\r\nSubject: s\r\n\r\n") : QByteArray("body line\r\n");
                }));
                break;
            case HugeHeader:
                hostile.stream(client, streamedReply(10 * 1024 * 1024 / 64, [](qint64) {
                    return "X-Junk: " + QByteArray(54, 'j') + "\r\n";
                }));
                break;
            case EncodedWordFlood: {
                // Nearly a megabyte of tiny encoded words and fragments, folded into short lines.
                QByteArray subject = "Subject:";
                for (int i = 0; subject.size() < 900000; ++i)
                    subject += (i % 8 == 7 ? "\r\n " : " ") + QByteArray("=?UTF-8?Q?a?==?X?B?=?=");
                client->write(ScriptedServer::topReply("From: =?UTF-8?B?" + QByteArray(100000, 'Q') + "?= <f@x>\r\n"
                                                           + subject + "\r\n\r\nbody\r\n",
                                                       20));
                break;
            }
            }
            return true;
        };

        const PeakMemory memory;
        sock.CheckMail(true);
        neighbour.CheckMail(true);
        ASSERT_TRUE(pop3test::waitUntil([&] { return !sock.IsConnected() && !neighbour.IsConnected(); }, 60000));
        const qint64 growth = memory.growthMiB();
        std::cerr << "[ memory ] " << row.name << ": peak growth " << growth << " MiB\n";
        EXPECT_LT(growth, 32);

        // The neighbour learned its mailbox while the hostile session ran.
        EXPECT_FALSE(neighbour.FirstTime());
        EXPECT_EQ(neighbour.MsgList().size(), 3);

        EXPECT_EQ(!sock.FirstTime(), row.learned || row.announced);
        EXPECT_LE(sock.Msgs().size(), PopSocket::kMaxMenuMessages + 1);
        for (const auto& m : sock.Msgs()) {
            EXPECT_TRUE(m->Headers.Source.isEmpty());
            EXPECT_LE(m->Subject.size(), PopSocket::kMaxRawHeaderChars);
            EXPECT_LE(m->FromAddress.size(), PopSocket::kMaxRawHeaderChars);
        }
        if (row.kind == HugeCount) {
            EXPECT_EQ(sock.MsgList().size(), 3000) << "a session reads a bounded number of messages";
            ASSERT_TRUE(menuItem->Submenu());
            EXPECT_EQ(menuItem->Submenu()->count(), PopSocket::kMaxMenuMessages);
        }
        // The submenu's items are made when it is opened: open it, then read their titles.
        if (menuItem->Submenu()) {
            const int shown = menuItem->Submenu()->count();
            EXPECT_EQ(sock.menuItems().size(), shown);
        }
        if (row.kind == FoldedSubjects) {
            EXPECT_EQ(sock.menuItems().size(), count - 1);
        }
        for (const auto& item : sock.menuItems())
            EXPECT_LE(item->Title().size(), 2 * PopSocket::kMaxDisplayChars + 3);
        for (const QString& note : log.of("notify"))
            EXPECT_LE(note.size(), 2 * PopSocket::kMaxDisplayChars + PopSocket::kMaxBodyChars + 100);
        if (row.announced) {
            EXPECT_FALSE(log.of("notify|" + kAccount).isEmpty());
        }
    }
}

// Long walks fetch ahead over a server that pipelines; a steady check and a short walk do not.
TEST(HostileServer, LongWalksFetchAheadAndASteadyCheckStaysThreeCommands)
{
    Log log;
    RecordingHost host(log);
    ScriptedServer server;
    server.capabilities = {"TOP", "PIPELINING", "UIDL"};
    for (int i = 1; i <= 30; ++i)
        server.messages << makeMessage("m" + QByteArray::number(i) + "@x", "s" + QByteArray::number(i), "b\r\n");
    TestPopSocket sock(log);
    connectTo(sock, server, kAccount, 3000);
    qsizetype seen = 0;
    auto newCommands = [&] {
        const QList<QByteArray> out = server.commands.mid(seen);
        seen = server.commands.size();
        return out;
    };
    auto tops = [](const QList<QByteArray>& commands) {
        int n = 0;
        for (const QByteArray& c : commands)
            n += c.startsWith("TOP");
        return n;
    };

    // Learning: CAPA once, then the walk with several TOPs on the line, each asked once.
    ASSERT_TRUE(check(sock));
    QList<QByteArray> cmds = newCommands();
    EXPECT_EQ(cmds.mid(0, 4), QList<QByteArray>({"USER user", "PASS pass", "STAT", "CAPA"}));
    EXPECT_EQ(tops(cmds), 30);
    EXPECT_EQ(log.of("top").size(), 30);
    EXPECT_EQ(log.of("notify"), QStringList({countNote(kAccount, "30 berichten op server.")}));

    // Steady: three commands.
    const qsizetype reads = server.commandsPerRead.size();
    ASSERT_TRUE(check(sock));
    EXPECT_EQ(newCommands(), QList<QByteArray>({"USER user", "PASS pass", "STAT"}));

    // Two new messages: a short walk, one command at a time, no CAPA.
    for (int i = 31; i <= 32; ++i)
        server.messages << makeMessage("n" + QByteArray::number(i) + "@x", "s" + QByteArray::number(i), "b\r\n");
    log.entries.clear();
    ASSERT_TRUE(check(sock));
    EXPECT_EQ(newCommands(), QList<QByteArray>({"USER user", "PASS pass", "STAT", "TOP 32 20", "TOP 31 20", "TOP 30 20"}));
    EXPECT_EQ(log.of("notify").size(), 2);
    for (qsizetype i = reads; i < server.commandsPerRead.size(); ++i)
        EXPECT_EQ(server.commandsPerRead[i], 1);

    // Ten new messages: a long walk fetches ahead, down to 32, the newest known, announces the
    // ten once and ends at 32.
    for (int i = 33; i <= 42; ++i)
        server.messages << makeMessage("n" + QByteArray::number(i) + "@x", "s" + QByteArray::number(i), "b\r\n");
    log.entries.clear();
    ASSERT_TRUE(check(sock));
    cmds = newCommands();
    EXPECT_EQ(cmds.mid(0, 5), QList<QByteArray>({"USER user", "PASS pass", "STAT", "CAPA", "TOP 42 20"}));
    EXPECT_EQ(tops(cmds), 11) << "nothing sent ahead past the newest known message";
    EXPECT_EQ(log.of("top").size(), 11);
    EXPECT_EQ(log.of("top").last(), "top|32");
    EXPECT_EQ(log.of("notify").size(), 10);
    EXPECT_EQ(sock.MessageTotal(), 42);
}
