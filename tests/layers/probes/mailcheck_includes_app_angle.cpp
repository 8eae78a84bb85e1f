// Must not compile: the application is above the mail checker.
#include <app/App.h>
