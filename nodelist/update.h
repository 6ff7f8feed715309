// Maintenance of the nodelist files themselves: checking each against the CRC-16 its first line
// announces, and applying nodelist difference files (A/C/D commands, FTS-0005) to make the next
// nodelist. A new nodelist is written under a temporary name and renamed only when it is complete
// and its CRC is right, so a failed update leaves every file as it was.
#pragma once
#include "nodelist/job.h"
#include "nodelist/lines.h"
#include "nodelist/paths.h"
#include "prof/nodelist.h"
#include "util/checksum.h"

#include <string>

// 0 when the abort button stopped it, else 1 (the results of the checks are in the log).
int CheckNodelistFiles(TNodelistHost& host);
// Closes the host's finder, applies every difference file that fits, then recompiles the index
// (which reopens the finder) whatever happened; 1 when at least one nodelist was updated.
int UpdateNodelistFiles(TNodelistHost& host);

// The CRC a nodelist's first line ends with (": 12345"); false when it carries none.
bool ParseCrcLine(const char* line, uint16_t& crc);

class TNodelistJob {
public:
    explicit TNodelistJob(TNodelistHost& host) : log(host.Log), abort(host.Abort), profile(host.Profile) {}

protected:
    TLogWrite& log;
    TNodelistAbort& abort;
    TNodelistProfile& profile;
};

class TNodelistCheck : public TNodelistJob {
public:
    using TNodelistJob::TNodelistJob;
    int Run();
    int CheckNodelist(const char* tag);
    // 1 when the file's CRC is right or it announces none; 0 on a wrong CRC or an abort.
    int CheckFile(const TNodelistFile& f);

    uint16_t GetChecked() const { return checked; }

private:
    TNodelistPathOptions paths{};
    TNodelistOptions record{};
    uint16_t checked = 0;
    TNlLineReader file;
};

class TNodelistUpdate : public TNodelistJob {
public:
    using TNodelistJob::TNodelistJob;
    int Run();
    // 1 when a difference file was applied to one of the tag's nodelists.
    int UpdateNodelist(const char* tag);

    uint16_t GetFound() const { return found; }
    uint16_t GetUpdated() const { return updated; }

private:
    int ApplyDifference(const TNodelistFile& old, const TNodelistFile& diff);
    int ApplyCommands();
    bool Emit(const char* text, unsigned length);
    bool FlushOut();

    TNodelistPathOptions paths{};
    TNodelistOptions record{};
    uint16_t found = 0;
    uint16_t updated = 0;
    std::string oldPath, diffPath, newPath, tempPath;
    TNlLineReader oldFile, diffFile;
    int newFd = -1;
    std::string out; // what still waits to be written to the new file
    bool writeFailed = false;
    uint32_t diffLine = 0;
    bool firstLine = true;
    bool crcKnown = false;
    TCrc16R crc;
    uint16_t newCrc = 0;
};
