// Lumbrel: the program takes no command line and opens no documents. It makes the application
// object and runs it until it is asked to quit.
#include "app/App.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication qapp(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Lumbrel"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Lumbrel"));
    int code = 0;
    {
        App application;
        code = application.Run();
    }
    return code;
}
