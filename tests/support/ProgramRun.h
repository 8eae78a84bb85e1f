#pragma once
// Running the real program (its test build, build/test-program/lumbrel) in a test: a folder of its own for its home, its
// configuration and its data, the environment it starts in, its preference file, its default
// mail application, and the tools that look at and act on the test display.
#include "support/TestEnv.h"

#include <QByteArray>
#include <QList>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <optional>

namespace programtest {

// Polls a condition until it holds or the time is up, handling this thread's events between
// tries. True when the condition held.
bool pollUntil(const std::function<bool()>& condition, int milliseconds);

// The content of a file; empty when it cannot be read.
QByteArray readFile(const QString& path);

// Runs a helper program (xdotool, xwininfo, import ...) to its end, on a display or in an
// environment; its standard output, empty when it does not end within 10 seconds.
QByteArray runTool(const QString& display, const QString& program, const QStringList& args);
QByteArray runTool(const QProcessEnvironment& env, const QString& program, const QStringList& args);

// Keys pressed with xdotool ("Down", "Return" ...), and a mouse click at a point.
void keys(const QString& display, const QStringList& names);
void click(const QString& display, QPoint at, int button);

// The visible top-level windows of a process, each as "X,Y WIDTHxHEIGHT".
QStringList visibleWindows(const QString& display, qint64 pid);

// The program's icon window: a "Lumbrel" window inside the tray's panel.
std::optional<QRect> trayIcon(const QString& display);
// A point in the icon that no window of the program covers: its fading notification windows
// open 15 pixels below the top of the screen.
QPoint clickPoint(const QRect& icon);

// One plain POP3 account of a preference file, and one alert rule.
struct Account {
    QString email{};
    QString server = QStringLiteral("127.0.0.1");
    int port = 110;
    QString user{};
    QString passwordField{};   // as stored (enciphered); no password key when empty
    int interval = 60;
    int sound = -1;
};
struct Rule {
    QString email{};
    int sound = -1;
    QString soundFile{};
};
// The text of a preference file with these accounts and rules; `extra` holds further keys of
// the top dictionary, as text.
QString preferenceText(const QList<Account>& accounts, const QList<Rule>& rules, const QString& extra = {});

// The real program with a folder of its own: HOME, XDG_CONFIG_HOME and XDG_DATA_HOME lie below
// it; it runs on the given display, its output goes to the test's. A program still running at
// the end is killed.
class ProgramRun {
public:
    static QString defaultBinary();
    explicit ProgramRun(const QString& display, const QString& binary = defaultBinary());
    ~ProgramRun();
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    bool isValid() const { return m_dir.isValid(); }
    QString folder() const { return m_dir.path(); }
    QString path(const QString& relative) const { return m_dir.filePath(relative); }
    QString config() const { return path(QStringLiteral("config")); }
    QString menuLog() const { return path(QStringLiteral("menu.log")); }

    // The environment it will start in; a setting of the test's own.
    QProcessEnvironment environment() const { return m_env; }
    void setEnv(const QString& name, const QString& value) { m_env.insert(name, value); }
    // Its session bus (a private one of the test).
    void useBus(const QString& address) { setEnv(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address); }
    // Each menu it opens is written to menuLog().
    void logMenus() { setEnv(QStringLiteral("LUMBREL_TEST_MENU_LOG"), menuLog()); }

    // The password enciphered with the user's pass phrase (config/Lumbrel, made when missing);
    // empty, with the reason in *error, when there is no pass phrase.
    QString encipheredPassword(const QString& password, QString* error) const;
    // Writes config/"Lumbrel Voorkeuren.plist"; its path, empty when it cannot be written.
    QString writePreferences(const QString& text) const;
    // Makes a script with this text the default mail application (for mailto links); false
    // when its files cannot be written.
    bool setMailApplication(const QByteArray& script) const;

    // Its standard error goes to this file instead of the test's (before start).
    void setStandardErrorFile(const QString& path) { m_errorFile = path; }

    bool start();
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    bool waitForExit(int milliseconds);
    // Asks it to stop (SIGTERM) and waits for its end.
    bool stop(int milliseconds = 10000);
    QProcess& process() { return m_process; }

private:
    QString m_binary;
    QTemporaryDir m_dir;
    QProcessEnvironment m_env;
    QProcess m_process;
    QString m_errorFile;
};

} // namespace programtest
