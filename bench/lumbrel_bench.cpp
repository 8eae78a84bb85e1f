// Measures the account sockets against a POP3 server (run through bench/run-bench.sh).
//
//   lumbrel-bench steady --port P [--tls [--ca F]] --accounts FILE --count N [--rounds R]
//                        [--server-pid PID] [--label L]
//       N accounts (the first N lines "user:password" of FILE) learn their mailboxes in one
//       check, then are checked again R times with no new mail, all at once. Prints the median
//       wall time of a check of all N, the process CPU time per account check, the POP3 bytes
//       (above TLS) sent and received per account check, and the server's CPU time per check
//       (its main process and all it started; with --server-pid).
//
//   lumbrel-bench first --port P [--tls [--ca F]] --accounts FILE [--floor SCRIPT [--floor-all]
//                       [--floor8-rounds K]] [--reference SCRIPT] [--pairs N] [--label L]
//       N alternating rounds (default 5): the first session of the account on line 1 of FILE over
//       its whole mailbox, then the all-at-once floor (--floor-all: SCRIPT with every TOP of the
//       walk sent in one write), the 8-deep floor (SCRIPT: the same walk pipelined 8 deep by a
//       raw-socket Python client, bench/floor_walk.py; only in the first K rounds with
//       --floor8-rounds, none with 0) and the reference walk (SCRIPT: a bare poplib walk, one
//       command at a time), each run by /usr/bin/python3 with the CA file named by BENCH_CA
//       over the mailbox of line 2, which holds the same messages. Prints one line per
//       reference: the medians of both, of the time ratio (the program's time over the
//       reference's: below 1 the program is faster) and of the CPU ratio (the program's CPU over
//       the reference's); then the growth of the peak resident set per message and the first
//       steady check after learning; then one line for the walk: the time ratios against both
//       floors, the program's CPU and the heap it keeps per message, the depth it reached and
//       the commands of a steady check (the run fails unless they are USER PASS STAT).
//       BENCH_WITHOUT_MENU leaves out the account menu's submenu.
//
//   lumbrel-bench hostile --port P --name NAME [--seconds S]
//       One account against bench/hostile_server.py: two checks, each at most S seconds; the
//       peak resident set of the process.
//
// --ca adds an authority to the client's trusted ones (each TLS connection then loads the
// system's store in full); without it the server's chain must verify against the system store.
//
// Notifications and sounds are counted, not shown or played, so the figures measure the checks.
#include "mailcheck/MailHost.h"
#include "mailcheck/MailTexts.h"
#include "statusitem/NSMenuItemMBS.h"
#include "mailcheck/PopSocket.h"
#include "core/Outside.h"
#include "pop3/POP3SecureSocket.h"
#include "pop3/Pop3Connection.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QDir>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <malloc.h>
#include <memory>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Counts what the sockets would show.
class BenchApp : public MailHost {
public:
    QList<Alert> AlertRules() const override { return {}; }
    QList<std::shared_ptr<NSMenuItemMBS>> StatusMenuItems() const override { return {}; }
    std::shared_ptr<NSMenuItemMBS> NewMessageItem() override { return std::make_shared<NSMenuItemMBS>(); }
    void GrowlNotify(const QString& name, const QString&, const QString& description, bool) override
    {
        ++notifications;
        if (name == MailTexts::L_Algemeen())
            counts << description;
        else if (name == MailTexts::L_Alerts())
            ++errors;
    }
    int notifications = 0;
    int errors = 0;
    QStringList counts;
};

// An account socket that reports the end of each session and plays no sound.
class BenchSocket : public PopSocket {
public:
    std::function<void()> onEnd;
    int sounds = 0;

    void Event_Disconnected() override
    {
        PopSocket::Event_Disconnected();
        if (onEnd)
            onEnd();
    }
    void Event_ServerError(int code, const QString& message, int n) override
    {
        PopSocket::Event_ServerError(code, message, n);
        // No connection: no Disconnected follows, the session has ended here.
        if (code == POP3SecureSocket::ErrNoConnection && onEnd)
            onEnd();
    }

