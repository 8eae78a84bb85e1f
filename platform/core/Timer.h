#pragma once
// The framework's Timer: Period in milliseconds, Mode 0 (off), 1 (fire once) or 2 (repeating),
// and an Action event. Setting Mode (or Period while running) restarts the countdown.
#include <QObject>
#include <QTimer>
#include <functional>

namespace rb {

class Timer : public QObject {
    Q_OBJECT
public:
    enum { ModeOff = 0, ModeSingle = 1, ModeMultiple = 2 };

    explicit Timer(QObject* parent = nullptr);
    ~Timer() override;

    int Period() const { return m_period; }
    void setPeriod(int milliseconds);
    int Mode() const { return m_mode; }
    void setMode(int mode);
    void Reset();

    // True while a countdown is running; the milliseconds left of it (tests use these).
    bool isRunning() const { return m_timer.isActive(); }
    int remainingTime() const { return m_timer.remainingTime(); }

    // Raised when the timer fires. Subclasses override it; others may set onAction instead.
    virtual void Event_Action();
    std::function<void()> onAction;

    // Fires the timer now, as if its period had passed (for tests of what follows a tick).
    void fire();

private:
    void restart();
    QTimer m_timer;
    int m_period = 1000;
    int m_mode = ModeOff;
};

} // namespace rb
