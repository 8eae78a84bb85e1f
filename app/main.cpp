#include "app/App.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication qapp(argc, argv);
    int code = 0;
    {
        App application;
        code = application.Run();
    }
    return code;
}
