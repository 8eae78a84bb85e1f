#pragma once
// Every service through which the program reaches the world outside itself, in one place.
// Each member is empty by default, which means "the real thing"; a test sets a member to a
// double before it makes the objects that use it, and calls resetOutside() when done.
// A few services can only be given by a higher part (the message box that does not wait and
// the clipboard, by the platform's user-interface part): the program installs them where it is
// put together (rb::installUiServices(), ui/UiServices.h), and until then they are empty, which
// means "none".
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class NSStatusItemBackend;
class NotificationConnector;
class Pop3Connection;
struct PassPhrase;

namespace rb {

class SoundOutput;
class FolderItem;
struct ScreenArea;

// Where the notification connector is looked for, in place of the real folders.
struct ConnectorFolders {
    QString program;        // the folder that holds the executable
    QString localLibrary;   // the system-wide Library folder
    QString userLibrary;    // the user's Library folder
};

struct Outside {
    // The wall clock (UTC); used for Date objects.
    std::function<QDateTime()> now;
    // Milliseconds elapsed since a fixed moment (the system's start), counting the time the
    // machine was suspended, and never moved with the wall clock: what the time between two
    // checks of an account is measured with.
    std::function<qint64()> elapsedMs;
    // Whole numbers drawn from a closed range (rb::Random.InRange).
    std::function<int(int low, int high)> randomInRange;
    // A modal message box.
    std::function<void(const QString& message)> msgBox;
    // A message box that does not wait for its answer: it is shown, and the caller goes on.
    // Installed; empty: nothing is shown.
    std::function<void(const QString& message)> noticeBox;
    // The text on the system clipboard, read and replaced. Installed; empty: there is no
    // clipboard (it reads as the empty text and keeps nothing).
    std::function<QString()> clipboardText;
    std::function<void(const QString& text)> setClipboardText;
    // Ends the event loop with an exit code.
    std::function<void(int exitCode)> quit;
    // Starts an outside program, detached, with an argument list (never through a shell).
    std::function<bool(const QString& program, const QStringList& arguments)> launch;
    // The system tray behind NSStatusItemMBS.
    std::function<std::unique_ptr<NSStatusItemBackend>()> makeStatusItem;
    // The desktop notification connector behind GrowlMBS, loaded from a folder.
    std::function<std::unique_ptr<NotificationConnector>(const QString& folder)> loadNotificationConnector;
    // How long start-up waits for a tray to appear, in milliseconds (0: it gives up at once), in
    // place of the program's 30 s.
    std::optional<int> trayWaitMs;
    // The folders in which the connector is looked for.
    std::optional<ConnectorFolders> connectorFolders;
    // The pass phrase that enciphers the stored passwords, in place of the user's setting.
    std::shared_ptr<const PassPhrase> passPhrase;
    // The property-list converter program, in place of lumbrel-plutil beside the program, and
    // how long one conversion may take (0: 30 s).
    QString converterPath;
    int converterTimeoutMs = 0;
    // The connection (TCP, TLS when asked) under each account's POP3 client.
    std::function<std::unique_ptr<Pop3Connection>()> makePop3Connection;
    // Certificate authorities (PEM files) that secure connections trust besides the system's
    // store: a test server's own authority. Empty: the system's store alone.
    QStringList extraTrustedCaFiles;
    // Told the titles of the status menu, as drawn ("-" for a separator), each time it opens:
    // how a test sees what the menu shows. Empty: nobody is told.
    std::function<void(const QStringList& titles)> menuShown;
    // The folder the built-in sounds and pictures are read from, in place of the Resources
    // folder.
    std::function<std::shared_ptr<FolderItem>()> builtinResourcesFolder;
    // The geometry of screen i (0: the main screen), in place of the displays'.
    std::function<ScreenArea(int index)> screen;
    // Where sounds are played.
    std::function<std::shared_ptr<SoundOutput>()> soundOutput;
    // The modal dialog that asks for a file to open, offering files of a type (its name and
    // file name extensions): the chosen path, or the empty text when the user cancelled.
    std::function<QString(const QString& typeName, const QStringList& extensions)> openFileDialog;
};

Outside& outside();
// Back to the services installed by installOutside(), and the real thing for the others.
void resetOutside();
// Installs services that a higher part gives: `install` fills them in, both now and for every
// later resetOutside().
void installOutside(const std::function<void(Outside&)>& install);

// The current time: outside().now when set, else the system clock.
QDateTime currentTime();

// Elapsed time in milliseconds: outside().elapsedMs when set, else the system's boot-time clock
// (CLOCK_BOOTTIME), which goes on during suspend.
qint64 elapsedMilliseconds();

} // namespace rb
