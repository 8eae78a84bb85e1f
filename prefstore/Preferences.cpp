#include "app/App.h"

// The preference file: not written yet.
void App::ReadPreferences() {}
void App::WritePreferences() {}
