// The trace switches of the mail library (engine, line sessions, tosser): log level records that
// every program of one server shares, all off until something turns them on. Two of them follow
// the debug options of debug.ini.
#pragma once
#include "util/log.h"

class TProfileFullPath;

struct TInoutSwitches {
    TLogLevel MsgRoute;
    TLogLevel SendingFiles;
    TLogLevel VeskDde;
    TLogLevel AutoOpen;
    TLogLevel TimerV6;
    TLogLevel KazorinValve;
    TLogLevel EngineTrace;
    TLogLevel Behaviour;
    TLogLevel VeskExternal;
    TLogLevel FileRequests;
    TLogLevel MakeCalls;
    TLogLevel SystemInfo;
    TLogLevel TraceGetSend;
    TLogLevel TraceSend;
    TLogLevel FidoOutbound;
};

// The one set of switches; it lives in the shared segment when that can be had.
TInoutSwitches& GetInoutSwitches();

// The sysop's switches: section "Inout" of kazorin.ini, one key per switch by its name ("MakeCalls=1").
constexpr const char* InoutSection = "Inout";
void ReadInoutSwitches();
// Sets MsgRoute and SendingFiles from the "Msg" flags of debug.ini in that configuration (or their
// keys in kazorin.ini), and the others from kazorin.ini.
void ReadDebugSwitches(TProfileFullPath& path);
