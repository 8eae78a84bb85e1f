#pragma once
// The two plain records of the program: a mail account and an alert rule.
#include <QString>
#include <cstdint>

struct Account {
    QString Email;
    QString MailServer;
    QString Gebruikersnaam;   // user name, sent with USER
    QString Wachtwoord;       // password, plain in memory only
    int32_t Interval = 0;     // minutes between checks
    bool Sticky = false;
    int32_t Geluid = 0;       // a sound number
    QString SoundFile;        // personal sound file, as the preferences window wrote it
    bool SSL = false;
    int32_t Port = 0;
};

struct Alert {
    QString Email;            // matched inside the sender
    int32_t Geluid = 0;
    QString SoundFile;
};
