#include "core/Application.h"
#include "core/Outside.h"

#include <QApplication>
#include <QTimer>

namespace rb {

namespace {
Application* g_current = nullptr;
}

Application::Application()
{
    g_current = this;
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        gui->setQuitOnLastWindowClosed(false);
}

Application::~Application()
{
    if (g_current == this)
        g_current = nullptr;
}

Application* Application::current() { return g_current; }

int Application::Run()
{
    QTimer::singleShot(0, this, [this] { Event_Open(); });
    const int code = QCoreApplication::exec();
    Event_Close();
    return code;
}

void Application::Quit(int exitCode)
{
    if (outside().quit) {
        outside().quit(exitCode);
        return;
    }
    QCoreApplication::exit(exitCode);
}

} // namespace rb
