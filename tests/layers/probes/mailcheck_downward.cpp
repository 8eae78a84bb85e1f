// Compiles: the mail checker's library sees its own headers and those of the parts it links.
#include "core/Date.h"
#include "mailcheck/PopSocket.h"
#include "pop3/POP3SecureSocket.h"
#include "records/Account.h"
