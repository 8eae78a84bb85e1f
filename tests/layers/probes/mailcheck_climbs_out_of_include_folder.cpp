// Must not compile: a path that climbs out of the platform core's include folder finds no other
// part (the include folders hold links to headers, not to the source folders).
#include "core/../../app/App.h"
