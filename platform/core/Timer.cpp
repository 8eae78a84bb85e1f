/*
 * Wraps a QTimer so that changes of mode, and of period while running, go through restart(), while
 * a timeout goes through fire() to Event_Action(), whose base version calls onAction.
 */
#include "core/Timer.h"

namespace rb {

Timer::Timer(QObject* parent) : QObject(parent)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &Timer::fire);
}

Timer::~Timer() = default;

void Timer::setPeriod(int milliseconds)
{
    m_period = milliseconds < 0 ? 0 : milliseconds;
    if (m_mode != ModeOff)
        restart();
}

void Timer::setMode(int mode)
{
    m_mode = (mode == ModeSingle || mode == ModeMultiple) ? mode : ModeOff;
    restart();
}

void Timer::Reset()
{
    if (m_mode != ModeOff)
        restart();
}

void Timer::restart()
{
    m_timer.stop();
    if (m_mode == ModeOff)
        return;
    m_timer.setSingleShot(m_mode == ModeSingle);
    m_timer.start(m_period);
}

void Timer::fire()
{
    // Switched off before the event runs, so an action that sets the mode again keeps its new
    // countdown.
    if (m_mode == ModeSingle) {
        m_mode = ModeOff;
        m_timer.stop();
    }
    Event_Action();
}

void Timer::Event_Action()
{
    if (onAction)
        onAction();
}

} // namespace rb
