#pragma once
// Finding and starting the user's default application for a URL scheme, by the freedesktop
// rules: the handler of "x-scheme-handler/<scheme>" is read from the mimeapps.list files of the
// configuration and data folders (then the desktop-file database), and the application is that
// handler's desktop file in an applications folder. Its Exec line is started directly, without
// a shell, with the field codes removed and no document passed.
#include <QString>
#include <QStringList>
#include <memory>

// The application found for an identifier: a desktop file in an applications folder. Stands in
// for the folder item of an application bundle.
class DesktopApplication {
public:
    explicit DesktopApplication(const QString& desktopFile) : m_path(desktopFile) {}

    QString NativePath() const { return m_path; }
    // The desktop file is still there.
    bool Exists() const;
    // Starts the application, detached. activate is accepted for the caller's sake: a newly
    // started application comes to the front by itself. False when nothing could be started
    // (the file is gone, has no usable Exec line, or the program would not start).
    bool Launch(bool activate = true) const;

private:
    QString m_path;
};

// The desktop-file id (e.g. "thunderbird.desktop") of the default handler of the URL scheme,
// or an empty text when there is none.
QString LaunchServicesDefaultHandlerForURLSchemeMBS(const QString& urlScheme);

// The application for a desktop-file id given as bundleID (creator and name are not used), or
// null when the id is not a plain desktop-file name, no applications folder holds it, or the
// file is hidden, not an application, names a TryExec program that is not installed, or has no
// usable Exec line.
std::shared_ptr<DesktopApplication> LaunchServicesFindApplicationForInfoMBS(
    const QString& creator, const QString& bundleID, const QString& name);

namespace launch {

// A desktop-file id this program accepts: a plain file name ending in ".desktop", of letters,
// digits and "._+-", not beginning with "." or "-".
bool isPlainDesktopId(const QString& id);

// The argument list of a desktop file's Exec value: unescaped and split as the desktop-entry
// rules say, field codes removed ("%%" gives "%"); an argument that held only field codes is
// dropped. Empty when the value cannot be parsed (an unterminated quote).
QStringList execArguments(const QString& execValue);

// The applications folders, most important first: $XDG_DATA_HOME/applications, then each
// folder of $XDG_DATA_DIRS.
QStringList applicationFolders();

// The mimeapps.list files to consult, most important first.
QStringList mimeappsFiles();

} // namespace launch
