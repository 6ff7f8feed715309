// The nodelist index compiler.
#include "nodelist/compile.h"

#include "nodelist/find.h"
#include "nodelist/paths.h"
#include "platform/clock.h"
#include "platform/dosfile.h"
#include "platform/dospath.h"
#include "platform/profile.h"
#include "util/langtrans.h"
#include "util/strings.h"
#include "util/stringtable.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

using namespace nlindex;

namespace {

void Said(TLogWrite& log, int level, const char* english, const char* arg) {
    TLangTrans text(english);
    log.Printf(level, "%s: %s", text.GetString(), arg);
}

// Every missing folder along a path, not its last component.
bool CreatePathTo(const std::string& file) {
    for (size_t at = 1; (at = file.find('/', at)) != std::string::npos; ++at) {
        std::string dir = file.substr(0, at);
        kazplat::DosStatus st;
        if (kazplat::DosStat(dir.c_str(), st) == 0) {
            if (!st.isDirectory) return false;
            continue;
        }
        if (kazplat::DosMkdir(dir.c_str()) != 0) return false;
    }
    return true;
}

// A number field: digits only (blanks around allowed), 0..65535.
bool ParseNumber(const char* text, uint16_t& out) {
    while (*text == ' ')
        ++text;
    if (!isdigit((unsigned char)*text)) {
        out = uint16_t(atoi(text)); // an empty or odd field reads as 0 as it always did
        return true;
    }
    unsigned long v = 0;
    while (isdigit((unsigned char)*text)) {
        v = v * 10 + unsigned(*text++ - '0');
        if (v > 0xFFFF) return false;
    }
    out = uint16_t(v);
    return true;
}

} // namespace

int MakeNodelistIndex(TNodelistHost& host) {
    if (host.Finder) host.Finder->DeinitNodelist();
    int result;
    {
        TNodelistIndex job(host.Log, host.Profile, host.Abort);
        result = job.Run();
    }
    if (host.Finder) host.Finder->InitNodelist();
    return result;
}

TNodelistIndex::TNodelistIndex(TLogWrite& log, TNodelistProfile& p, TNodelistAbort& a)
    : XLogOwner(log), mainLog(log), abort(a), profile(p), builder(detail) {
    detail.enabled = 0;
}

TNodelistIndex::~TNodelistIndex() {
    detail.CloseFile();
}

int TNodelistIndex::Run() {
    profile.GetData(paths);
    std::string logPath = JoinNodelistPath(paths.Files, "nlmake.log");
    // The dump of the whole tree is a trace: written only while "Program trace information" is on,
    // or the sysop's switch in kazorin.ini asks for it; an old one goes either way, so it never
    // passes for this run's.
    const bool dump = TDebugBasic().GetLogLevel(2).enabled ||
                      GetPrivateProfileInt("Nodelist", "DetailLog", 0, "kazorin.ini");
    if (paths.Files[0] == '/' && !logPath.empty()) {
        kazplat::DosRemove(logPath.c_str());
        if (dump && detail.OpenFile(logPath.c_str())) {
            detail.enabled = 1;
            mainLog.Printf(1, "Writing log file: %s", logPath.c_str());
        }
    }
    builder.Open();
    int result = BuildIndex();
    builder.Close();
    detail.CloseFile();
    detail.enabled = 0;
    return result;
}

