#pragma once
// The folders in which the notification connector is looked for.
//   program folder   the folder that holds the executable (a bare name is resolved there)
//   Resources folder "Resources" in the program folder
//   Library folders  DomainLibraryFolderMBS: the local (system-wide) domain is /usr/local/lib,
//                    the user domain is ~/.local/lib
// A test puts them elsewhere through rb::outside().connectorFolders.
#include <QString>

inline constexpr int kLocalDomainMBS = -32765;
inline constexpr int kUserDomainMBS = -32763;

// The Library folder of a folder domain, or empty for a domain this platform does not have.
QString DomainLibraryFolderMBS(int domain);

namespace connectorfolders {

QString programFolder();
QString resourcesFolder();

} // namespace connectorfolders
