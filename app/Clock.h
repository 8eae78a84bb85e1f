#pragma once
// The polling clock: every tick asks each account socket whether its account is due.
#include "core/Timer.h"

class Clock : public rb::Timer {
    Q_OBJECT
public:
    using rb::Timer::Timer;
    // Polling period of the clock in milliseconds.
    static constexpr int kPeriod = 15000;

    void Event_Action() override;
};
