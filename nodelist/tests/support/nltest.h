// Test support of the nodelist tests: a scratch folder holding the INI files and the nodelist
// folder, the nodelist profile over it, a log that keeps its lines, and small file helpers.
#pragma once
#include "nodelist/job.h"
#include "prof/nodelist.h"
#include "prof/nodes.h"
#include "tools/testkit/capturelog.h"
#include "tools/testkit/scratch.h"
#include "util/strings.h"

#include <cstdint>
#include <string>
#include <vector>

class TNodelistFind;

struct TNlFixture {
    TNlFixture();
    ~TNlFixture();

    // Writes (and creates the folders of) a file under the nodelist folder.
    void Write(const std::string& name, const std::string& bytes) const;
    std::string Read(const std::string& name) const;
    bool Exists(const std::string& name) const;
    std::string Path(const std::string& name) const { return nl + "/" + name; }
    // Sets a file's time (UTC seconds).
    void SetTime(const std::string& name, int64_t utc) const;
    // The names in the nodelist folder, sorted.
    std::vector<std::string> List() const;

    // A nodelist record of the profile.
    void AddNodelist(const char* tag, int type, const char* mainFile, const char* zones = "",
                     const char* diffFile = "", int enabled = 1);
    void AddTranslation(const char* prefix, const char* value);

    TNodelistHost Host(TNodelistFind* finder = nullptr);

    // Short: the index keeps each nodelist file's full path in a field of 99 characters.
    kaztest::TScratchDir scratch{"kaznl", true};
    std::string ini, nl;
    TProfileFullPath iniPath;
    TNodelistProfile profile;
    TNodeProfile nodes;
    TCaptureLog log;
};

// An abort button pressed after a number of looks at it.
class TAbortAfter : public TNodelistAbort {
public:
    explicit TAbortAfter(int looks) : left(looks) {}
    int CheckAborted() override { return --left < 0; }
    void WaitDelay(unsigned) override {}
    int left;
};

// The lines joined with CR LF after each.
std::string CrLf(const std::vector<std::string>& lines);
// CRC-16/XMODEM, bit by bit.
uint16_t Xmodem(const std::string& bytes);
// A nodelist whose first line announces the CRC of the lines after it.
std::string WithCrc(const std::string& head, const std::vector<std::string>& lines);
