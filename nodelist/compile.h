// The nodelist index compiler: reads every configured nodelist (St.Louis nodelists with region
// lists in place of their regions, boss pointlists and HOST-style pointlists) once, in large blocks,
// and writes the index in one pass. Its builder's lines go to the detail log "nlmake.log".
#pragma once
#include "nodelist/index.h"
#include "nodelist/job.h"
#include "nodelist/lines.h"
#include "prof/nodelist.h"
#include "util/logfile.h"
#include <string>
#include <utility>
#include <vector>

#include <string>

// Compiles the index: closes the host's finder first and reopens it afterwards whatever happened.
// 1 when the index was written.
int MakeNodelistIndex(TNodelistHost& host);

class TNodelistIndex : public XLogOwner {
public:
    static constexpr unsigned MaxRegionLists = 100;
    static constexpr unsigned MaxZoneFilter = 100;
    static constexpr unsigned LineSize = 1000;
    static constexpr unsigned long InUseWaitMs = 3000;

    TNodelistIndex(TLogWrite& log, TNodelistProfile& profile, TNodelistAbort& abort);
    ~TNodelistIndex();

    int Run();
    int BuildIndex();
    int ReadNodelists();

    // One nodelist file being read.
    class AOneFile {
    public:
        explicit AOneFile(TNodelistIndex& owner) : owner(owner) {}
        int Open(const char* tag);
        int OpenFile(const std::string& path);
        int ReadLine();
        void PutBack();
        int IsKeyword(const char* keyword) const;
        void PrintStatistics();
        const char* FileName() const { return path.c_str(); }

        uint32_t zones = 0, nets = 0, nodes = 0, bosses = 0, points = 0;
        TNodelistIndex& owner;
        TNodelistOptions record{};
        std::string path;
        TNlLineReader file;
        char line[LineSize] = {};
        int16_t valid = 0;
        uint32_t locator = 0;
        char* keyword = nullptr;
        char* second = nullptr;
        char* third = nullptr;
        uint16_t number = 0;
        uint8_t code = 0;
        uint32_t lineNumber = 0;

    private:
        int fileIndex = -1;
        bool pushedBack = false;
        bool ended = false; // an invalid line ended the reading
    };

    const TNodelistPathOptions& GetPathOptions() const { return paths; }

private:
    struct RegionList {
        uint16_t done;
        uint16_t zone;
        uint16_t net;
        char tag[30];
    };
    struct ZoneFilter {
        uint16_t zone;
        uint16_t done;
    };

    int AddNodelist(const char* tag);
    void AddNet(AOneFile& f, int skip);
    void AddSection(AOneFile& f, int skip);
    void AddPoints(AOneFile& f, const TAddress& boss);
    void ParseStLouis(AOneFile& f);
    void ParseBossList(AOneFile& f);
    void ParsePointList(AOneFile& f);
    void AddRemainingRegionLists();
    // Reads a region list's section of the region entry's net; 1 when the list opened.
    int AddRegionFromList(const RegionList& entry, uint16_t zone);
    void Add(AOneFile& f);
    bool IsSectionStart(const AOneFile& f) const;

    // Logs why this run's index cannot stand (an error line) and keeps the first reason.
    void Fail(const char* format, ...) __attribute__((format(printf, 2, 3)));
    std::string failure;

    TLogWrite& mainLog;
    TNodelistAbort& abort;
    TNodelistProfile& profile;
    TNodelistPathOptions paths{};
    TLogFile detail{nullptr, TLogWrite::NoTime};
    RegionList regions[MaxRegionLists] = {};
    uint16_t regionCount = 0;
    ZoneFilter filter[MaxZoneFilter] = {};
    uint16_t filterCount = 0;
    unsigned filesAdded = 0; // nodelist files read into the index being built
    TAddress current;
    ANl2Indexer builder;
    // Each record and the nodelist folder are read from the profile once per run (each read opens
    // and parses the file again).
    const TNodelistOptions& Record(const char* tag);
    std::vector<std::pair<std::string, TNodelistOptions>> records;
    std::string filesDir;
    bool filesDirRead = false;
};
