// A notification service that is installed (the bus can start it) but not running: the
// connector tells the two apart and can have it started.
#include "FakeNotifications.h"
#include "growl/GrowlMBS.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Puts a small Python notification server where the bus can start it on demand, then checks that
// the connector reports it as installed but not running, starts it and posts through it. The order
// matters: the service files are written first, their folder is handed to the private bus before
// that bus starts, and only then is the connector loaded. The server runs as a separate process,
// so the test learns what arrived from a log file beside the script.
class CountingGrowl : public GrowlMBS {
public:
    int launched = 0;
    void Event_Launched() override { ++launched; }
};

// A service folder with a small notification server in python, started by the bus on demand.
QTemporaryDir& serviceFolder()
{
    // Built on the first call and kept until the process ends, so the script and its log outlive
    // the function that writes them.
    static QTemporaryDir dir;
    return dir;
}

bool writeService(QString* why)
{
    if (!QFile::exists(QStringLiteral("/usr/bin/python3"))) {
        *why = QStringLiteral("no /usr/bin/python3");
        return false;
    }
    QTemporaryDir& dir = serviceFolder();
    const QString script = dir.filePath(QStringLiteral("notifyd.py"));
    QFile py(script);
    if (!py.open(QIODevice::WriteOnly))
        return false;
    // The object is exported before the name is claimed, so a call sent to the new owner finds it.
    // Notify closes the log before it replies, so an answered post is already on disk. The loop
    // quits after 60 seconds, so the server does not linger.
    py.write(R"PY(
import os, dbus, dbus.service, dbus.mainloop.glib
from gi.repository import GLib
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.StarterBus()
log = os.path.join(os.path.dirname(os.path.abspath(__file__)), "posts.log")
class Server(dbus.service.Object):
    @dbus.service.method("org.freedesktop.Notifications", in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        with open(log, "a") as f:
            f.write("%s|%s|%s\n" % (app, summary, body))
        return 7
    @dbus.service.method("org.freedesktop.Notifications", out_signature="as")
    def GetCapabilities(self):
        return ["actions", "body"]
Server(bus, "/org/freedesktop/Notifications")
name = dbus.service.BusName("org.freedesktop.Notifications", bus)
loop = GLib.MainLoop()
GLib.timeout_add_seconds(60, loop.quit)
loop.run()
)PY");
    py.close();
    QFile service(dir.filePath(QStringLiteral("org.freedesktop.Notifications.service")));
    if (!service.open(QIODevice::WriteOnly))
        return false;
    service.write(QStringLiteral("[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=/usr/bin/python3 %1\n")
                      .arg(script)
                      .toUtf8());
    return true;
}

TEST(GrowlActivation, AnInstalledServiceIsStartedOnRequest)
{
    QString why;
    if (!writeService(&why))
        GTEST_SKIP() << why.toStdString();
    // Has to come before REQUIRE_PRIVATE_BUS, which starts the bus; after that the folder is
    // refused.
    if (!notifytest::setPrivateBusServiceDir(serviceFolder().path()))
        GTEST_SKIP() << "the private bus of this process runs without the service folder: run this test alone";
    REQUIRE_PRIVATE_BUS();

    CountingGrowl growl;
    ASSERT_TRUE(growl.LoadFramework(QStringLiteral(LUMBREL_BUILD_DIR "/Frameworks/Growl-WithInstaller.framework")));
    EXPECT_TRUE(growl.IsInstalled());
    EXPECT_FALSE(growl.IsRunning());

    EXPECT_TRUE(growl.LaunchIfInstalled());
    EXPECT_TRUE(growl.IsRunning());
    // The launch event may come later than the IsRunning answer, so qWait keeps the event loop
    // turning for up to 5 seconds.
    QDeadlineTimer deadline(5000);
    while (growl.launched == 0 && !deadline.hasExpired())
        QTest::qWait(10);
    EXPECT_EQ(growl.launched, 1);

    growl.setApplicationName(QStringLiteral("Lumbrel"));
    GrowlNotificationMBS n;
    n.setTitle(QStringLiteral("lumbrel"));
    n.setDescription(QStringLiteral("lumbrel gestart"));
    n.PostNotification();
    growl.WaitForPosts(5000);   // posts never wait for the service themselves
    QFile log(serviceFolder().filePath(QStringLiteral("posts.log")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // Comparing the whole file also proves that exactly one post arrived, as app name, summary and
    // body.
    EXPECT_EQ(log.readAll(), "Lumbrel|lumbrel|lumbrel gestart\n");
}

} // namespace
