#pragma once
// The framework's application object: raises Open once from inside the event loop (so a quit
// asked for during start-up ends the loop as soon as Open returns) and Close when the loop has
// ended. Closing the last window never ends the program. A termination signal (SIGTERM, SIGINT,
// SIGHUP) asks for a normal quit, so Close runs then too.
#include "core/FolderItem.h"

#include <QObject>
#include <memory>

class QSocketNotifier;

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
    // Asks the event loop to end with the exit code (through rb::outside().quit when a test set it).
    void Quit(int exitCode = 0);
    // True once Quit was called; long steps such as start-up stop early then.
    bool QuitRequested() const { return m_quitRequested; }

    // The running executable.
    static FolderItemPtr ExecutableFile();

    static Application* current();

private:
    void installSignalHandlers();
    void removeSignalHandlers();
    bool m_quitRequested = false;
    QSocketNotifier* m_signalNotifier = nullptr;
};

} // namespace rb
