/*
 * Lets a test prepare, start and watch the real program from outside. ProgramRun gives the child
 * process a temporary folder and an environment built in its constructor; preferenceText builds
 * the plist text, which writePreferences puts where that environment points. The environment and
 * the error file are handed over in start, so they have to be set before it. What happens on the
 * display is read by running xdotool and xwininfo through runTool and parsing their text. trayIcon
 * remembers its last look per display, so it must be polled to give an icon.
 */
#include "support/ProgramRun.h"

#include "cipher/Cipher.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPair>
#include <QRegularExpression>
#include <QThread>

namespace programtest {

// The condition is tried before each pause and once more after the deadline, so a limit of 0 still
// tests it once, and a change during the last sleep is not missed.
bool pollUntil(const std::function<bool()>& condition, int milliseconds)
{
    QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired()) {
        if (condition())
            return true;
        // A QProcess learns of its child's end through these events; without them waitForExit
        // would go on seeing a running program. The call returns early when nothing is pending, so
        // the sleep below keeps the loop from spinning.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(30);
    }
    return condition();
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray runTool(const QProcessEnvironment& env, const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    // A program that could not be started ends up here too. After a timeout the child is killed
    // and waited for, so that the QProcess is not destroyed with it still running, and output read
    // so far is dropped. The exit code is not looked at: a tool that fails by itself still has its
    // output returned.
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(2000);
        return QByteArray();
    }
    return p.readAllStandardOutput();
}

QByteArray runTool(const QString& display, const QString& program, const QStringList& args)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Replaces the DISPLAY copied from the test's own environment, so that the tool acts on the
    // display asked for.
    env.insert(QStringLiteral("DISPLAY"), display);
    return runTool(env, program, args);
}

void keys(const QString& display, const QStringList& names)
{
    runTool(display, QStringLiteral("xdotool"), QStringList{QStringLiteral("key")} + names);
}

void click(const QString& display, QPoint at, int button)
{
    // One xdotool call does both steps in order, so the pointer is at the point when the button
    // goes down.
    runTool(display, QStringLiteral("xdotool"),
            {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()), QStringLiteral("click"),
             QString::number(button)});
}

QStringList visibleWindows(const QString& display, qint64 pid)
{
    QStringList result;
    // The search prints one window id per line. Without a match the text is empty, and skipping
    // empty parts gives an empty list rather than one blank id.
    const QStringList ids = QString::fromUtf8(runTool(display, QStringLiteral("xdotool"),
                                                      {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                       QStringLiteral("--pid"), QString::number(pid)}))
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& id : ids) {
        const QString g =
            QString::fromUtf8(runTool(display, QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), id}));
        // From "Position: 10,20 (screen: 0)" the text after the label up to the first blank is
        // kept, and from "Geometry: 300x200" the rest of that line, which together give "10,20
        // 300x200". A window that closed since the search leaves both parts empty.
        const QString position = g.section(QStringLiteral("Position: "), 1).section(QLatin1Char(' '), 0, 0);
        const QString size = g.section(QStringLiteral("Geometry: "), 1).section(QLatin1Char('\n'), 0, 0).trimmed();
        result << position + QLatin1Char(' ') + size;
    }
    return result;
}

