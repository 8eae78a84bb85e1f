// Lumbrel: the program takes no command line and opens no documents. It makes the application
// object and runs it until it is asked to quit.
#include "app/App.h"
#include "cipher/Cipher.h"
#include "core/Outside.h"
#include "core/SessionBusProbe.h"
#include "ui/UiServices.h"

#include <QApplication>
#include <sys/resource.h>

#ifdef LUMBREL_TEST_HOOKS
void installTestHooks();
#endif

int main(int argc, char** argv)
{
    // Passwords and the pass phrase live in this program's memory: no core file may hold them.
    const struct rlimit noCoreFile {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCoreFile);
    // Before anything (Qt's platform code included) connects to the session bus: a bus that takes
    // connections but never answers would hang the first connection for good.
    rb::disableSessionBusWhenSilent();
    QApplication qapp(argc, argv);
    // No application display name: Qt would add it to every window title (" — Lumbrel"), and a
    // window's title is exactly the one the program gives it.
    QCoreApplication::setApplicationName(QStringLiteral("Lumbrel"));
    rb::installUiServices();
    // The pass phrase of the stored passwords, read (or made, at first use) once before the
    // event loop starts. Without it passwords stay unread and their stored text is kept.
    if (cipher::UserPassPhrase().isNull())
        qWarning("Lumbrel: no pass phrase for the stored passwords: %s",
                 qPrintable(cipher::UserPassPhraseError()));
#ifdef LUMBREL_TEST_HOOKS
    // Only in the test build of the program (build/test-program/lumbrel): TestHooks.cpp.
    installTestHooks();
#endif
    int code = 0;
    {
        App application;
        code = application.Run();
    }
    return code;
}
