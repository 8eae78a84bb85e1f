/*
 * Answers from rb::outside().connectorFolders when that is set, otherwise with the platform's
 * usual place. Paths are only put together; whether they exist is not checked.
 */
#include "growl/ConnectorFolders.h"
#include "core/Outside.h"

#include <QCoreApplication>
#include <QDir>

QString DomainLibraryFolderMBS(int domain)
{
    switch (domain) {
    case kLocalDomainMBS:
        if (const auto& folders = rb::outside().connectorFolders)
            return folders->localLibrary;
        return QStringLiteral("/usr/local/lib");
    case kUserDomainMBS:
        if (const auto& folders = rb::outside().connectorFolders)
            return folders->userLibrary;
        return QDir::homePath().isEmpty() ? QString() : QDir::home().filePath(QStringLiteral(".local/lib"));
    default:
        return {};
    }
}

namespace connectorfolders {

QString programFolder()
{
    const auto& folders = rb::outside().connectorFolders;
    // An override with an empty program folder falls back to the executable's folder, whereas the
    // library overrides above are returned even when empty.
    return folders && !folders->program.isEmpty() ? folders->program : QCoreApplication::applicationDirPath();
}

QString resourcesFolder()
{
    const QString program = programFolder();
    return program.isEmpty() ? QString() : QDir(program).filePath(QStringLiteral("Resources"));
}

} // namespace connectorfolders
