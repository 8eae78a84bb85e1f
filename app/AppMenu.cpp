#include "app/App.h"

// The status item and its menu: not written yet.
void App::BuildStatusMenu() {}
