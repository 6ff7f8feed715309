// The mail library's trace switches, kept in a named block of the shared segment so that a switch
// turned on in one program holds in every program of the same server.
#include "engine/trace.h"

#include "platform/profile.h"
#include "platform/sharedseg.h"
#include "prof/debug.h"
#include "util/strings.h"

#include <cstddef>
#include <iterator>

namespace {

// Finds or creates one block of switch records on first use, gives each record its name, and from
// then on returns the same reference. The two readers below change only the enabled fields through
// it. Records are reached by stepping a pointer on from MsgRoute, so the name table and the struct
// must keep the same order.
struct TInoutTraceBlock {
    uint32_t ready;
    TInoutSwitches switches;
};

constexpr const char* kNames[] = {"MsgRoute",     "SendingFiles", "VeskDde",     "AutoOpen",
                                  "TimerV6",      "KazorinValve", "EngineTrace", "Behaviour",
                                  "VeskExternal", "FileRequests", "MakeCalls",   "SystemInfo",
                                  "TraceGetSend", "TraceSend",    "FidoOutbound"};
// This compares sizes only: 15 names against 15 records. Two swapped entries would still compile
// and mislabel both switches.
static_assert(sizeof(TInoutSwitches) == sizeof(kNames) / sizeof(kNames[0]) * sizeof(TLogLevel));

} // namespace

TInoutSwitches& GetInoutSwitches() {
    static TInoutSwitches* switches = [] {
        static TInoutTraceBlock local{};
        TInoutTraceBlock* block = kazplat::SharedBlock<TInoutTraceBlock>("inout.trace");
        if (!block) block = &local;
        // The test of ready and the filling share one lock, so a second program starting meanwhile
        // cannot reset switches already on.
        kazplat::SharedLock lock;
        if (!block->ready) {
            TLogLevel* level = &block->switches.MsgRoute;
            for (const char* name : kNames) {
                level->enabled = 0;
                level->mark = 0;
                szcopy(level->name, name, sizeof level->name);
                ++level;
            }
            block->ready = 1;
        }
        return &block->switches;
    }();
    return *switches;
}

void ReadInoutSwitches() {
    TLogLevel* level = &GetInoutSwitches().MsgRoute;
    for (size_t i = 0; i < std::size(kNames); ++i, ++level)
        level->enabled = GetPrivateProfileInt(InoutSection, kNames[i], 0, "kazorin.ini") ? 1 : 0;
}

void ReadDebugSwitches(TProfileFullPath& path) {
    // Goes first because it assigns 0 or 1, while the debug options below only turn switches on.
    ReadInoutSwitches();
    TDebugProfile debug(path);
    TDebugOptions options{};
    debug.GetData(options);
    TInoutSwitches& s = GetInoutSwitches();
    if (options.MsgRoute) s.MsgRoute.enabled = 1;
    if (options.SendingFiles) s.SendingFiles.enabled = 1;
}
