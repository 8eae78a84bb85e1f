/*
 * Each tick runs an unforced update, which needs a live App.
 */
#include "app/Clock.h"
#include "app/App.h"

void Clock::Event_Action()
{
    app().update(false);
}