    bool withoutMenu = false;   // skip the account menu's submenu of the messages read

protected:
    void PlaySound(int32_t, const QString&) override { ++sounds; }
    void UpdateMenuSubmenu() override
    {
        if (!withoutMenu)
            PopSocket::UpdateMenuSubmenu();
    }
};

struct Credentials {
    QString user;
    QString password;
};

QList<Credentials> readAccounts(const QString& path)
{
    QList<Credentials> out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon > 0)
            out.append({line.left(colon), line.mid(colon + 1)});
    }
    return out;
}

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec) + double(u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A memory figure of this process in KiB from /proc/self/status, by its field ("VmHWM", "VmRSS");
// 0 when it cannot be read.
long statusKiB(const QByteArray& field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray prefix = field + ':';
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toLong();
    return 0;
}

// The peak resident set of this process in KiB (VmHWM: unlike getrusage's figure, never one
// inherited from a parent).
long maxRssKiB()
{
    return statusKiB("VmHWM");
}

// The heap in use by this process in bytes (every arena, and the blocks mapped on their own).
double heapInUse()
{
    const struct mallinfo2 m = mallinfo2();
    return double(m.uordblks) + double(m.hblkhd);
}

// The real connection, keeping every byte the client sends: what a check asked for.
class RecordingConnection : public Pop3Connection {
public:
    explicit RecordingConnection(QByteArray* sent) : m_sent(sent)
    {
        connect(&m_inner, &Pop3Connection::opened, this, &Pop3Connection::opened);
        connect(&m_inner, &Pop3Connection::dataReady, this, &Pop3Connection::dataReady);
        connect(&m_inner, &Pop3Connection::closed, this, &Pop3Connection::closed);
        connect(&m_inner, &Pop3Connection::failed, this, &Pop3Connection::failed);
    }
    void open(const QString& host, quint16 port, bool secure) override { m_inner.open(host, port, secure); }
    void send(const QByteArray& bytes) override
    {
        m_sent->append(bytes);
        m_inner.send(bytes);
    }
    QByteArray receive() override { return m_inner.receive(); }
    void close() override { m_inner.close(); }

private:
    QByteArray* m_sent;
    SslPop3Connection m_inner;
};

// The command words of the lines sent ("USER PASS STAT"): never a value.
QString commandWords(const QByteArray& sent)
{
    QStringList words;
    for (const QByteArray& line : sent.split('\n')) {
        const QByteArray word = line.trimmed().split(' ').first();
        if (!word.isEmpty())
            words << QString::fromLatin1(word);
    }
    return words.join(QLatin1Char(' '));
}

// CPU time of a server: its main process and every process it started, living or ended (the
// ended ones are in the main process's children's times). 0 without a process id.
double serverCpuSeconds(long pid)
{
    if (pid <= 0)
        return 0;
    // Fields after the command name: state is field 3, ppid 4, utime..cstime 14..17.
    auto fields = [](const QString& path) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return QList<QByteArray>();
        const QByteArray text = f.readAll();
        const qsizetype close = text.lastIndexOf(')');
        return close < 0 ? QList<QByteArray>() : text.mid(close + 2).split(' ');
    };
    auto ticks = [](const QList<QByteArray>& f) {
        double t = 0;
        for (int i = 11; i <= 14 && i < f.size(); ++i)   // utime stime cutime cstime
            t += f.at(i).toDouble();
        return t;
    };
    double total = ticks(fields(QStringLiteral("/proc/%1/stat").arg(pid)));
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& e : entries) {
        bool ok = false;
        e.toLong(&ok);
        if (!ok)
            continue;
        const auto f = fields(QStringLiteral("/proc/%1/stat").arg(e));
        if (f.size() > 14 && f.at(1).toLong() == pid)
            total += ticks(f);
    }
    return total / double(sysconf(_SC_CLK_TCK));
}

