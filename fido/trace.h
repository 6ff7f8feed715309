// Trace levels of the message library: the table of levels 10 to 23 that nests the basic levels,
// and TLogOwnerFido, the base of the library's classes that write log lines.
#pragma once
#include "util/log.h"

enum TFidoLevel {
    FidoFirst = 10,
    FidoOpen = 11,
    FidoClose = 12,
    FidoCreate = 13,
    FidoRemove = 14,
    FidoRename = 15,
    FidoRenameToBad = 16,
    FidoRenameQQQ = 17,
    FidoHeader = 18,
    FidoHeaderFull = 19,
    FidoLock = 20,
    FidoRead = 21,
    FidoWrite = 22,
    FidoRouteTable = 23,
    FidoLevelEnd = 24
};

// Basic levels used by the library's lines.
enum { FidoLevelNormal = 0, FidoLevelError = 1, FidoLevelTrace = 2 };

class TDebugFido : public virtual TDebugBasic {
public:
    TDebugFido();
    const TLogLevelTable& GetLogLevelTable() const override;
    // The one table; its entries lie in the shared segment, so a level switched on by one program
    // is on for every program of the same server.
    static TLogLevelTable& GetFidoTable();
    int IsLevel(int n) const { return GetLogLevel(n).enabled != 0; }
};

class TLogOwnerFido : public TLogOwner, public TDebugFido {
public:
    explicit TLogOwnerFido(TLogWrite& log) : TLogOwner(log) {}

protected:
    // A line at level n when that level is on.
    void Trace(int n, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // An error line, always written.
    void Error(const char* format, ...) __attribute__((format(printf, 2, 3)));
};
