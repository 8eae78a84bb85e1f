/*
 * Loads a notification connector, hands posts to it and brings clicks and expiries back to the
 * notification object that posted. LoadFramework has to succeed first, and the object that loaded
 * last serves the posts made from then on. The answer to a post brings an id, which is stored in
 * the poster's m_posted while the poster is listed with its Growl object. A later signal with that
 * id is matched through this list.
 */
#include "growl/GrowlMBS.h"
#include "growl/NotificationConnector.h"
#include "core/Outside.h"

#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QList>
#include <QPointer>

namespace {

constexpr qsizetype kMaxOpenPosts = 256;   // per object: ids that never got a close signal

std::unique_ptr<NotificationConnector> loadConnectorLibrary(const QString& folder)
{
    const QString file = QDir(folder).filePath(QString::fromLatin1(kConnectorFile));
    if (!QFileInfo(file).isFile())
        return {};
    QLibrary library(file);   // stays loaded for the run: the connector's code lives in it
    if (!library.load()) {
        qWarning("Notification connector %s does not load: %s", qPrintable(file),
                 qPrintable(library.errorString()));
        return {};
    }
    const auto version =
        reinterpret_cast<ConnectorVersionFn>(library.resolve("NotificationConnectorVersion"));
    const auto create =
        reinterpret_cast<ConnectorCreateFn>(library.resolve("NotificationConnectorCreate"));
    // The version is asked before anything is created: a connector built for another interface
    // would have a different virtual table, and calls through it would go wrong.
    if (!version || !create || version() != kConnectorVersion)
        return {};
    return std::unique_ptr<NotificationConnector>(create());
}

} // namespace

GrowlMBS::GrowlMBS() = default;

GrowlMBS::~GrowlMBS()
{
    // When an older object is destroyed after another one has loaded, the newer one stays in
    // service.
    if (s_loaded == this)
        s_loaded = nullptr;
}

bool GrowlMBS::LoadFramework(const QString& folder)
{
    const auto& load = rb::outside().loadNotificationConnector;
    std::unique_ptr<NotificationConnector> made = load ? load(folder) : loadConnectorLibrary(folder);
    // A failed load returns before any member changes, so a connector loaded earlier keeps
    // working.
    if (!made)
        return false;
    m_connector = std::shared_ptr<NotificationConnector>(std::move(made));
    // The connector is shared and can outlive this object. The QPointer turns null when the object
    // is destroyed, and the callbacks then do nothing.
    QPointer<GrowlMBS> self(this);
    m_connector->setEvents({
        [self] { if (self) self->Event_Launched(); },
        [self](quint32 id) { if (self) self->dispatchClicked(id); },
        [self](quint32 id) { if (self) self->dispatchTimedOut(id); },
        [self](const NotificationConnector::Post& post) {
            if (self)
                self->Event_NotShown(post.name, post.title, post.description, post.sticky);
        },
        [self](int count, const QStringList& titles) {
            if (self)
                self->Event_Skipped(count, titles);
        },
    });
    s_loaded = this;
    return true;
}

bool GrowlMBS::IsInstalled() { return m_connector && m_connector->IsInstalled(); }
bool GrowlMBS::IsRunning() { return m_connector && m_connector->IsRunning(); }
bool GrowlMBS::LaunchIfInstalled() { return m_connector && m_connector->LaunchIfInstalled(); }

QString GrowlMBS::ApplicationName() const
{
    return m_connector ? m_connector->ApplicationName() : QString();
}

void GrowlMBS::setApplicationName(const QString& name)
{
    if (m_connector)
        m_connector->setApplicationName(name);
}

void GrowlMBS::SetDefaultNotificationArray(const QStringList& names)
{
    if (m_connector)
        m_connector->SetDefaultNotificationArray(names);
}

void GrowlMBS::SetAllNotificationArray(const QStringList& names)
{
    if (m_connector)
        m_connector->SetAllNotificationArray(names);
}

bool GrowlMBS::Register() { return m_connector && m_connector->Register(); }

GrowlMBS* GrowlMBS::loaded() { return s_loaded; }

std::shared_ptr<NotificationConnector> GrowlMBS::connector()
{
    return s_loaded ? s_loaded->m_connector : nullptr;
}

void GrowlMBS::addPoster(GrowlNotificationMBS* poster)
{
    // Destroyed posters leave null pointers behind; they are dropped here so that the list does
    // not grow with them.
    m_posters.removeAll(nullptr);
    if (!m_posters.contains(poster))
        m_posters.append(poster);
}

GrowlNotificationMBS* GrowlMBS::poster(quint32 id)
{
    for (const QPointer<GrowlNotificationMBS>& n : std::as_const(m_posters)) {
        if (n && n->m_posted.contains(id))
            return n;
    }
    return nullptr;
}

void GrowlMBS::dispatchClicked(quint32 id)
{
    if (GrowlNotificationMBS* n = poster(id)) {
        // The id goes before the event is raised, because the handler may post again or delete the
        // object. After the call n is not touched, and a second signal for the same id finds no
        // poster.
        n->m_posted.removeAll(id);
        n->Event_Clicked();
    }
}

void GrowlMBS::dispatchTimedOut(quint32 id)
{
    if (GrowlNotificationMBS* n = poster(id)) {
        n->m_posted.removeAll(id);
        n->Event_TimeOut();
    }
}

GrowlNotificationMBS::GrowlNotificationMBS() = default;
GrowlNotificationMBS::~GrowlNotificationMBS() = default;

void GrowlNotificationMBS::PostNotification()
{
    const QPointer<GrowlMBS> growl = GrowlMBS::loaded();
    // This copy keeps the connector alive through the call, even if the Growl object goes or loads
    // another one meanwhile.
    const std::shared_ptr<NotificationConnector> connector = growl ? growl->m_connector : nullptr;
    if (!connector)
        return;
    // The post goes out at once; its id comes with the service's answer, from the event loop,
    // when this object or the Growl object may be gone.
    const QPointer<GrowlNotificationMBS> self(this);
    connector->PostNotification({m_name, m_title, m_description, m_sticky, m_priority}, [self, growl](quint32 id) {
        if (!self || id == 0)
            return;
        // An id that is given again moves to the end, so it is held once and the list stays
        // ordered by age. With 256 ids open, a new one pushes out the oldest, whose later click is
        // then ignored.
        self->m_posted.removeAll(id);
        self->m_posted.append(id);
        if (self->m_posted.size() > kMaxOpenPosts)
            self->m_posted.removeFirst();
        // The poster is listed with the object that was loaded when the post was made, since that
        // object receives this connector's events, even if another has loaded since.
        if (growl)
            growl->addPoster(self);
    });
}

void GrowlMBS::WaitForPosts(int ms)
{
    if (m_connector)
        m_connector->WaitForPosts(ms);
}

NotificationConnector::Unsent GrowlMBS::TakeUnsent()
{
    return m_connector ? m_connector->TakeUnsent() : NotificationConnector::Unsent{};
}