struct Options {
    QString host = QStringLiteral("127.0.0.1");
    int port = 0;
    bool tls = false;
    QString label;
    QList<Credentials> accounts;
    long serverPid = 0;
};

void configure(BenchSocket& s, const Options& o, const Credentials& c, int index)
{
    Account a;
    a.Email = QStringLiteral("bench%1@example.org").arg(index);
    a.MailServer = o.host;
    a.Port = o.port;
    a.SSL = o.tls;
    a.Gebruikersnaam = c.user;
    a.Wachtwoord = c.password;
    a.Interval = 5;
    a.Geluid = 1;
    s.Configure(a);
}

// Starts a forced check on every socket and runs the event loop until every session has ended
// (or the time is up). Returns false on time-out.
bool checkAll(std::vector<std::unique_ptr<BenchSocket>>& sockets, int timeoutMs)
{
    QEventLoop loop;
    int ended = 0;
    const int total = int(sockets.size());
    for (auto& s : sockets)
        s->onEnd = [&] {
            if (++ended == total)
                loop.quit();
        };
    QTimer limit;
    limit.setSingleShot(true);
    bool timedOut = false;
    QObject::connect(&limit, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    limit.start(timeoutMs);
    for (auto& s : sockets)
        s->CheckMail(true);
    if (ended < total)
        loop.exec();
    for (auto& s : sockets)
        s->onEnd = nullptr;
    return !timedOut;
}

QString fixed(double v, int decimals) { return QString::number(v, 'f', decimals); }

int runSteady(const Options& o, int count, int rounds, BenchApp& app)
{
    if (o.accounts.size() < count) {
        std::fprintf(stderr, "lumbrel-bench: %d accounts asked, %d in the file\n", count, int(o.accounts.size()));
        return 2;
    }
    std::vector<std::unique_ptr<BenchSocket>> sockets;
    for (int i = 0; i < count; ++i) {
        sockets.push_back(std::make_unique<BenchSocket>());
        configure(*sockets.back(), o, o.accounts.at(i), i);
    }
    // The learning session of every account, not measured.
    if (!checkAll(sockets, 120000) || app.errors > 0) {
        std::fprintf(stderr, "lumbrel-bench: learning check failed (%d errors)\n", app.errors);
        return 1;
    }
    for (auto& s : sockets)
        if (s->FirstTime() || s->MessageTotal() <= 0) {
            std::fprintf(stderr, "lumbrel-bench: an account did not learn its mailbox\n");
            return 1;
        }
    const int notesBefore = app.notifications;

    std::vector<double> walls;
    qint64 sent = 0, received = 0;
    int read = 0;
    double cpu = 0, serverCpu = 0;
    for (int r = 0; r < rounds; ++r) {
        qint64 sent0 = 0, received0 = 0;
        for (auto& s : sockets) {
            sent0 += s->BytesSent();
            received0 += s->BytesReceived();
        }
        // (The server's CPU is read outside the client's window: reading it costs CPU too.)
        const double serverCpu0 = serverCpuSeconds(o.serverPid);
        const double cpu0 = cpuSeconds();
        QElapsedTimer t;
        t.start();
        if (!checkAll(sockets, 120000)) {
            std::fprintf(stderr, "lumbrel-bench: steady check timed out\n");
            return 1;
        }
        walls.push_back(t.nsecsElapsed() / 1e6);
        cpu += cpuSeconds() - cpu0;
        serverCpu += serverCpuSeconds(o.serverPid) - serverCpu0;
        for (auto& s : sockets) {
            sent += s->BytesSent();
            received += s->BytesReceived();
            read += int(s->Msgs().size());
        }
        sent -= sent0;
        received -= received0;
    }
    if (app.notifications != notesBefore || read != 0) {
        std::fprintf(stderr, "lumbrel-bench: a steady check read or announced something (%d notifications, %d read)\n",
                     app.notifications - notesBefore, read);
        return 1;
    }
    std::sort(walls.begin(), walls.end());
    const double median = walls.at(walls.size() / 2);
    const double checks = double(count) * rounds;
    std::printf("(a) steady %-6s N=%-4d wall %7s ms for all (median of %d)  CPU %5s ms/check  "
                "sent %2s B/check  received %2s B/check  (server CPU %s ms/check)\n",
                qPrintable(o.label), count, qPrintable(fixed(median, 1)), rounds,
                qPrintable(fixed(cpu * 1000 / checks, 2)), qPrintable(fixed(sent / checks, 0)),
                qPrintable(fixed(received / checks, 0)), qPrintable(fixed(serverCpu * 1000 / checks, 2)));
    std::fflush(stdout);
    return 0;
}

// Runs the reference walk in a child process: its own figures come on its standard output
// ("<messages> <seconds> <peak RSS growth KiB> <peak RSS KiB> <CPU seconds>"). A depth, when
// given, is its last argument.
bool runReference(const Options& o, const QString& script, const QByteArray& depth, const QString& accountsFile,
                  QList<double>& figures)
{
    const QByteArray py = "/usr/bin/python3";
    QList<QByteArray> args = {py,
                              script.toLocal8Bit(),
                              o.host.toLocal8Bit(),
                              QByteArray::number(o.port),
                              o.tls ? "tls" : "plain",
                              qgetenv("BENCH_CA") /* the reference client's CA file */,
                              accountsFile.toLocal8Bit(),
                              "2"};
    if (!depth.isEmpty())
        args << depth;
    std::vector<char*> argv;
    for (QByteArray& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0)
        return false;
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execv(py.constData(), argv.data());
        _exit(127);
    }
    close(out[1]);
    QByteArray text;
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0)
        text.append(buf, n);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    for (const QByteArray& f : text.trimmed().split(' '))
        figures << f.toDouble();
    return figures.size() == 5;
}

