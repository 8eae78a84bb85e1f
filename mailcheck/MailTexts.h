#pragma once
// The localisable texts of the notifications an account socket posts. They are the
// application object's texts (looked up under "App.<constant>"), which it has by deriving
// from this class.
#include "core/Texts.h"

struct MailTexts {
    // Notification names.
    LUMBREL_TEXT(App, L_Algemeen, "_Algemeen", "(Algemeen)")
    LUMBREL_TEXT(App, L_Alerts, "_Alerts", "(Foutmeldingen)")
    LUMBREL_TEXT(App, XAlerts, "XAlerts", "Alerts")

    // Notification texts.
    LUMBREL_TEXT(App, L_MsgOnServer, "_MsgOnServer", " bericht op server.")
    LUMBREL_TEXT(App, L_MsgsOnServer, "_MsgsOnServer", " berichten op server.")
    LUMBREL_TEXT(App, L_From, "_From", "Van: ")
    LUMBREL_TEXT(App, L_Subject, "_Subject", "Ond: ")
    LUMBREL_TEXT(App, L_ServerError, "_ServerError", "Server Error")
    // The summary of the new messages of a check beyond those announced one by one.
    LUMBREL_TEXT(App, L_MsgMoreNew, "_MsgMoreNew", " nieuw bericht meer.")
    LUMBREL_TEXT(App, L_MsgsMoreNew, "_MsgsMoreNew", " nieuwe berichten meer.")
    LUMBREL_TEXT(App, L_OfWhichAlerts, "_OfWhichAlerts", " daarvan voor Alerts.")

    // Server errors, by the POP3 client's error code.
    LUMBREL_TEXT(App, L_Error1, "_Error1", "Onjuist Wachtwoord.")
    LUMBREL_TEXT(App, L_Error2, "_Error2", "Onjuiste Gebruikersnaam.")
    LUMBREL_TEXT(App, L_Error3, "_Error3", "Wissen bericht mislukt.")
    LUMBREL_TEXT(App, L_Error4, "_Error4", "Berichtenlijst Niet Beschikbaar.")
    LUMBREL_TEXT(App, L_Error5, "_Error5", "Kopregels Opvragen Mislukt.")
    LUMBREL_TEXT(App, L_Error6, "_Error6", "Bericht Opvragen Mislukt.")
    LUMBREL_TEXT(App, L_Error103, "_Error103", "Verbinding met server mislukt.")
    // The server broke the protocol (the client closed the connection).
    LUMBREL_TEXT(App, L_Error104, "_Error104", "Antwoord van server te groot.")
    LUMBREL_TEXT(App, L_Error105, "_Error105", "Antwoord van server zonder regeleinde.")
    LUMBREL_TEXT(App, L_Error106, "_Error106", "Server antwoordt niet op tijd.")
};
