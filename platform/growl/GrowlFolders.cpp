/*
 * Answers where the program, its resources and the library folders are, from the platform's
 * folders or from values set through setForTests. Those values are shared by the whole process and
 * hold until resetForTests.
 */
#include "growl/GrowlFolders.h"

#include <QCoreApplication>
#include <QDir>

namespace {
QString g_program;
QString g_local;
QString g_user;
bool g_overridden = false;
} // namespace

QString DomainLibraryFolderMBS(int domain)
{
    switch (domain) {
    case kLocalDomainMBS:
        return g_overridden ? g_local : QStringLiteral("/usr/local/lib");
    case kUserDomainMBS:
        // An overridden library folder is returned even when empty, while an empty overridden
        // program folder falls back to the real one.
        if (g_overridden)
            return g_user;
        return QDir::homePath().isEmpty() ? QString() : QDir::home().filePath(QStringLiteral(".local/lib"));
    default:
        return {};
    }
}

namespace growlfolders {

QString programFolder()
{
    return g_overridden && !g_program.isEmpty() ? g_program : QCoreApplication::applicationDirPath();
}

QString resourcesFolder()
{
    const QString program = programFolder();
    // QDir of an empty path means the current directory.
    return program.isEmpty() ? QString() : QDir(program).filePath(QStringLiteral("Resources"));
}

void setForTests(const QString& programFolder, const QString& localLibrary,
                 const QString& userLibrary)
{
    g_overridden = true;
    g_program = programFolder;
    g_local = localLibrary;
    g_user = userLibrary;
}

void resetForTests()
{
    g_overridden = false;
    g_program.clear();
    g_local.clear();
    g_user.clear();
}

} // namespace growlfolders