int TNodelistIndex::BuildIndex() {
    std::string index = JoinNodelistPath(paths.Files, paths.IndexName);
    if (paths.Files[0] != '/' || !paths.IndexName[0] || index.empty()) {
        Said(mainLog, 0, "Bad nodelist index file name",
             index.empty() ? "(longer than 255 characters)" : index.c_str());
        return 0;
    }
    if (!CreatePathTo(index)) {
        mainLog.Printf(0, "Cannot create nodelist directory: %s", paths.Files);
        return 0;
    }
    Said(mainLog, 2, "Building nodelist index", index.c_str());
    int fd = -1;
    if (kazplat::DosExists(index.c_str())) {
        // A finder of another program may still hold the index between its lookups.
        uint64_t start = GetTickCount();
        while (kazplat::DosOpen(index.c_str(), kazplat::DosAccess::ReadWrite, kazplat::DosShare::DenyAll,
                                kazplat::DosCreate::OpenExisting, fd) != 0) {
            if (GetTickCount() - start >= InUseWaitMs) {
                mainLog.Printf(1, "Nodelist index (%s) is in use by another application", index.c_str());
                return 0;
            }
            abort.WaitDelay(100);
        }
        kazplat::DosClose(fd);
        fd = -1;
    }
    // Built beside the index and put in its place only when whole: a refused or failed compile
    // leaves the lookups the index they had.
    const std::string fresh = JoinNodelistPath(paths.Files, "nlindex.new");
    if (fresh.empty() ||
        kazplat::DosOpen(fresh.c_str(), kazplat::DosAccess::ReadWrite, kazplat::DosShare::DenyAll,
                         kazplat::DosCreate::CreateOrTruncate, fd) != 0) {
        mainLog.Printf(*mainLog.errorLevel, "Error creating nodelist index file (%s)",
                       fresh.empty() ? "(longer than 255 characters)" : fresh.c_str());
        return 0;
    }
    failure.clear();
    filesAdded = 0;
    int result = ReadNodelists();
    if (failure.empty() && !builder.GetRefusal().empty()) Fail("%s", builder.GetRefusal().c_str());
    int written = failure.empty() && builder.WriteIndex(fd, fresh.c_str());
    kazplat::DosClose(fd);
    if (written && rename(fresh.c_str(), index.c_str()) != 0) {
        failure = std::string("cannot replace ") + index + ": " + strerror(errno);
        written = 0;
    } else if (!written && failure.empty()) {
        failure = "cannot write " + fresh;
    }
    if (!written) {
        kazplat::DosRemove(fresh.c_str());
        mainLog.Printf(*mainLog.errorLevel, "Nodelist index not rebuilt, the previous one is kept: %s",
                       failure.c_str());
        return 0;
    }
    if (!filesAdded) {
        // An empty index is no success to report: no node can be found in it.
        mainLog.Printf(
            1, "%s",
            TLangTrans("No nodelist file found, nothing compiled: the nodelist index is empty").GetString());
        return result;
    }
    TLangTrans done("Nodelist index created");
    mainLog.Printf(2, "%s", done.GetString());
    return result;
}

void TNodelistIndex::Fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    mainLog.Printf(*mainLog.errorLevel, "%s", NoteReason(failure, format, args).c_str());
    va_end(args);
}

const TNodelistOptions& TNodelistIndex::Record(const char* tag) {
    for (const auto& r : records)
        if (r.first == tag) return r.second;
    records.emplace_back(tag, TNodelistOptions{});
    profile.GetData(records.back().second, tag);
    return records.back().second;
}

int TNodelistIndex::ReadNodelists() {
    TStringList tags(1000, 1000);
    profile.GetTagList(TNodelistProfile::Nodelist(), tags);
    regionCount = 0;
    for (unsigned i = 0; regionCount < MaxRegionLists; ++i) {
        const char* tag = tags.GetString(i);
        if (!tag) break;
        const TNodelistOptions& o = Record(tag);
        if (!o.Enabled || o.Type != 2) continue;
        TAddressX a;
        a.ParseAddress(o.Zones);
        RegionList& r = regions[regionCount++];
        r.done = 0;
        r.zone = a.Zone;
        r.net = a.Net;
        szcopy(r.tag, tag, sizeof r.tag);
    }
    for (unsigned i = 0;; ++i) {
        const char* tag = tags.GetString(i);
        if (!tag || abort.CheckAborted()) break;
        AddNodelist(tag);
    }
    AddRemainingRegionLists();
    return 1;
}

