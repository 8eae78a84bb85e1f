// Notification dispatch: to the desktop's notification service when its connector was loaded at
// start and the service is installed and running now, else to a notification window of our own
// (app/Notifier.h); and the search for the connector at start.
#include "app/App.h"
#include "app/MyGrowl.h"
#include "core/FolderItem.h"
#include "growl/ConnectorFolders.h"
#include "mailcheck/PopSocket.h"

#include <QMap>
#include <cstdio>

namespace {

rb::FolderItemPtr existing(const rb::FolderItemPtr& item)
{
    return item && item->Exists() ? item : nullptr;
}

rb::FolderItemPtr existingChild(const rb::FolderItemPtr& folder, const QString& name)
{
    return folder ? existing(folder->Child(name)) : nullptr;
}

// Notifications by title, for standard error: "a@x (5), b@y (11)", the first ten titles.
QString countedByTitle(const QStringList& titles)
{
    constexpr int kTitlesNamed = 10;
    QStringList order;
    QMap<QString, int> counts;
    for (const QString& title : titles) {
        if (!counts.contains(title))
            order.append(title);
        ++counts[title];
    }
    QStringList parts;
    for (const QString& title : order.mid(0, kTitlesNamed))
        parts.append(QStringLiteral("%1 (%2)").arg(title.isEmpty() ? QStringLiteral("\"\"") : title,
                                                   QString::number(counts[title])));
    if (order.size() > kTitlesNamed)
        parts.append(QStringLiteral("..."));
    return parts.join(QStringLiteral(", "));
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

bool App::IsAccountAddress(const QString& address) const
{
    if (address.isEmpty())
        return false;
    for (const auto& socket : POP3Sockets)
        if (socket && socket->CNFEmail == address)
            return true;
    for (const Account& account : Accounts)
        if (account.Email == address)
            return true;
    return false;
}

void App::NotifySkipped(int count, const QStringList& titles)
{
    if (count <= 0)
        return;
    QString text = QString::number(count) + (count == 1 ? L_NoticeSkipped() : L_NoticesSkipped());
    // Whose they were: the accounts among the titles (new mail, alerts, summaries and counts
    // carry their account's address as title), in the order they came, the list kept short.
    QStringList accounts;
    for (const QString& title : titles)
        if (!accounts.contains(title) && IsAccountAddress(title))
            accounts.append(title);
    if (!accounts.isEmpty()) {
        QStringList named = accounts.mid(0, kSkippedAccountsNamed);
        if (accounts.size() > kSkippedAccountsNamed)
            named.append(QString::number(accounts.size() - kSkippedAccountsNamed) + L_OtherAccounts());
        text += QStringLiteral(" (") + named.join(QStringLiteral(", ")) + QLatin1Char(')');
    }
    GrowlNotify(L_Algemeen(), ExecutableDisplayName(), text, true);
}

void App::FinishNotificationsBeforeQuit()
{
    if (myGrowl)
        myGrowl->WaitForPosts(kQuitPostWaitMs);
    // Nobody is left to read a notice: what did not go out is told on standard error.
    if (myGrowl) {
        const NotificationConnector::Unsent unsent = myGrowl->TakeUnsent();
        QStringList titles;
        for (const NotificationConnector::Post& post : unsent.posts)
            titles.append(post.title);
        if (!titles.isEmpty())
            std::fprintf(stderr, "lumbrel: %d notifications did not go out to the notification service before the end: %s\n",
                         int(titles.size()), qPrintable(countedByTitle(titles)));
        if (unsent.skipped > 0)
            std::fprintf(stderr, "lumbrel: %d notifications found the notification queue full and were not shown\n",
                         unsent.skipped);
    }
    int skipped = 0;
    const QStringList waiting = m_windowNotifier.TakeWaiting(&skipped);
    if (!waiting.isEmpty())
        std::fprintf(stderr, "lumbrel: %d notifications waited for room on the screen and were not shown: %s\n",
                     int(waiting.size()), qPrintable(countedByTitle(waiting)));
    if (skipped > 0)
        std::fprintf(stderr, "lumbrel: %d notifications found the list of waiting notifications full and were not "
                             "shown\n",
                     skipped);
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
