#include "core/Application.h"
#include "core/Outside.h"

#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace rb {

namespace {
Application* g_current = nullptr;

// The self-pipe through which a signal handler hands a termination request to the event loop.
int g_signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char byte = 1;
    if (g_signalPipe[1] >= 0) {
        [[maybe_unused]] const auto n = ::write(g_signalPipe[1], &byte, 1);
    }
}

constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};
} // namespace

Application::Application()
{
    g_current = this;
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        gui->setQuitOnLastWindowClosed(false);
}

Application::~Application()
{
    removeSignalHandlers();
    if (g_current == this)
        g_current = nullptr;
}

Application* Application::current() { return g_current; }

int Application::Run()
{
    installSignalHandlers();
    QTimer::singleShot(0, this, [this] { Event_Open(); });
    const int code = QCoreApplication::exec();
    removeSignalHandlers();
    Event_Close();
    return code;
}

void Application::Quit(int exitCode)
{
    m_quitRequested = true;
    if (outside().quit) {
        outside().quit(exitCode);
        return;
    }
    QCoreApplication::exit(exitCode);
}

void Application::installSignalHandlers()
{
    if (g_signalPipe[0] >= 0)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signalPipe) != 0) {
        g_signalPipe[0] = g_signalPipe[1] = -1;
        return;
    }
    m_signalNotifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, this);
    connect(m_signalNotifier, &QSocketNotifier::activated, this, [this] {
        char buffer[16];
        while (::read(g_signalPipe[0], buffer, sizeof buffer) > 0) {
        }
        Quit(0);
    });
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : kTerminationSignals)
        ::sigaction(sig, &action, nullptr);
}

void Application::removeSignalHandlers()
{
    if (g_signalPipe[0] < 0)
        return;
    for (int sig : kTerminationSignals)
        ::signal(sig, SIG_DFL);
    delete m_signalNotifier;
    m_signalNotifier = nullptr;
    ::close(g_signalPipe[0]);
    ::close(g_signalPipe[1]);
    g_signalPipe[0] = g_signalPipe[1] = -1;
}

FolderItemPtr Application::ExecutableFile() { return rb::ExecutableFile(); }

} // namespace rb
