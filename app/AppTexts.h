// The application object's localisable texts. Included inside the class body of App (App.h):
// each line declares a static function that looks its text up afresh under "App.<constant>".
// Defaults are the program's own texts; blanks at either end belong to them.
// (No include guard: this file is part of App's declaration.)

// Notification names.
LUMBREL_TEXT(App, L_Algemeen, "_Algemeen", "(Algemeen)")
LUMBREL_TEXT(App, L_Alerts, "_Alerts", "(Foutmeldingen)")
LUMBREL_TEXT(App, XAlerts, "XAlerts", "Alerts")

// Notification texts.
LUMBREL_TEXT(App, L_gestart, "_gestart", " gestart")
LUMBREL_TEXT(App, L_gestopt, "_gestopt", " gestopt")
LUMBREL_TEXT(App, L_MsgOnServer, "_MsgOnServer", " bericht op server.")
LUMBREL_TEXT(App, L_MsgsOnServer, "_MsgsOnServer", " berichten op server.")
LUMBREL_TEXT(App, L_From, "_From", "Van: ")
LUMBREL_TEXT(App, L_Subject, "_Subject", "Ond: ")
LUMBREL_TEXT(App, L_ServerError, "_ServerError", "Server Error")

// Server errors, by the POP3 client's error code.
LUMBREL_TEXT(App, L_Error1, "_Error1", "Onjuist Wachtwoord.")
LUMBREL_TEXT(App, L_Error2, "_Error2", "Onjuiste Gebruikersnaam.")
LUMBREL_TEXT(App, L_Error3, "_Error3", "Wissen bericht mislukt.")
LUMBREL_TEXT(App, L_Error4, "_Error4", "Berichtenlijst Niet Beschikbaar.")
LUMBREL_TEXT(App, L_Error5, "_Error5", "Kopregels Opvragen Mislukt.")
LUMBREL_TEXT(App, L_Error6, "_Error6", "Bericht Opvragen Mislukt.")
LUMBREL_TEXT(App, L_Error103, "_Error103", "Verbinding met server mislukt.")

// Status menu.
LUMBREL_TEXT(App, MnuAbout, "MnuAbout", "About Lumbrel...")
LUMBREL_TEXT(App, MnuCheckNow, "MnuCheckNow", "Check Now")
LUMBREL_TEXT(App, MnuCheckNowTip, "MnuCheckNowTip", "Force an email check for all accounts")
LUMBREL_TEXT(App, MnuPreferences, "MnuPreferences", "Preferences...")
LUMBREL_TEXT(App, MnuPreferencesTip, "MnuPreferencesTip", "Open the Preferences of Lumbrel")
LUMBREL_TEXT(App, MnuQuit, "MnuQuit", "Quit Lumbrel")

// The preference file's name and keys: looked up like the others, but always the built-in
// text, so that a translation can never make the program read or overwrite another file or
// other keys (and lose the stored user names and passwords).
LUMBREL_FIXED_TEXT(App, L_PrefFile, "_PrefFile", "Lumbrel Voorkeuren.plist")
LUMBREL_FIXED_TEXT(App, L_Gebruikersnaam, "_Gebruikersnaam", "Gebruikersnaam")
LUMBREL_FIXED_TEXT(App, L_Wachtwoord, "_Wachtwoord", "Wachtwoord")
LUMBREL_FIXED_TEXT(App, L_Geluid, "_Geluid", "Geluid")
