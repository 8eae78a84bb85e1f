#pragma once
// What an account socket needs of the program around it, and nothing more: the alert rules,
// the status menu's items, a new item for a message submenu, and the dispatch of
// notifications. The application object implements it; a test gives a double of its own.
#include "core/CurrentHost.h"
#include "records/Account.h"

#include <QList>
#include <QString>
#include <memory>

class NSMenuItemMBS;

class MailHost : public CurrentHost<MailHost> {
public:
    virtual ~MailHost() = default;

    // The alert rules as they stand now.
    virtual QList<Alert> AlertRules() const = 0;
    // The items of the status menu; element 0 stays null.
    virtual QList<std::shared_ptr<NSMenuItemMBS>> StatusMenuItems() const = 0;
    // A new, empty item for an account's submenu of messages.
    virtual std::shared_ptr<NSMenuItemMBS> NewMessageItem() = 0;
    // Shows a notification.
    virtual void GrowlNotify(const QString& name, const QString& title, const QString& description,
                             bool sticky) = 0;
};
