// The application object's own localisable texts. Included inside the class body of App (App.h):
// each line declares a static function that looks its text up afresh under "App.<constant>".
// Defaults are the program's own texts; blanks at either end belong to them. The texts of the
// notifications the sockets post (mailcheck/MailTexts.h) and of the preference file
// (prefstore/PrefTexts.h) are App's too, by derivation.
// (No include guard: this file is part of App's declaration.)

// Notification texts.
LUMBREL_TEXT(App, L_gestart, "_gestart", " gestart")
LUMBREL_TEXT(App, L_gestopt, "_gestopt", " gestopt")
// Notifications that came faster than they could be shown, summed up after the number.
LUMBREL_TEXT(App, L_NoticeSkipped, "_NoticeSkipped", " melding overgeslagen: er kwamen er te veel tegelijk.")
LUMBREL_TEXT(App, L_NoticesSkipped, "_NoticesSkipped", " meldingen overgeslagen: er kwamen er te veel tegelijk.")
// After the accounts that summary names, the number of further accounts: "(a@x, ..., 3 andere)".
LUMBREL_TEXT(App, L_OtherAccounts, "_OtherAccounts", " andere")

// What start-up tells about the preference file and the stored passwords (error notifications).
LUMBREL_TEXT(App, L_PrefsTitle, "_PrefsTitle", "Voorkeuren")
LUMBREL_TEXT(App, L_PrefsMovedAside, "_PrefsMovedAside",
             "Het voorkeurenbestand kon niet worden gelezen. Het is bewaard als: ")
LUMBREL_TEXT(App, L_PrefsUnreadable, "_PrefsUnreadable",
             "Het voorkeurenbestand kon niet worden gelezen en niet opzij worden gezet: ")
LUMBREL_TEXT(App, L_PrefsUnreadableNow, "_PrefsUnreadableNow",
             "Het voorkeurenbestand kan nu niet worden gelezen. Het blijft staan en wordt niet overschreven tot het weer te lezen is: ")
LUMBREL_TEXT(App, L_NewPassPhrase, "_NewPassPhrase",
             "Er is een nieuwe wachtwoordsleutel gemaakt. De bewaarde wachtwoorden zijn daarmee niet te lezen.")
LUMBREL_TEXT(App, L_PasswordAgain, "_PasswordAgain",
             "Het bewaarde wachtwoord kon niet worden gelezen. Voer het opnieuw in bij Voorkeuren; tot dan wordt dit account niet gecontroleerd.")

// Status menu.
LUMBREL_TEXT(App, MnuAbout, "MnuAbout", "About Lumbrel...")
LUMBREL_TEXT(App, MnuCheckNow, "MnuCheckNow", "Check Now")
LUMBREL_TEXT(App, MnuCheckNowTip, "MnuCheckNowTip", "Force an email check for all accounts")
LUMBREL_TEXT(App, MnuPreferences, "MnuPreferences", "Preferences...")
LUMBREL_TEXT(App, MnuPreferencesTip, "MnuPreferencesTip", "Open the Preferences of Lumbrel")
LUMBREL_TEXT(App, MnuQuit, "MnuQuit", "Quit Lumbrel")
