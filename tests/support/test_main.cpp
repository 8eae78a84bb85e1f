// One main for every test program: a QApplication for the whole run. The tests run on the
// offscreen platform, unless the environment names a platform, or the test asks for the display
// (LUMBREL_TEST_USE_DISPLAY) and the test environment gives one (TEST_DISPLAY).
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
    return RUN_ALL_TESTS();
}
