#include "app/App.h"

namespace {
App* g_app = nullptr;
}

App& app() { return *g_app; }
App* appInstance() { return g_app; }

App::App()
{
    g_app = this;
    NSMenuitem.append(nullptr);
}

App::~App()
{
    if (g_app == this)
        g_app = nullptr;
}

void App::Event_Open() {}
void App::Event_Close() {}
void App::update(bool) {}
