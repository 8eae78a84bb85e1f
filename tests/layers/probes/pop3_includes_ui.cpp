// Must not compile: the POP3 client does not link the windows and controls.
#include "ui/Window.h"