// Resets the kernel's peak resident set of this process (when allowed) and gives the resident
// set now, in KiB: the peak from here on is VmHWM.
long resetPeakKiB()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
    return statusKiB("VmRSS");
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// One reference client's runs beside the program's.
struct ReferenceRuns {
    QString name;     // as printed
    QString script;
    QByteArray depth; // the script's depth argument (empty: none)
    int rounds = -1;  // runs in the first rounds only (-1: every round)
    std::vector<double> secs, cpus, timeRatios, cpuRatios;
};

// Rounds of runs, alternating: the program's first session over the mailbox of line 1, then
// each reference walk over the twin mailbox of line 2. After each of the program's first
// sessions, one steady check of the same socket (USER, PASS, STAT), its commands recorded.
int runFirst(const Options& o, std::vector<ReferenceRuns> refs, const QString& accountsFile, BenchApp& app, int pairs)
{
    if (o.accounts.size() < 2) {
        std::fprintf(stderr, "lumbrel-bench: two accounts needed (the program's and the reference's)\n");
        return 2;
    }
    std::vector<double> secs, cpus, steadyCpuMs, steadyWallMs, keptBytes, depths;
    std::vector<double> growthsKiB;
    double peakKiB = 0;
    int messages = 0;
    qint64 steadyBytes = 0;
    QString steadyCommands;
    bool steadyChanged = false;
    for (int pair = 0; pair < pairs; ++pair) {
        app.counts.clear();
        app.errors = 0;
        std::vector<std::unique_ptr<BenchSocket>> sockets;
        sockets.push_back(std::make_unique<BenchSocket>());
        BenchSocket& s = *sockets.back();
        configure(s, o, o.accounts.at(0), 0);
        s.withoutMenu = qEnvironmentVariableIsSet("BENCH_WITHOUT_MENU");

        const double heap0 = heapInUse();
        const long rss0 = resetPeakKiB();
        const double cpu0 = cpuSeconds();
        QElapsedTimer t;
        t.start();
        if (!checkAll(sockets, 600000)) {
            std::fprintf(stderr, "lumbrel-bench: first session timed out\n");
            return 1;
        }
        const double seconds = t.nsecsElapsed() / 1e9;
        const double cpu = cpuSeconds() - cpu0;
        const long rss1 = maxRssKiB();
        // What the socket keeps once the session is over (what it let go of is freed first).
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        keptBytes.push_back(heapInUse() - heap0);
        depths.push_back(s.FetchAheadDepth());
        messages = s.MessageTotal();
        if (s.FirstTime() || app.errors > 0 || app.counts.size() != 1 || int(s.MsgList().size()) != messages) {
            std::fprintf(stderr, "lumbrel-bench: the first session did not learn the mailbox (%d errors, %d keys of %d)\n",
                         app.errors, int(s.MsgList().size()), messages);
            return 1;
        }
        growthsKiB.push_back(double(rss1 - rss0));
        peakKiB = std::max(peakKiB, double(rss1));

        // The first steady check after learning, over a connection that records what it sends.
        QByteArray sent;
        rb::outside().makePop3Connection = [&sent] { return std::make_unique<RecordingConnection>(&sent); };
        const qint64 sent0 = s.BytesSent();
        const double steadyCpu0 = cpuSeconds();
        QElapsedTimer steady;
        steady.start();
        const bool steadyOk = checkAll(sockets, 60000) && s.Msgs().isEmpty();
        const double steadyMs = steady.nsecsElapsed() / 1e6;
        const double steadyCpuUsed = (cpuSeconds() - steadyCpu0) * 1000;
        rb::outside().makePop3Connection = nullptr;
        if (!steadyOk) {
            std::fprintf(stderr, "lumbrel-bench: the steady check after learning failed or read messages\n");
            return 1;
        }
        steadyWallMs.push_back(steadyMs);
        steadyCpuMs.push_back(steadyCpuUsed);
        steadyBytes = s.BytesSent() - sent0;
        const QString words = commandWords(sent);
        if (pair > 0 && words != steadyCommands)
            steadyChanged = true;
        steadyCommands = words;
        sockets.clear();
        secs.push_back(seconds);
        cpus.push_back(cpu);
        std::fprintf(stderr, "  round %d: lumbrel %.3f s (CPU %.3f s, depth %d)", pair + 1, seconds, cpu,
                     int(depths.back()));

        for (ReferenceRuns& r : refs) {
            if (r.rounds >= 0 && pair >= r.rounds)
                continue;
            QList<double> ref;
            if (!runReference(o, r.script, r.depth, accountsFile, ref)) {
                std::fprintf(stderr, "\nlumbrel-bench: the %s walk failed\n", qPrintable(r.name));
                return 1;
            }
            if (int(ref[0]) != messages) {
                std::fprintf(stderr, "\nlumbrel-bench: the %s walk read %d messages, not %d\n", qPrintable(r.name),
                             int(ref[0]), messages);
                return 1;
            }
            r.secs.push_back(ref[1]);
            r.cpus.push_back(ref[4]);
            r.timeRatios.push_back(seconds / ref[1]);
            r.cpuRatios.push_back(ref[4] > 0 ? cpu / ref[4] : 0);
            std::fprintf(stderr, ", %s %.3f s (CPU %.3f s)", qPrintable(r.name), ref[1], ref[4]);
        }
        std::fprintf(stderr, "\n");
    }
    const double sec = median(secs);
    const int perMessage = std::max(1, messages);
    for (const ReferenceRuns& r : refs) {
        if (r.secs.empty())
            continue;
        const double refSec = median(r.secs);
        std::printf("(b) first  %-10s M=%-5d lumbrel %7s msg/s (%6s s, CPU %6s s)  %-8s %7s msg/s (%7s s, CPU %6s s)  "
                    "time ratio %s  CPU ratio %s  (medians of %d alternating rounds)\n",
                    qPrintable(o.label), messages, qPrintable(fixed(messages / sec, 0)), qPrintable(fixed(sec, 3)),
                    qPrintable(fixed(median(cpus), 3)), qPrintable(r.name), qPrintable(fixed(messages / refSec, 0)),
                    qPrintable(fixed(refSec, 3)), qPrintable(fixed(median(r.cpus), 3)),
                    qPrintable(fixed(median(r.timeRatios), 2)), qPrintable(fixed(median(r.cpuRatios), 2)),
                    int(r.secs.size()));
    }
    // The first pair runs in a fresh process: its growth is what a first session costs, with
    // what the process sets up once (the network stack, the first menu) counted in, so per
    // message it is an upper bound. Later pairs reuse memory the first one left.
    const double growthKiB = growthsKiB.front();
    std::printf("(m) first  %-10s M=%-5d peak RSS growth %s MiB in a fresh process (%s B per message; later pairs "
                "%s MiB; peak %s MiB)  first steady check after learning: CPU %s ms, wall %s ms, %lld B sent\n",
                qPrintable(o.label), messages, qPrintable(fixed(growthKiB / 1024.0, 1)),
                qPrintable(fixed(growthKiB * 1024.0 / perMessage, 0)),
                qPrintable(fixed(median(std::vector<double>(growthsKiB.begin() + 1, growthsKiB.end())) / 1024.0, 1)),
                qPrintable(fixed(peakKiB / 1024.0, 1)), qPrintable(fixed(median(steadyCpuMs), 2)),
                qPrintable(fixed(median(steadyWallMs), 2)), static_cast<long long>(steadyBytes));
    // The walk in one line: its time against each floor (median of the rounds' ratios), its CPU
    // and the heap it keeps per message, the depth it reached and what a steady check asks.
    QString ratios;
    for (const ReferenceRuns& r : refs) {
        if (r.depth.isEmpty() || r.secs.empty())
            continue;   // the poplib walk is no floor
        const int runs = int(r.secs.size());
        const QString rounds =
            runs < pairs ? QStringLiteral(" in %1 round%2").arg(runs).arg(runs == 1 ? "" : "s") : QString();
        ratios += QStringLiteral("  %1 %2 s x%3%4")
                      .arg(r.name, fixed(median(r.secs), 3), fixed(median(r.timeRatios), 2), rounds);
    }
    const bool steadyAsBefore = steadyCommands == QLatin1String("USER PASS STAT") && !steadyChanged;
    std::printf("(w) walk   %-10s M=%-5d lumbrel %6s s%s  CPU %s us/msg  kept %s B/msg  depth %d  steady %s%s  "
                "(medians of %d alternating rounds)\n",
                qPrintable(o.label), messages, qPrintable(fixed(sec, 3)), qPrintable(ratios),
                qPrintable(fixed(median(cpus) * 1e6 / perMessage, 1)),
                qPrintable(fixed(median(keptBytes) / perMessage, 0)),
                int(median(depths)), qPrintable(steadyCommands.isEmpty() ? QStringLiteral("-") : steadyCommands),
                steadyAsBefore ? "" : " (NOT USER PASS STAT)", pairs);
    std::fflush(stdout);
    if (!steadyAsBefore) {
        std::fprintf(stderr, "lumbrel-bench: a steady check sent %s, not USER PASS STAT\n", qPrintable(steadyCommands));
        return 1;
    }
    return 0;
}

