// The message library's trace levels, kept in a named block of the shared segment.
#include "fido/trace.h"

#include "platform/sharedseg.h"
#include "util/strings.h"

#include <cstdio>

namespace {

// Gives the message library switchable log levels whose entries lie in a named shared block, or in
// process memory when no block is to be had. The first use of the table finds the block, fills in
// the defaults unless that was done before, and nests the basic levels; later calls return the
// same table. Trace drops a line whose level is off, while Error writes without a check.
constexpr int kLevels = FidoLevelEnd - FidoFirst;

struct TFidoTraceBlock {
    uint32_t ready;
    TLogLevel levels[kLevels];
};

// Row i describes level 10 + i, so the order must follow the enum: row 3, "Create", is level 13
// and starts switched on.
const struct {
    const char* name;
    int on;
} kDefaults[kLevels] = {
    {"First fido level", 1},
    {"Open file or message base", 0},
    {"Close file", 0},
    {"Create", 1},
    {"Remove", 0},
    {"Rename", 0},
    {"RenameToBad", 0},
    {"RenameQQQ", 0},
    {"Header", 0},
    {"HeaderFull", 0},
    {"Lock", 0},
    {"Read", 0},
    {"Write", 0},
    {"RouteTable", 0},
};

TLogLevel* SharedLevels() {
    static TLogLevel* levels = [] {
        static TFidoTraceBlock local{};
        TFidoTraceBlock* block = kazplat::SharedBlock<TFidoTraceBlock>("fido.trace");
        if (!block) block = &local;
        kazplat::SharedLock lock;
        // Tested under the lock, so one process writes the defaults and later ones keep the
        // switches they find.
        if (!block->ready) {
            for (int i = 0; i < kLevels; i++) {
                block->levels[i].enabled = (int16_t)kDefaults[i].on;
                block->levels[i].mark = 0;
                szcopy(block->levels[i].name, kDefaults[i].name, sizeof block->levels[i].name);
            }
            block->ready = 1;
        }
        return block->levels;
    }();
    return levels;
}

} // namespace

TLogLevelTable& TDebugFido::GetFidoTable() {
    static TLogLevelTable table = [] {
        TLogLevelTable t{};
        t.first = FidoFirst;
        t.end = FidoLevelEnd;
        t.entries = SharedLevels();
        TDebugBasic::NestBasicTable(t);
        return t;
    }();
    return table;
}

TDebugFido::TDebugFido() {
    GetFidoTable();
}

const TLogLevelTable& TDebugFido::GetLogLevelTable() const {
    return GetFidoTable();
}

void TLogOwnerFido::Trace(int n, const char* format, ...) {
    const TLogLevel& level = GetLogLevel(n);
    if (!level.enabled) return;
    va_list args;
    va_start(args, format);
    log.VPrintf(level, format, args);
    va_end(args);
}

void TLogOwnerFido::Error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    log.VPrintf(*log.errorLevel, format, args);
    va_end(args);
}