int TNodelistIndex::AddNodelist(const char* tag) {
    const TNodelistOptions o = Record(tag);
    if (!o.Enabled) return 0;
    filterCount = 0;
    if (o.Type == 1 || o.Type == 4) {
        char zones[sizeof o.Zones];
        szcopy(zones, o.Zones, sizeof zones);
        for (char* t = strtok(zones, " "); t && filterCount < MaxZoneFilter; t = strtok(nullptr, " ")) {
            filter[filterCount].zone = uint16_t(atoi(t));
            filter[filterCount].done = 0;
            ++filterCount;
            if (o.Type == 4) break;
        }
    }
    if (o.Type != 1 && o.Type != 3 && o.Type != 4) return 0;
    AOneFile f(*this);
    if (f.Open(tag)) {
        if (o.Type == 1) ParseStLouis(f);
        if (o.Type == 3) ParseBossList(f);
        if (o.Type == 4) ParsePointList(f);
    }
    f.PrintStatistics();
    return 1;
}

// ---- AOneFile

int TNodelistIndex::AOneFile::Open(const char* tag) {
    record = owner.Record(tag);
    if (!record.Enabled) return 0;
    char dir[kNodelistMaxPath + 1] = {};
    if (!owner.filesDirRead) {
        // Refused whole with a log line when longer than a path holds, never cut into another folder.
        GetPathText(owner.profile, TNodelistProfile::NodelistPath(), TNodelistProfile::Files(), dir);
        owner.filesDir = dir;
        owner.filesDirRead = true;
    }
    szcopy(dir, owner.filesDir.c_str(), sizeof dir);
    std::string main = JoinNodelistPath(dir, record.MainFile);
    if (main.empty()) {
        owner.mainLog.Printf(0, "Nodelist path longer than %zu characters (%s)", kNodelistMaxPath,
                             record.Name);
        return 0;
    }
    const TNodelistFile* newest = nullptr;
    std::vector<TNodelistFile> found = FindNodelistFiles(main);
    for (const TNodelistFile& c : found)
        if (!newest || c.mtime > newest->mtime) newest = &c;
    if (!newest) {
        owner.mainLog.Printf(0, "No files matching %s (%s)", main.c_str(), record.Name);
        return 0;
    }
    return OpenFile(newest->path);
}

int TNodelistIndex::AOneFile::OpenFile(const std::string& p) {
    path = p;
    lineNumber = 0;
    zones = nets = nodes = bosses = points = 0;
    valid = 0;
    pushedBack = ended = false;
    if (!file.Open(p.c_str())) {
        owner.Fail("Unable to open %s (%s)", p.c_str(), record.Name);
        return 0;
    }
    fileIndex = owner.builder.AddNl2File(p.c_str());
    if (fileIndex < 0) {
        // No locator could name its lines.
        file.Close();
        owner.Fail("%s (%s)", owner.builder.GetRefusal().c_str(), record.Name);
        return 0;
    }
    owner.mainLog.Printf("Adding nodelist %s (%s)", p.c_str(), record.Name);
    ++owner.filesAdded;
    return 1;
}

int TNodelistIndex::AOneFile::ReadLine() {
    if (pushedBack) {
        pushedBack = false;
        valid = 1;
        ++lineNumber;
        return 1;
    }
    valid = 0;
    if (ended || !file.IsOpen()) return 0;
    const char* text;
    unsigned length;
    uint32_t offset;
    for (;;) {
        if (owner.abort.CheckAborted()) return 0;
        ++lineNumber;
        if (!file.Next(text, length, offset)) return 0;
        if (length == 0 || text[0] == ';') continue;
        break;
    }
    if (length > LineSize - 1) length = LineSize - 1;
    // Only the first three fields are read here: the copy ends at the third comma.
    unsigned copy = length;
    if (const char* c1 = static_cast<const char*>(memchr(text, ',', length)))
        if (const char* c2 = static_cast<const char*>(memchr(c1 + 1, ',', size_t(text + length - c1 - 1))))
            if (const char* c3 =
                    static_cast<const char*>(memchr(c2 + 1, ',', size_t(text + length - c2 - 1))))
                copy = unsigned(c3 - text);
    memcpy(line, text, copy);
    line[copy] = 0;
    if (!MakeLocator(unsigned(fileIndex), offset, locator)) {
        owner.Fail("Nodelist file %s: line %lu lies beyond %lu bytes, the rest is not read", path.c_str(),
                   (unsigned long)lineNumber, (unsigned long)MaxFileSize - 1);
        ended = true;
        return 0;
    }
    char* comma = strchr(line, ',');
    uint16_t n = 0;
    bool numberOk = false;
    if (comma) {
        *comma = 0;
        numberOk = ParseNumber(comma + 1, n);
        if (!numberOk) *comma = ',';
    }
    if (!comma || !numberOk) {
        memcpy(line, text, length); // the whole line for the log
        line[length] = 0;
        TLangTrans invalid("Invalid line");
        owner.mainLog.Printf(0, "%s: %ld %s", invalid.GetString(), long(lineNumber), path.c_str());
        owner.mainLog.Printf("[%s]", line);
        ended = true;
        return 0;
    }
    keyword = line;
    for (char* k = keyword; *k; ++k)
        *k = char(toupper((unsigned char)*k));
    second = comma + 1;
    number = n;
    char* c2 = strchr(second, ',');
    if (c2) {
        *c2 = 0;
        third = c2 + 1;
        if (char* c3 = strchr(third, ',')) *c3 = 0;
    } else {
        third = second + strlen(second);
    }
    code = KeywordCode(keyword);
    valid = 1;
    return 1;
}

