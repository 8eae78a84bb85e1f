#pragma once
// The framework's application object: raises Open once inside the event loop and Close when
// the program quits.
#include <QObject>

namespace rb {

class Application : public QObject {
    Q_OBJECT
public:
    Application();
    ~Application() override;

    virtual void Event_Open() {}
    virtual void Event_Close() {}

    // Runs the event loop: Open is raised from inside it, Close when it ends. Returns the exit code.
    int Run();
    // Asks the event loop to end with the exit code.
    void Quit(int exitCode = 0);

    static Application* current();
};

} // namespace rb