// One account against a hostile server (bench/hostile_server.py): two checks (the server counts
// 0 messages at the first, so the second announces what it sends), each bounded in time; the
// peak resident set of the whole process is reported.
int runHostile(const Options& o, const QString& name, int seconds, BenchApp& app)
{
    std::vector<std::unique_ptr<BenchSocket>> sockets;
    sockets.push_back(std::make_unique<BenchSocket>());
    BenchSocket& s = *sockets.back();
    configure(s, o, o.accounts.value(0, Credentials{QStringLiteral("u"), QStringLiteral("p")}), 0);
    const long rss0 = resetPeakKiB();
    QElapsedTimer t;
    t.start();
    const bool first = checkAll(sockets, seconds * 1000);
    const bool second = first && checkAll(sockets, seconds * 1000);
    const long peak = maxRssKiB();
    std::printf("(h) hostile %-24s peak RSS %7s MiB (+%s MiB)  %s in %s s, %d notifications, %d keys\n",
                qPrintable(name), qPrintable(fixed(peak / 1024.0, 1)), qPrintable(fixed((peak - rss0) / 1024.0, 1)),
                second ? "both checks ended" : "stopped at the time limit",
                qPrintable(fixed(t.nsecsElapsed() / 1e9, 1)), app.notifications, int(s.MsgList().size()));
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    QCommandLineParser p;
    p.addPositionalArgument("mode", "steady or first");
    p.addOption({"host", "server address", "host", "127.0.0.1"});
    p.addOption({"port", "POP3 port", "port"});
    p.addOption({"tls", "TLS from the first byte"});
    p.addOption({"ca", "extra trusted CA file", "file"});
    p.addOption({"accounts", "file of user:password lines", "file"});
    p.addOption({"count", "accounts checked at once", "n", "1"});
    p.addOption({"rounds", "steady checks measured", "r", "5"});
    p.addOption({"reference", "reference walk script (poplib, one command at a time)", "file"});
    p.addOption({"floor", "floor walk script (pipelined 8 deep)", "file"});
    p.addOption({"floor-all", "the floor walk with every command sent at once too"});
    p.addOption({"floor8-rounds", "the 8-deep floor in the first k rounds only (-1: every round)", "k", "-1"});
    p.addOption({"label", "label of the printed lines", "text"});
    p.addOption({"server-pid", "main process of the server, for its CPU time", "pid"});
    p.addOption({"pairs", "alternating pairs of first-session runs", "n", "5"});
    p.addOption({"name", "name of a hostile case", "text"});
    p.addOption({"seconds", "time limit of each hostile check", "s", "60"});
    p.process(qapp);

    Options o;
    o.host = p.value("host");
    o.port = p.value("port").toInt();
    o.tls = p.isSet("tls");
    o.label = p.isSet("label") ? p.value("label") : (o.tls ? QStringLiteral("tls") : QStringLiteral("plain"));
    if (p.isSet("accounts"))
        o.accounts = readAccounts(p.value("accounts"));
    o.serverPid = p.value("server-pid").toLong();
    if (p.isSet("ca"))
        POP3SecureSocket::addTrustedCaFile(p.value("ca"));
    const QStringList args = p.positionalArguments();
    if (args.size() == 1 && args.first() == QLatin1String("hostile") && o.port > 0) {
        BenchApp hostileApp;
        return runHostile(o, p.value("name"), std::max(1, p.value("seconds").toInt()), hostileApp);
    }
    if (args.size() != 1 || o.port <= 0 || o.accounts.isEmpty()) {
        std::fprintf(stderr, "usage: lumbrel-bench steady|first --port P --accounts FILE [...]\n");
        return 2;
    }
    BenchApp app;
    if (args.first() == QLatin1String("steady"))
        return runSteady(o, p.value("count").toInt(), std::max(1, p.value("rounds").toInt()), app);
    if (args.first() == QLatin1String("first")) {
        std::vector<ReferenceRuns> refs;
        if (p.isSet("floor") && p.isSet("floor-all"))
            refs.push_back({QStringLiteral("floorall"), p.value("floor"), "all", -1, {}, {}, {}, {}});
        if (p.isSet("floor"))
            refs.push_back({QStringLiteral("floor8"), p.value("floor"), "8", p.value("floor8-rounds").toInt(),
                            {}, {}, {}, {}});
        if (p.isSet("reference"))
            refs.push_back({QStringLiteral("poplib"), p.value("reference"), {}, -1, {}, {}, {}, {}});
        return runFirst(o, std::move(refs), p.value("accounts"), app, std::max(1, p.value("pairs").toInt()));
    }
    std::fprintf(stderr, "lumbrel-bench: unknown mode\n");
    return 2;
}