namespace {

// The width of the display's root window (0 when xwininfo does not answer).
int rootWidth(const QString& display)
{
    static const QRegularExpression width(QStringLiteral("\\bWidth:\\s+(\\d+)"));
    const auto m = width.match(
        QString::fromUtf8(runTool(display, QStringLiteral("xwininfo"), {QStringLiteral("-root")})));
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

// Returns the first match in tree order, without checking whether the icon is at rest or on the
// screen; trayIcon does that.
std::optional<QRect> dockedIcon(const QString& display)
{
    // The windows of the display, from xwininfo's tree, with absolute positions.
    const QString tree = QString::fromUtf8(
        runTool(display, QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")}));
    // A line such as 0x1a00003 "Lumbrel": ("lumbrel" "Lumbrel") 22x22+0+0 +1890+1 yields the name,
    // 22, 22, 1890 and 1. The offset joined to the size is relative to the parent and is skipped;
    // the last pair is absolute. Windows without a quoted name do not match.
    static const QRegularExpression line(
        QStringLiteral("0x[0-9a-f]+ \"([^\"]*)\":.*?\\s(\\d+)x(\\d+)[+-]-?\\d+[+-]-?\\d+\\s+\\+(-?\\d+)\\+(-?\\d+)"));
    QList<QPair<QString, QRect>> all;
    for (const QString& l : tree.split(u'\n')) {
        const auto m = line.match(l);
        if (m.hasMatch())
            all.append({m.captured(1), QRect(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(2).toInt(),
                                             m.captured(3).toInt())});
    }
    // Whether a window lies in the panel is judged by absolute rectangles, not by its parent in
    // the tree. Windows up to 4 pixels wide are passed over.
    for (const auto& panel : all) {
        if (panel.first != QLatin1String("panel"))
            continue;
        for (const auto& w : all)
            if (w.first == QLatin1String("Lumbrel") && panel.second.contains(w.second) && w.second.width() > 4)
                return w.second;
    }
    return std::nullopt;
}

} // namespace

std::optional<QRect> trayIcon(const QString& display)
{
    // While an icon docks or leaves, the tray grows or shrinks and moves its icons, for a moment
    // partly off the screen: only an icon that lies on the screen and stood at the same place at
    // the caller's previous look is taken (callers poll).
    static QHash<QString, QRect> lastSeen;
    const auto icon = dockedIcon(display);
    // right() is the last column inside the icon: on a root 1920 wide, a 22 pixel icon at 1890
    // ends at 1911 and passes, while one at 1900 ends at 1921 and is refused. Forgetting the place
    // here means that an icon which comes back has to be seen twice again.
    if (!icon || icon->right() >= rootWidth(display)) {
        lastSeen.remove(display);
        return std::nullopt;
    }
    // On a first look the hash gives a null rectangle, which differs from any icon dockedIcon
    // returns, so that look yields nothing.
    const bool settled = lastSeen.value(display) == *icon;
    lastSeen.insert(display, *icon);
    return settled ? icon : std::nullopt;
}

QPoint clickPoint(const QRect& icon)
{
    // An icon whose top is at 1 is clicked at row 7; with its top at 8 the limit gives row 10
    // instead of 14, still above the notification windows.
    return QPoint(icon.center().x(), qMin(icon.top() + 6, 10));
}

namespace {

// Texts are escaped, since a bare ampersand or angle bracket in a name or password would break the
// XML.
QString accountXml(const Account& a)
{
    QString text = QStringLiteral("\t\t<dict>\n"
                                  "\t\t\t<key>Email</key>\n\t\t\t<string>%1</string>\n"
                                  "\t\t\t<key>MailServer</key>\n\t\t\t<string>%2</string>\n"
                                  "\t\t\t<key>Port</key>\n\t\t\t<integer>%3</integer>\n"
                                  "\t\t\t<key>SSL</key>\n\t\t\t<false/>\n"
                                  "\t\t\t<key>Gebruikersnaam</key>\n\t\t\t<string>%4</string>\n")
                       .arg(a.email.toHtmlEscaped(), a.server.toHtmlEscaped())
                       .arg(a.port)
                       .arg(a.user.toHtmlEscaped());
    if (!a.passwordField.isEmpty())
        text += QStringLiteral("\t\t\t<key>Wachtwoord</key>\n\t\t\t<string>%1</string>\n").arg(a.passwordField.toHtmlEscaped());
    // This half is a string of its own, so its markers start at %1 again, and a percent sign in
    // the values already placed in the first half is not taken for a marker.
    return text
        + QStringLiteral("\t\t\t<key>Interval</key>\n\t\t\t<integer>%1</integer>\n"
                         "\t\t\t<key>Sticky</key>\n\t\t\t<false/>\n"
                         "\t\t\t<key>Geluid</key>\n\t\t\t<integer>%2</integer>\n"
                         "\t\t\t<key>SoundFile</key>\n\t\t\t<string></string>\n"
                         "\t\t</dict>\n")
              .arg(a.interval)
              .arg(a.sound);
}

QString ruleXml(const Rule& r)
{
    return QStringLiteral("\t\t<dict>\n"
                          "\t\t\t<key>Email</key>\n\t\t\t<string>%1</string>\n"
                          "\t\t\t<key>Geluid</key>\n\t\t\t<integer>%2</integer>\n"
                          "\t\t\t<key>SoundFile</key>\n\t\t\t<string>%3</string>\n"
                          "\t\t</dict>\n")
        .arg(r.email.toHtmlEscaped())
        .arg(r.sound)
        .arg(r.soundFile.toHtmlEscaped());
}

// An empty list still writes an array element, because the key before it in the dictionary needs a
// value.
template <class T> QString arrayXml(const QList<T>& items, QString (*itemXml)(const T&))
{
    if (items.isEmpty())
        return QStringLiteral("\t<array/>\n");
    QString text = QStringLiteral("\t<array>\n");
    for (const T& item : items)
        text += itemXml(item);
    return text + QStringLiteral("\t</array>\n");
}

} // namespace

// The extra text goes in unescaped after the Alerts array, so it must already be complete key and
// value elements.
QString preferenceText(const QList<Account>& accounts, const QList<Rule>& rules, const QString& extra)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
                          "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                          "<plist version=\"1.0\">\n"
                          "<dict>\n"
                          "\t<key>Accounts</key>\n")
        + arrayXml(accounts, accountXml) + QStringLiteral("\t<key>Alerts</key>\n") + arrayXml(rules, ruleXml) + extra
        + QStringLiteral("</dict>\n</plist>\n");
}

QString ProgramRun::defaultBinary()
{
    return testenv::buildDir() + QStringLiteral("/test-program/lumbrel");
}

// Starts from a copy of the test's environment and replaces what would lead to the user's own
// files. Of the folders only home is made here; the methods that write into the others create them
// first.
ProgramRun::ProgramRun(const QString& display, const QString& binary)
    : m_binary(binary)
{
    QDir(m_dir.path()).mkpath(QStringLiteral("home"));
    m_env = QProcessEnvironment::systemEnvironment();
    m_env.insert(QStringLiteral("DISPLAY"), display);
    m_env.insert(QStringLiteral("HOME"), path(QStringLiteral("home")));
    m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), config());
    m_env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data")));
    // A platform chosen for the test process would be inherited, and the program might then not
    // open its windows on the given display.
    m_env.remove(QStringLiteral("QT_QPA_PLATFORM"));
}

