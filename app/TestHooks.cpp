// The test build of the program (build/test-program/lumbrel, never installed): the ways the tests that drive
// the real program on the test X server reach inside it, read from its environment. The
// shipped program (lumbrel) is built without this file and reads none of these variables.
// Every hook's name begins with LUMBREL_TEST_ (the check that the shipped program holds no hook
// looks for that prefix):
//   LUMBREL_TEST_MENU_LOG      a file to which the status menu's titles are appended each time
//                              it opens, one per line ("-" for a separator), then a blank line
//   LUMBREL_TEST_TRAY_WAIT_MS  how long start-up waits for a tray, at most the program's own wait
//   LUMBREL_TEST_CONVERTER     a converter program in place of lumbrel-plutil beside the program
//                              (a wrapper that acts while a conversion runs, or one that hangs)
#include "app/App.h"
#include "core/Outside.h"

#include <QFile>

void installTestHooks()
{
    bool waitGiven = false;
    const int trayWait = qEnvironmentVariableIntValue("LUMBREL_TEST_TRAY_WAIT_MS", &waitGiven);
    const QString menuLog = qEnvironmentVariable("LUMBREL_TEST_MENU_LOG");
    const QString converter = qEnvironmentVariable("LUMBREL_TEST_CONVERTER");
    rb::installOutside([&](rb::Outside& o) {
        if (!converter.isEmpty())
            o.converterPath = converter;
        if (waitGiven && trayWait >= 0 && trayWait <= App::kTrayWait)
            o.trayWaitMs = trayWait;
        if (!menuLog.isEmpty())
            o.menuShown = [menuLog](const QStringList& titles) {
                QFile log(menuLog);
                if (log.open(QIODevice::Append | QIODevice::Text))
                    log.write((titles.join(QLatin1Char('\n')) + QStringLiteral("\n\n")).toUtf8());
            };
    });
}