void TNodelistIndex::AOneFile::PutBack() {
    if (!valid) return;
    valid = 0;
    --lineNumber;
    pushedBack = true;
}

int TNodelistIndex::AOneFile::IsKeyword(const char* k) const {
    // The keyword is upper case already: the first letter turns most lines away without a compare.
    return valid && keyword[0] == toupper((unsigned char)k[0]) && strcasecmp(keyword, k) == 0;
}

void TNodelistIndex::AOneFile::PrintStatistics() {
    if (!file.IsOpen()) return;
    owner.mainLog.Printf(2, "%s: %ld zones, %ld nets, %ld nodes, %ld boss nodes, %ld points", path.c_str(),
                         long(zones), long(nets), long(nodes), long(bosses), long(points));
    file.Close();
}

// ---- reading the sections

bool TNodelistIndex::IsSectionStart(const AOneFile& f) const {
    return f.valid && (f.code == KwZone || f.code == KwRegion || f.code == KwHost);
}

void TNodelistIndex::Add(AOneFile& f) {
    builder.AddEntry(current, &f.locator, f.code);
}

void TNodelistIndex::AddNet(AOneFile& f, int skip) {
    if (skip) {
        while (f.ReadLine() && !IsSectionStart(f)) {
        }
        return;
    }
    current.Net = f.number;
    current.Node = 0;
    current.Point = 0;
    Add(f);
    while (f.ReadLine()) {
        if (IsSectionStart(f)) break;
        if (f.IsKeyword("POINT")) {
            f.PutBack();
            AddPoints(f, current);
            continue;
        }
        current.Node = f.number;
        current.Point = 0;
        Add(f);
        ++f.nodes;
    }
    ++f.nets;
}

void TNodelistIndex::AddSection(AOneFile& f, int skip) {
    do {
        AddNet(f, skip);
    } while (f.valid && f.code != KwZone && f.code != KwRegion);
}

void TNodelistIndex::AddPoints(AOneFile& f, const TAddress& boss) {
    current = boss;
    current.Point = 0;
    ++f.bosses;
    int16_t type = f.record.Type;
    while (f.ReadLine()) {
        if (type == 3 && f.IsKeyword("BOSS")) break;
        if (type == 4 && f.IsKeyword("HOST")) break;
        if (type != 3 && type != 4 && !f.IsKeyword("POINT")) break;
        current.Point = f.number;
        Add(f);
        ++f.points;
    }
    f.PutBack();
    // The node's own address again, for the lines after the points.
    current.Point = 0;
}

int TNodelistIndex::AddRegionFromList(const RegionList& entry, uint16_t zone) {
    AOneFile r(*this);
    if (!r.Open(entry.tag)) return 0;
    r.ReadLine();
    while (r.valid && r.code == KwRegion) {
        if (r.number == entry.net) {
            current.Zone = zone;
            AddSection(r, 0);
            break;
        }
        AddSection(r, 1);
    }
    r.PrintStatistics();
    return 1;
}

