// One main for every test program: a QApplication for the whole run, with the services of the
// user interface installed as in the program. The tests run on the offscreen platform, unless
// the environment names a platform, or the test asks for the display (LUMBREL_TEST_USE_DISPLAY)
// and the test environment gives one (TEST_DISPLAY).
#include "ui/UiServices.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    const bool onDisplay = qEnvironmentVariableIsSet("LUMBREL_TEST_USE_DISPLAY")
        && !qEnvironmentVariableIsEmpty("TEST_DISPLAY");
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && !onDisplay)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    // The message box that does not wait and the clipboard, as the program has them.
    rb::installUiServices();
    return RUN_ALL_TESTS();
}
