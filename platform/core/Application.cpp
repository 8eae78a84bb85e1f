/*
 * Ties the program's life to Qt's event loop. Run connects the termination signals, queues Open as
 * work for the loop and blocks in exec. Quit, called by the program or by way of the signal
 * notifier, makes exec return, and Run then raises Close.
 */
#include "core/Application.h"
#include "core/Outside.h"
#include "core/TerminationSignal.h"

#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTimer>

namespace rb {

namespace {
Application* g_current = nullptr;
} // namespace

Application::Application()
{
    g_current = this;
    // The Qt application object has to exist before this one: without it, or with a plain
    // QCoreApplication, the cast gives null and the setting is skipped.
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        gui->setQuitOnLastWindowClosed(false);
}

Application::~Application()
{
    removeSignalHandlers();
    // An object made later may have taken over as the current one; it then stays current.
    if (g_current == this)
        g_current = nullptr;
}

Application* Application::current() { return g_current; }

int Application::Run()
{
    installSignalHandlers();
    // QCoreApplication::exit has no effect before exec has started, so a Quit from Open counts
    // only once the loop runs.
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
    if (m_signalNotifier || !InstallTerminationSignals([this] { Quit(0); }))
        return;
    m_signalNotifier = new QSocketNotifier(TerminationSignalFd(), QSocketNotifier::Read, this);
    connect(m_signalNotifier, &QSocketNotifier::activated, this, [] { ServeTerminationSignal(); });
}

void Application::removeSignalHandlers()
{
    if (!m_signalNotifier)
        return;
    // The notifier goes first, so that it no longer watches the descriptor while the signal
    // handling behind it is taken down.
    delete m_signalNotifier;
    m_signalNotifier = nullptr;
    RemoveTerminationSignals();
}

FolderItemPtr Application::ExecutableFile() { return rb::ExecutableFile(); }

} // namespace rb
