#pragma once
// The program's own Growl classes: what happens when the notification service starts, and when
// one of our notifications is clicked or times out.
#include "growl/GrowlMBS.h"

class MyGrowlMBS : public GrowlMBS {
    Q_OBJECT
public:
    // The service has started: the preference file is read again, which registers the
    // notification names anew.
    void Event_Launched() override;
    // A post the service did not show (it waited for a start that failed, or the service refused
    // it or let it run out of time) opens the program's own window, as a post made with no
    // service running does.
    void Event_NotShown(const QString& name, const QString& title, const QString& description, bool sticky) override;
    // Posts that found the service's queue full are told in one notification with their count
    // and the accounts they were for.
    void Event_Skipped(int count, const QStringList& titles) override;
};

class MyGrowlNotificationMBS : public GrowlNotificationMBS {
    Q_OBJECT
public:
    // Nothing happens when a notification goes away unclicked.
    void Event_TimeOut() override;
    // A click opens the user's default mail application, as the status menu does.
    void Event_Clicked() override;
};