// Waiting after the kill matters because the temporary folder is removed when the members are
// destroyed, right after this body.
ProgramRun::~ProgramRun()
{
    if (running()) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

// The phrase belongs to this run's configuration folder. The result is meant for
// Account::passwordField, so it is needed before preferenceText is called.
QString ProgramRun::encipheredPassword(const QString& password, QString* error) const
{
    const auto passPhrase = cipher::LoadOrCreatePassPhrase(config() + QStringLiteral("/Lumbrel"), error);
    return passPhrase ? cipher::EncipherPasswordField(password, *passPhrase) : QString();
}

QString ProgramRun::writePreferences(const QString& text) const
{
    QDir().mkpath(config());
    QFile f(config() + QStringLiteral("/Lumbrel Voorkeuren.plist"));
    // Opening for writing empties an existing file, so a second call replaces the preferences. The
    // file is closed on return, before the caller can start the program.
    if (!f.open(QIODevice::WriteOnly) || f.write(text.toUtf8()) < 0)
        return {};
    return f.fileName();
}

bool ProgramRun::setMailApplication(const QByteArray& script) const
{
    QDir().mkpath(config());
    QDir().mkpath(path(QStringLiteral("data/applications")));
    QFile s(path(QStringLiteral("record-mail")));
    if (!s.open(QIODevice::WriteOnly) || s.write(script) < 0)
        return false;
    s.close();
    // The desktop entry below runs the script directly, which needs the execute permission.
    s.setPermissions(s.permissions() | QFileDevice::ExeOwner);
    QFile desktop(path(QStringLiteral("data/applications/record-mail.desktop")));
    if (!desktop.open(QIODevice::WriteOnly))
        return false;
    // The entry is found through XDG_DATA_HOME, which points to the data folder, and its file name
    // must match the one in mimeapps.list. The mailto link takes the place of %u as the script's
    // argument.
    desktop.write("[Desktop Entry]\nType=Application\nName=Record\nExec=" + s.fileName().toUtf8()
                  + " %u\nMimeType=x-scheme-handler/mailto;\n");
    QFile list(config() + QStringLiteral("/mimeapps.list"));
    if (!list.open(QIODevice::WriteOnly))
        return false;
    return list.write("[Default Applications]\nx-scheme-handler/mailto=record-mail.desktop\n") > 0;
}

bool ProgramRun::start()
{
    if (!QFileInfo(m_binary).isExecutable())
        return false;
    m_process.setProcessEnvironment(m_env);
    // Standard output is forwarded either way; standard error is left out of the forwarding when
    // it has a file to go to.
    m_process.setProcessChannelMode(m_errorFile.isEmpty() ? QProcess::ForwardedChannels
                                                          : QProcess::ForwardedOutputChannel);
    if (!m_errorFile.isEmpty())
        m_process.setStandardErrorFile(m_errorFile);
    m_process.start(m_binary, {});
    // True means that the process exists, not that its windows or icon are there; those have to be
    // polled for.
    return m_process.waitForStarted(5000);
}

bool ProgramRun::waitForExit(int milliseconds)
{
    return pollUntil([this] { return !running(); }, milliseconds);
}

// A program that is not running counts as stopped at once. One that outlasts the limit gives false
// and keeps running until the destructor kills it.
bool ProgramRun::stop(int milliseconds)
{
    m_process.terminate();
    return waitForExit(milliseconds);
}

} // namespace programtest
