// The duplicate message check: a table of the identities (RFCID or MSGID) of the messages tossed so
// far, in two generations, kept in "dupex.k~z" (index) and "dupeid.k~z" (identity texts).
#pragma once
#include "util/log.h"

#include <cstdint>
#include <memory>

class TDupeCheckImp;
class TFidoMsg;

class TDupeCheck : public TLogOwner {
public:
    static constexpr int MaxIdentity = 99; // characters of an identity that count
    static constexpr unsigned HeaderSize = 116;

    explicit TDupeCheck(TLogWrite& log);
    ~TDupeCheck();
    TDupeCheck(const TDupeCheck&) = delete;
    TDupeCheck& operator=(const TDupeCheck&) = delete;

    // Opens or creates the table in dir; size is rounded down to 1000 to 8000 entries a generation.
    // While open the table is locked: a second program (or object) gets false until it is closed.
    bool ReadTable(const char* dir, int size, int areaOption);
    void WriteTable();
    bool IsOpen() const;
    // Whether a record or the index could not be written since ReadTable: what was added since
    // may be missing from the table.
    bool HasWriteFailed() const;
    // The identity records that wait in memory go to their file; false when they could not, or
    // when any write failed since ReadTable.
    bool FlushRecords();

    // A point in the table's growth; ForgetSince drops what was added after it (false when a
    // generation rolled over in between, so that it cannot be told apart).
    struct TMark {
        long size;
        int rollovers;
    };
    TMark GetMark() const;
    bool ForgetSince(const TMark& mark);

    // A message by its RFCID, else its MSGID, and its echo area; one with neither is never a dupe.
    bool IsDupe(TFidoMsg& msg);
    bool AddMessage(TFidoMsg& msg);

    // A message by its identity text (RFCID, else MSGID; null or empty: none) and its echo area
    // (null or empty for netmail).
    bool IsDupe(const char* identity, const char* area);
    // False when the message is a duplicate; else records it (when it has an identity) and is true.
    bool AddMessage(const char* identity, const char* area);

    // For tests and the benchmark: entries of the two generations.
    int GetOldCount() const;
    int GetNewCount() const;
    int GetCapacity() const;

private:
    std::unique_ptr<TDupeCheckImp> Imp;
};
