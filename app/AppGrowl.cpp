// Notification dispatch: to the desktop's notification service when its connector was loaded at
// start and the service is installed and running now, else to a notification window of our own
// (app/Notifier.h); and the search for the connector at start.
#include "app/App.h"
#include "app/MyGrowl.h"
#include "core/FolderItem.h"
#include "growl/ConnectorFolders.h"

namespace {

rb::FolderItemPtr existing(const rb::FolderItemPtr& item)
{
    return item && item->Exists() ? item : nullptr;
}

rb::FolderItemPtr existingChild(const rb::FolderItemPtr& folder, const QString& name)
{
    return folder ? existing(folder->Child(name)) : nullptr;
}

} // namespace

void App::GrowlNotify(const QString& name, const QString& title, const QString& description,
                      bool sticky)
{
    const bool toService = GrowlRunning && myGrowl && myGrowl->IsInstalled() && myGrowl->IsRunning();
    Notifier& notifier = toService ? static_cast<Notifier&>(m_desktopNotifier) : m_windowNotifier;
    notifier.Show(name, title, description, sticky);
}

void App::NotifyInWindow(const QString& name, const QString& title, const QString& description, bool sticky)
{
    m_windowNotifier.Show(name, title, description, sticky);
}

void App::NotifySkipped(int count)
{
    if (count <= 0)
        return;
    GrowlNotify(L_Algemeen(), ExecutableDisplayName(),
                QString::number(count) + (count == 1 ? L_NoticeSkipped() : L_NoticesSkipped()), true);
}

bool App::OpenGrowl()
{
    myGrowl = std::make_shared<MyGrowlMBS>();
    auto load = [this](const rb::FolderItemPtr& folder) {
        return folder && myGrowl->LoadFramework(folder->NativePath());
    };

    // 1. The program's own: "Frameworks" beside the Resources folder.
    const QString resourcesPath = connectorfolders::resourcesFolder();
    if (auto resources = existing(resourcesPath.isEmpty() ? nullptr : rb::GetFolderItem(resourcesPath))) {
        auto frameworks = existingChild(resources->Parent(), QStringLiteral("Frameworks"));
        if (load(existingChild(frameworks, QStringLiteral("Growl-WithInstaller.framework"))))
            return true;
    }

    // 2. The bare name, resolved in the folder that holds the program (never the current folder).
    const QString programPath = connectorfolders::programFolder();
    if (!programPath.isEmpty()) {
        if (load(existingChild(rb::GetFolderItem(programPath), QStringLiteral("Growl.framework"))))
            return true;
    }

    // 3. and 4. The system-wide, then the user's Library folder.
    for (const int domain : {kLocalDomainMBS, kUserDomainMBS}) {
        const QString libraryPath = DomainLibraryFolderMBS(domain);
        if (libraryPath.isEmpty())
            continue;
        auto frameworks = existingChild(existing(rb::GetFolderItem(libraryPath)), QStringLiteral("Frameworks"));
        if (load(existingChild(frameworks, QStringLiteral("Growl.framework"))))
            return true;
    }
    return false;
}
