#pragma once
// What the preferences window needs of the program around it: reading the preference file
// into the program's lists and writing them back. The application object implements it.
#include "core/CurrentHost.h"

class PreferencesHost : public CurrentHost<PreferencesHost> {
public:
    virtual ~PreferencesHost() = default;

    virtual void ReadPreferences() = 0;
    virtual void WritePreferences() = 0;
};
