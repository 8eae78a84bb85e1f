#pragma once
// The account's entry in the status menu, as its socket keeps it current: the message count in
// the title after every STAT reply, and a submenu of the messages newly read after a session.
#include <QString>

class EmailMessage;

// The tags of the status menu's items.
enum StatusMenuTag : int {
    TagAbout = 1,
    TagCheckNow = 2,
    TagPreferences = 3,
    TagQuit = 4,
    TagFirstAccount = 5,   // 5 + the account's index in App.Accounts
    TagFirstMessage = 10,  // 10 + the message's position in its account's submenu
};

namespace accountmenu {

// True when a status-menu title belongs to the account with this address: the title is the
// address itself, or the address followed by " (" (the address with a count). Compared
// exactly, so that an address inside a longer one (ann@x.nl in joann@x.nl) never takes the
// other account's item. An empty address belongs to no item.
bool IsAccountTitle(const QString& title, const QString& email);

// "<e-mail> (<count>)".
QString CountTitle(const QString& email, int count);

// "<subject> (<sender>)" for a message item: the subject and the sender's display name decoded,
// double quotes removed, no control characters.
QString MessageTitle(const EmailMessage& message);

} // namespace accountmenu