void TNodelistIndex::ParseStLouis(AOneFile& f) {
    current = TAddress();
    for (;;) {
        while (f.ReadLine() && f.code != KwZone && f.code != KwRegion) {
        }
        if (!f.valid) return;
        if (f.code == KwZone) {
            uint16_t zone = f.number;
            current.Zone = zone;
            ZoneFilter* entry = nullptr;
            for (unsigned i = 0; i < filterCount && !entry; ++i)
                if (!filter[i].done && filter[i].zone == zone) entry = &filter[i];
            if (filterCount && !entry) {
                mainLog.Printf("Skipping zone %d, %s", zone, f.third);
                AddSection(f, 1);
                while (f.valid && f.code == KwRegion)
                    AddSection(f, 1);
                f.PutBack();
                continue;
            }
            if (entry) entry->done = 1;
            mainLog.Printf("Zone %hd (%s)", int16_t(zone), f.third);
            AddSection(f, 0);
        } else {
            if (!filterCount || filter[0].done) {
                TLangTrans text("No ZONE line found");
                mainLog.Printf(0, "%s: %ld %s", text.GetString(), long(f.lineNumber), f.FileName());
                return;
            }
            filter[0].done = 1;
            mainLog.Printf("Zone %d (%s)", filter[0].zone, f.third);
            current.Zone = filter[0].zone;
        }
        uint16_t zone = current.Zone;
        while (f.valid && f.code == KwRegion) {
            RegionList* entry = nullptr;
            for (unsigned i = 0; i < regionCount && !entry; ++i)
                if (!regions[i].done && regions[i].net == f.number && regions[i].zone == zone)
                    entry = &regions[i];
            if (!entry) {
                AddSection(f, 0);
                continue;
            }
            entry->done = 1;
            if (!AddRegionFromList(*entry, zone)) {
                current.Zone = zone;
                AddSection(f, 0);
                continue;
            }
            current.Zone = zone;
            AddSection(f, 1);
        }
        for (unsigned i = 0; i < regionCount; ++i)
            if (!regions[i].done && regions[i].zone == zone) {
                regions[i].done = 1;
                AddRegionFromList(regions[i], zone);
            }
        current.Zone = zone;
        ++f.zones;
        f.PutBack();
    }
}

void TNodelistIndex::ParseBossList(AOneFile& f) {
    f.ReadLine();
    while (f.valid) {
        if (!f.IsKeyword("BOSS")) {
            f.ReadLine();
            continue;
        }
        TAddressX boss;
        boss.ParseAddress(f.second);
        boss.Point = 0;
        if (!boss.Zone || !boss.Net || boss.IsBadNumber()) {
            TLangTrans text("Invalid boss node line");
            mainLog.Printf(0, "%s: %ld %s", text.GetString(), long(f.lineNumber), f.FileName());
            while (f.ReadLine() && !f.IsKeyword("BOSS")) {
            }
            continue;
        }
        AddPoints(f, boss);
        f.ReadLine();
    }
}

void TNodelistIndex::ParsePointList(AOneFile& f) {
    if (!filterCount || filter[0].done) {
        Said(mainLog, 0, "Zone number not defined", f.FileName());
        return;
    }
    f.ReadLine();
    while (f.valid) {
        if (!f.IsKeyword("HOST")) {
            f.ReadLine();
            continue;
        }
        TAddressX boss;
        boss.ParseAddress(f.third);
        boss.Zone = filter[0].zone;
        boss.Point = 0;
        AddPoints(f, boss);
        f.ReadLine();
    }
}

void TNodelistIndex::AddRemainingRegionLists() {
    for (unsigned i = 0; i < regionCount; ++i) {
        if (regions[i].done) continue;
        if (abort.CheckAborted()) return;
        for (unsigned j = i; j < regionCount; ++j) {
            if (regions[j].done || regions[j].zone != regions[i].zone) continue;
            if (abort.CheckAborted()) break;
            regions[j].done = 1;
            AddRegionFromList(regions[j], regions[i].zone);
        }
    }
}
