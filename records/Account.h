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
    // The stored password text when it did not decipher at reading (another pass phrase, a
    // changed field): written back unchanged while Wachtwoord stays empty, so that it is never
    // lost. Each account keeps its own.
    QString KeptPasswordField;
};

struct Alert {
    QString Email;            // matched inside the sender
    int32_t Geluid = 0;
    QString SoundFile;
};
