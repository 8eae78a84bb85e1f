#include "app/App.h"

// Notification dispatch: not written yet.
void App::GrowlNotify(const QString&, const QString&, const QString&, bool) {}
bool App::OpenGrowl() { return false; }
