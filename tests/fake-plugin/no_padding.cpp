// A plug-in file that lacks Onpadding: binding it must fail cleanly.
#include "quarry/plugin.h"

extern "C" QUARRY_EXPORT int32_t QUARRY_CALL Onopencheck(int32_t) { return 1; }
extern "C" QUARRY_EXPORT char *QUARRY_CALL Onfileid(const char *) { return qz_string_new("No padding"); }
extern "C" QUARRY_EXPORT void QUARRY_CALL EXTRACTLBA(const char *, const char *, const char *, const char *) {}
