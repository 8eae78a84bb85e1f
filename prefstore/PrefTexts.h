#pragma once
// The preference file's name and the keys that are the application object's texts (looked up
// under "App.<constant>"; the application object has them by deriving from this class). They
// go through the lookup like the others but are always the built-in text, so that a
// translation can never make the program read or overwrite another file or other keys (and
// lose the stored user names and passwords).
#include "core/Texts.h"

struct PrefTexts {
    LUMBREL_FIXED_TEXT(App, L_PrefFile, "_PrefFile", "Lumbrel Voorkeuren.plist")
    LUMBREL_FIXED_TEXT(App, L_Gebruikersnaam, "_Gebruikersnaam", "Gebruikersnaam")
    LUMBREL_FIXED_TEXT(App, L_Wachtwoord, "_Wachtwoord", "Wachtwoord")
    LUMBREL_FIXED_TEXT(App, L_Geluid, "_Geluid", "Geluid")
};
