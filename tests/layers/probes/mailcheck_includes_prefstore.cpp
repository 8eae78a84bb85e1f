// Must not compile: the preference store is beside the mail checker.
#include "prefstore/plist.h"
