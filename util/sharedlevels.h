// Trace levels of a component kept in a named block of the shared segment, so that a level switched
// in one program (the server's trace dialog) holds in every program of the server.
#pragma once
#include "util/log.h"

struct TSharedLevelDefault {
    const char* name;
    int enabled;
    char mark;
};

// The n levels of the named block, filled from the defaults by the first program that asks. The
// levels stay private to this process when the segment cannot be had.
TLogLevel* SharedLogLevels(const char* blockName, const TSharedLevelDefault* defaults, int n);
