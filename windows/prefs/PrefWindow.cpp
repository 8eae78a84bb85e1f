#include "windows/prefs/PrefWindow.h"
#include "prefstore/PreferencesHost.h"

#include <QPointer>

namespace {
QPointer<PrefWindow> g_window;
}

PrefWindow* PrefWindow::instance()
{
    if (PrefWindow* open = openWindow())
        return open;
    g_window = new PrefWindow();
    return g_window;
}

PrefWindow* PrefWindow::openWindow()
{
    if (g_window && !g_window->isClosed())
        return g_window;
    return nullptr;
}

PrefWindow::PrefWindow()
{
    // The design settings of the window; its controls are not built yet.
    setTitle(QStringLiteral("Lumbrel Setup"));
    setFrame(FrameDocument);
    setPlacement(PlacementMainScreen);
    setWidth(518);
    setHeight(314);
    setResizeable(false);
    Open();
}

PrefWindow::~PrefWindow()
{
    if (g_window == this)
        g_window = nullptr;
}

void PrefWindow::Event_Open()
{
    if (PreferencesHost* host = PreferencesHost::current())
        host->ReadPreferences();
}

void PrefWindow::Event_Close()
{
    if (PreferencesHost* host = PreferencesHost::current())
        host->WritePreferences();
}
