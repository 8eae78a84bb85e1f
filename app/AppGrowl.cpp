// Notification dispatch: to the desktop's notification service when its connector was loaded at
// start and the service is installed and running now, else to a notification window of our own.
#include "app/App.h"
#include "app/MyGrowl.h"
#include "app/NotifyWindow.h"
#include "core/FolderItem.h"
#include "growl/GrowlFolders.h"
#include "ui/Screen.h"
#include "ui/Window.h"

#include <algorithm>

namespace {

// Width of a notification window and its distance from the right edge of the usable area.
constexpr int kNotifyWidth = 230;
constexpr int kNotifyRightMargin = 2;
constexpr int kNotifyTopMargin = 15;
constexpr int kNotifySpacing = 20;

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
    if (GrowlRunning && myGrowl && myGrowl->IsInstalled() && myGrowl->IsRunning()) {
        // The service may have started after start-up: the notification object is made on
        // first use then, and serves every later post.
        if (!Noti)
            Noti = std::make_shared<MyGrowlNotificationMBS>();
        Noti->setDescription(description);
        Noti->setIsSticky(sticky);
        Noti->setName(name);
        Noti->setPriority(0);
        Noti->setTitle(title);
        Noti->PostNotification();
        return;
    }

    // Our own window, below every open window that stands in the notification column. The
    // name and the sticky flag do not reach it: it always closes by itself.
    const rb::ScreenArea screen = rb::Screen(0);
    const int left = screen.AvailableWidth() - kNotifyWidth - kNotifyRightMargin;
    int top = screen.AvailableTop() + kNotifyTopMargin;
    for (int i = 0; i < rb::WindowCount(); ++i) {
        const rb::Window* w = rb::WindowAt(i);
        if (w && w->Left() == left)
            top = std::max(top, w->Top() + w->Height() + kNotifySpacing);
    }
    auto* window = new NotifyWindow;
    window->setLeft(left);
    window->setTop(top);
    window->setTitle(title);
    window->WindowTitle = title;
    if (auto* text = window->ControlNamed<rb::StaticText>(QStringLiteral("Description")))
        text->setText(description);
    window->Show();
}

bool App::OpenGrowl()
{
    myGrowl = std::make_shared<MyGrowlMBS>();
    auto load = [this](const rb::FolderItemPtr& folder) {
        return folder && myGrowl->LoadFramework(folder->NativePath());
    };

    // 1. The program's own: "Frameworks" beside the Resources folder.
    const QString resourcesPath = growlfolders::resourcesFolder();
    if (auto resources = existing(resourcesPath.isEmpty() ? nullptr : rb::GetFolderItem(resourcesPath))) {
        auto frameworks = existingChild(resources->Parent(), QStringLiteral("Frameworks"));
        if (load(existingChild(frameworks, QStringLiteral("Growl-WithInstaller.framework"))))
            return true;
    }

    // 2. The bare name, resolved in the folder that holds the program (never the current folder).
    const QString programPath = growlfolders::programFolder();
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
