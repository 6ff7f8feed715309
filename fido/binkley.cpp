// The Binkley-style outbound: control file names, the outbound scan, file lists and busy flags.
#include "fido/binkley.h"

#include "platform/dosfile.h"
#include "platform/dospath.h"
#include "platform/tasks.h"
#include "prof/aka.h"
#include "prof/zaz.h"
#include "util/langtrans.h"
#include "util/path.h"
#include "util/strings.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

using kazplat::DosAccess;
using kazplat::DosCreate;
using kazplat::DosShare;

namespace {

// A path of a file: no "." or ".." component, no trailing separator, and not a directory.
bool IsPlainFilePath(const std::string& path) {
    if (path.empty() || path.back() == '/') return false;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part == "." || part == "..") return false;
        start = end + 1;
    }
    struct stat st;
    return stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
}

struct TControlFile {
    const char* Ext;
    unsigned long Bits;
};

// In this order GetControlFileExt picks the first fit.
const TControlFile ControlFiles[] = {
    {"cut", TQueAttr::Crash | TQueAttr::Netmail},  {"dut", TQueAttr::Immediate | TQueAttr::Netmail},
    {"out", TQueAttr::Normal | TQueAttr::Netmail}, {"hut", TQueAttr::Hold | TQueAttr::Netmail},
    {"clo", TQueAttr::Crash | TQueAttr::File},     {"dlo", TQueAttr::Immediate | TQueAttr::File},
    {"flo", TQueAttr::Normal | TQueAttr::File},    {"hlo", TQueAttr::Hold | TQueAttr::File},
};

constexpr unsigned long KindBits = TQueAttr::Netmail | TQueAttr::File;
constexpr unsigned long FlavourBits = TQueAttr::FlavourMask;

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// n hex digits; -1 when one is not a hex digit.
long ParseHex(const char* text, int n) {
    long v = 0;
    for (int i = 0; i < n; ++i) {
        int d = HexValue(text[i]);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

void LowerCopy(char* out, const char* in, unsigned size) {
    unsigned i = 0;
    for (; in[i] && i + 1 < size; ++i)
        out[i] = char(tolower((unsigned char)in[i]));
    out[i] = '\0';
}

bool IsSep(char c) {
    return c == '/' || c == '\\';
}

const TBinkleyDomain* FindDomainByTag(const TBinkleyOptions& o, const char* tag) {
    for (const TBinkleyDomain& d : o.Domains)
        if (!szicmp(d.Tag, tag)) return &d;
    return nullptr;
}

const TBinkleyDomain* FindDomainByZone(const TBinkleyOptions& o, uint16_t zone) {
    for (const TBinkleyDomain& d : o.Domains)
        for (uint16_t z : d.Zones)
            if (z == zone) return &d;
    return nullptr;
}

// Entries of a folder (pattern "<dir>*"), each with its attributes; false when it cannot be read.
template <class F> void ForEachEntry(const std::string& dir, F f) {
    kazplat::DosFindData find;
    std::string pattern = dir + "*";
    for (int err = kazplat::DosFindFirst(pattern.c_str(), TPath::SearchAttributes, find); !err;
         err = kazplat::DosFindNext(find))
        f(find.name.c_str(), (find.attrib & kazplat::kDosAttrDirectory) != 0);
}

// The same entries in the same order, taking each entry's type from the listing itself: a folder
// of thousands of flow files is read without a lookup per entry. path is the entry's full path.
template <class F> void ForEachListed(const std::string& dir, F f) {
    std::string p, real;
    if (kazplat::DosToLinux((dir + "*").c_str(), p)) return;
    const size_t slash = p.rfind('/');
    const std::string dirPart = slash == std::string::npos ? "" : p.substr(0, slash + 1);
    if (dirPart.empty() || dirPart == "/")
        real = dirPart;
    else if (kazplat::DosResolve(dirPart.c_str(), real))
        return;
    DIR* d = opendir(real.empty() ? "." : real.c_str());
    if (!d) return;
    if (!real.empty() && real.back() != '/') real += '/';
    std::vector<std::pair<std::string, bool>> entries;
    while (const dirent* e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        bool isDir = e->d_type == DT_DIR;
        if (e->d_type != DT_DIR && e->d_type != DT_REG) {
            // A link or a file system that does not say: the entry itself tells.
            struct stat st;
            if (stat((real + e->d_name).c_str(), &st) != 0) continue;
            isDir = S_ISDIR(st.st_mode);
        }
        entries.emplace_back(e->d_name, isDir);
    }
    closedir(d);
    std::sort(entries.begin(), entries.end());
    for (const auto& [name, isDir] : entries)
        f(name.c_str(), isDir, real + name);
}

bool CreateDirsFor(const char* filePath) {
    TPath p;
    if (!p.SetPath("", filePath, 1)) return false;
    return p.CreatePath() != 0;
}

} // namespace

// ---- TBinkleyOptions

TBinkleyOptions::TBinkleyOptions(const TOutboundSetOptions& outbound, const TAkaList& akas)
    : ScanBinkley(outbound.ScanBinkley), DefBinkleyZone(uint16_t(outbound.DefBinkleyZone)),
      BinkleyDomains(outbound.BinkleyDomains) {
    szcopy(BinkleyQueue, outbound.BinkleyQueue, sizeof BinkleyQueue);
    for (int i = 0; i < akas.GetDomainCount(); ++i) {
        const TDomainOptions* d = akas.GetDomain(i);
        TBinkleyDomain domain;
        szcopy(domain.Tag, d->tag, sizeof domain.Tag);
        domain.PrimaryDomain = d->PrimaryDomain;
        char zones[sizeof d->Zones];
        szcopy(zones, d->Zones, sizeof zones);
        for (char *save = nullptr, *w = strtok_r(zones, " ,\t", &save); w;
             w = strtok_r(nullptr, " ,\t", &save)) {
            long z = strtol(w, nullptr, 10);
            if (z > 0 && z <= 0xffff) domain.Zones.push_back(uint16_t(z));
        }
        Domains.push_back(domain);
    }
}

// ---- TFileAddress

bool TFileAddress::SetDomain(const char* text) {
    Name[0] = Ext[0] = '\0';
    if (!text) return false;
    const char* dot = strchr(text, '.');
    size_t n = dot ? size_t(dot - text) : strlen(text);
    if (n < 1 || n > 8) return false;
    if (dot && strlen(dot + 1) != 3) return false;
    memcpy(Name, text, n);
    Name[n] = '\0';
    if (dot) LowerCopy(Ext, dot + 1, sizeof Ext);
    return true;
}

bool TFileAddress::SetFLO(const char* text) {
    Name[0] = Ext[0] = '\0';
    if (!text) return false;
    for (int i = 0; i < 8; ++i)
        if (HexValue(text[i]) < 0) return false;
    if (text[8] != '\0' && !(text[8] == '.' && strlen(text + 9) == 3)) return false;
    memcpy(Name, text, 8);
    Name[8] = '\0';
    Net = uint16_t(ParseHex(text, 4));
    Node = uint16_t(ParseHex(text + 4, 4));
    if (text[8]) LowerCopy(Ext, text + 9, sizeof Ext);
    return true;
}

// ---- TBinkleyFLO

TBinkleyFLO::TBinkleyFLO(TLogWrite& log, const TBinkleyOptions& options) : TLogOwner(log), Options(options) {}

TBinkleyFLO::TBinkleyFLO(TLogWrite& log, const TOutboundSetOptions& outbound, const TAkaList& akas)
    : TLogOwner(log), OutboundSource(&outbound), AkaSource(&akas), Options(outbound, akas) {}

bool TBinkleyFLO::Initialize() {
    Usable = 0;
    ParentDir[0] = BaseName[0] = '\0';
    // The owner reads the options and the address list after building us, and again when they change.
    if (OutboundSource && AkaSource) {
        long staleAge = Options.BusyFlagStaleAge;
        Options = TBinkleyOptions(*OutboundSource, *AkaSource);
        Options.BusyFlagStaleAge = staleAge;
    }
    if (!Options.ScanBinkley) return false;
    char queue[sizeof Options.BinkleyQueue];
    szcopy(queue, Options.BinkleyQueue, sizeof queue);
    // A trailing separator names the same folder.
    for (size_t l = strlen(queue); l > 1 && IsSep(queue[l - 1]); --l)
        queue[l - 1] = '\0';
    TPath p;
    bool ok = !kazplat::DosHasDrive(queue) && p.SetPath("", queue, 1);
    if (ok) {
        const char* dir = p.GetDir();
        ok = IsSep(dir[0]) && strlen(dir) > 1 && p.GetName()[0] && strlen(dir) < sizeof ParentDir;
    }
    if (!ok) {
        log.Printf(*log.errorLevel, TLangTrans("Bad Binkley outbound name: %s"), Options.BinkleyQueue);
        return false;
    }
    szcopy(ParentDir, p.GetDir(), sizeof ParentDir);
    szcopy(BaseName, p.GetName(), sizeof BaseName);
    Usable = 1;
    return true;
}

unsigned long TBinkleyFLO::GetControlFileAttr(const char* ext) {
    if (!ext || strlen(ext) != 3) return 0;
    for (const TControlFile& c : ControlFiles)
        if (!strcmp(c.Ext, ext)) return c.Bits | TQueAttr::Binkley;
    return 0;
}

const char* TBinkleyFLO::GetControlFileExt(unsigned long bits) {
    if (!(bits & KindBits)) return nullptr;
    for (const TControlFile& c : ControlFiles) {
        if (!(c.Bits & bits & KindBits)) continue;
        if ((bits & FlavourBits) && !(c.Bits & bits & FlavourBits)) continue;
        return c.Ext;
    }
    return nullptr;
}

bool TBinkleyFLO::GetControlFilePath(TPath& path, const TAddress& address, unsigned long bits) const {
    path.Clear();
    if (!Usable) return false;
    const char* ext = "bsy";
    if (bits & ~ZoneExt) {
        ext = GetControlFileExt(bits);
        if (!ext) return false;
    }
    const TBinkleyDomain* domain = nullptr;
    if (Options.BinkleyDomains) {
        domain = FindDomainByZone(Options, address.Zone);
        if (domain && domain->PrimaryDomain) domain = nullptr;
    }
    char zoneDir[24];
    unsigned zone = address.Zone > 0xfff ? 0xfff : address.Zone;
    if (domain) {
        char tag[sizeof domain->Tag];
        LowerCopy(tag, domain->Tag, sizeof tag);
        snprintf(zoneDir, sizeof zoneDir, "%s.%03x", tag, zone);
    } else if (address.Zone == Options.DefBinkleyZone && !(bits & ZoneExt)) {
        snprintf(zoneDir, sizeof zoneDir, "%s", BaseName);
    } else {
        snprintf(zoneDir, sizeof zoneDir, "%s.%03x", BaseName, zone);
    }
    char node[64];
    if (address.Point)
        snprintf(node, sizeof node, "%s/%04x%04x.pnt/%08x.%s", zoneDir, address.Net, address.Node,
                 unsigned(address.Point), ext);
    else
        snprintf(node, sizeof node, "%s/%04x%04x.%s", zoneDir, address.Net, address.Node, ext);
    std::string whole = std::string(ParentDir) + node;
    if (whole.size() >= TPath::PathSize) return false;
    return path.SetPath("", whole.c_str(), 1) != 0;
}

void TBinkleyFLO::BinkleyScan(TBinkleyScanFeedback* feedback) {
    if (!Usable || !feedback) return;
    std::string parent = ParentDir;
    std::vector<std::string> zoneDirs;
    ForEachEntry(parent, [&](const char* name, bool isDir) {
        if (isDir) zoneDirs.emplace_back(name);
    });
    for (const std::string& name : zoneDirs) {
        TFileAddress fa;
        if (!fa.SetDomain(name.c_str())) continue;
        const TBinkleyDomain* domain = Options.BinkleyDomains ? FindDomainByTag(Options, fa.Name) : nullptr;
        if (domain && !domain->PrimaryDomain) {
            if (!fa.Ext[0]) continue;
        } else if (szicmp(fa.Name, BaseName)) {
            continue;
        }
        uint16_t zone;
        int explicitZone = 0;
        if (!fa.Ext[0]) {
            if (!Options.DefBinkleyZone) {
                log.Printf(*log.errorLevel,
                           TLangTrans("'Default Binkley zone' not defined (Setup | Mail | Outbound queue)"));
                continue;
            }
            zone = Options.DefBinkleyZone;
        } else {
            long z = ParseHex(fa.Ext, 3);
            if (z < 0) continue;
            zone = uint16_t(z);
            explicitZone = zone == Options.DefBinkleyZone ? 1 : 0;
        }
        ScanZone(feedback, (parent + name + "/").c_str(), zone, explicitZone);
    }
}

void TBinkleyFLO::ScanZone(TBinkleyScanFeedback* feedback, const char* zoneDir, uint16_t zone,
                           int explicitZone) {
    std::string dir = zoneDir;
    std::vector<std::string> pointDirs;
    ForEachListed(dir, [&](const char* name, bool isDir, const std::string& path) {
        TFileAddress fa;
        if (!fa.SetFLO(name)) return;
        if (!isDir) {
            FoundPath = path;
            feedback->BinkleyScanFile(TAddress(zone, fa.Net, fa.Node, 0), fa.Ext, explicitZone);
        } else if (!strcmp(fa.Ext, "pnt")) {
            pointDirs.emplace_back(name);
        }
    });
    for (const std::string& name : pointDirs) {
        TFileAddress boss;
        boss.SetFLO(name.c_str());
        ForEachListed(dir + name + "/", [&](const char* entry, bool isDir, const std::string& path) {
            TFileAddress fa;
            if (isDir || !fa.SetFLO(entry) || fa.Net != 0) return;
            FoundPath = path;
            feedback->BinkleyScanFile(TAddress(zone, boss.Net, boss.Node, fa.Node), fa.Ext, explicitZone);
        });
    }
    FoundPath.clear();
}

pid_t TBinkleyFLO::ReadBusyPid(const char* flagPath) {
    int fd = -1;
    if (kazplat::DosOpen(flagPath, DosAccess::Read, DosShare::DenyNone, DosCreate::OpenExisting, fd))
        return 0;
    char buf[32];
    ssize_t n = kazplat::DosRead(fd, buf, sizeof buf - 1);
    kazplat::DosClose(fd);
    if (n <= 0) return 0;
    buf[n] = '\0';
    const char* p = buf;
    while (*p == ' ' || *p == '\t')
        ++p;
    long pid = 0;
    int digits = 0;
    for (; isdigit((unsigned char)*p) && digits < 10; ++p, ++digits)
        pid = pid * 10 + (*p - '0');
    if (!digits || pid <= 0 || pid > 0x3fffffff) return 0;
    return pid_t(pid);
}

bool TBinkleyFLO::IsBusyFileRemovable(const char* flagPath) const {
    pid_t pid = ReadBusyPid(flagPath);
    if (pid == getpid()) return true;
    return IsBusyFileStale(flagPath);
}

bool TBinkleyFLO::IsBusyFileStale(const char* flagPath) const {
    pid_t pid = ReadBusyPid(flagPath);
    if (pid == getpid()) return false;
    if (pid > 0 && !kazplat::IsTaskAlive(pid)) return true;
    // A holder that runs touches its flag every minute; one left alone that long has none.
    kazplat::DosStatus st;
    if (kazplat::DosStat(flagPath, st)) return false;
    return long(time(nullptr) - st.mtime) > Options.BusyFlagStaleAge;
}

namespace {

// Removes a flag whose holder is gone: under a lock on the flag file, and only while its name still
// leads to that file, so that of two programs taking over one flag only one ever removes it.
bool RemoveStaleFlag(const std::string& path, const std::function<bool()>& stale) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT; // gone meanwhile: free to claim
    bool removed = false;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        struct stat held, named;
        if (fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
            held.st_dev == named.st_dev && stale())
            removed = unlink(path.c_str()) == 0;
    }
    close(fd);
    return removed;
}

// Removes the temporaries "<flag>.XXXXXX" that claimers killed before linking them left beside the
// flag: those whose writer ended, or that hold no pid after a minute.
// The nodes whose busy flag this process could not take and has said so.
class TBusyReported {
public:
    // Notes a node as busy (true when that is news) or as taken again.
    bool Note(const std::string& node, bool busy) {
        std::lock_guard<std::mutex> g(mutex);
        return busy ? nodes.insert(node).second : nodes.erase(node) > 0;
    }

private:
    std::mutex mutex;
    std::set<std::string> nodes;
};

TBusyReported& BusyReported() {
    static TBusyReported reported;
    return reported;
}

void RemoveLeftTemporaries(const std::string& flag) {
    const size_t slash = flag.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : flag.substr(0, slash);
    const std::string prefix = flag.substr(slash == std::string::npos ? 0 : slash + 1) + ".";
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string path = dir + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) continue;
        const pid_t pid = TBinkleyFLO::ReadBusyPid(path.c_str());
        if (pid == getpid()) continue;
        if (pid > 0 ? !kazplat::IsTaskAlive(pid) : time(nullptr) - st.st_mtime > 60) unlink(path.c_str());
    }
    closedir(d);
}

} // namespace

int TBinkleyFLO::ClaimBusyFile(const char* flagPath) {
    if (!CreateDirsFor(flagPath)) return -1;
    std::string path;
    if (kazplat::DosResolve(flagPath, path)) return -1;
    // The flag is made whole under another name and linked to its own, which fails when it exists:
    // a flag always names its holder, even when the holder is killed while making it.
    std::string temp = path + ".XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    char text[24];
    int n = snprintf(text, sizeof text, "%d\n", int(getpid()));
    bool ok = kazplat::DosWrite(fd, text, size_t(n)) == n;
    close(fd);
    int result = -1;
    for (int attempt = 0; ok && attempt < 3; ++attempt) {
        if (link(temp.c_str(), path.c_str()) == 0) {
            result = 1;
            break;
        }
        if (errno != EEXIST) break;
        result = 0;
        // Held by a program that ended (or left alone too long): taken over.
        if (!RemoveStaleFlag(path, [&] { return IsBusyFileStale(path.c_str()); })) break;
        result = -1;
    }
    unlink(temp.c_str());
    if (result == 1) RemoveLeftTemporaries(path);
    return result;
}

int TBinkleyFLO::TouchBusyFile(const char* flagPath) {
    if (ReadBusyPid(flagPath) != getpid()) return 0;
    std::string path;
    return !kazplat::DosResolve(flagPath, path) && utimes(path.c_str(), nullptr) == 0;
}

void TBinkleyFLO::ClearBusyFlags() {
    if (!Usable) return;
    log.Printf(TLangTrans("Cleaning Binkley *.bsy files"));
    BinkleyScan(this);
}

void TBinkleyFLO::BinkleyScanFile(const TAddress& address, const char* ext, int explicitZone) {
    if (szicmp(ext, "bsy")) return;
    TPath path;
    // A flag in a folder that the address does not lead back to is not ours to judge.
    if (!GetControlFilePath(path, address, explicitZone ? ZoneExt : 0UL) || !path.Exist()) return;
    TAddressString text{TAddressX(address)};
    if (!IsBusyFileRemovable(path.GetPath())) {
        log.Printf(TLangTrans("Kept *.bsy file of a running program: %s, %s"), text.GetString(),
                   path.GetPath());
        return;
    }
    if (path.Remove()) log.Printf(TLangTrans("Removed *.bsy file: %s, %s"), text.GetString(), path.GetPath());
}

bool TBinkleyFLO::WriteFLO(const TAddress& address, const char* file, unsigned long bits) {
    if (!Usable) return false;
    TPath flo;
    if (!GetControlFilePath(flo, address, bits)) {
        if (GetControlFileExt(bits)) {
            TAddressString text{TAddressX(address)};
            log.Printf(*log.errorLevel, TLangTrans("FLO file name of %s longer than %u bytes: %s"),
                       text.GetString(), kPathFieldSize - 1, ParentDir);
        }
        return false;
    }
    // A line end inside the name would smuggle further entries (even "delete after sending") in.
    if (!file || !*file || strpbrk(file, "\r\n")) {
        log.Printf(*log.errorLevel, TLangTrans("Bad file name for FLO file: %s"), ShowControls(file).c_str());
        return false;
    }
    // Other mailers read the list as Linux paths, from their own working folder: only a full path
    // names the file, and a relative one that starts with "^", "#" or "~" would be read as a mark.
    std::string entry;
    if ((kazplat::DosResolve(file, entry) && kazplat::DosToLinux(file, entry)) || entry[0] != '/') {
        log.Printf(*log.errorLevel, TLangTrans("Bad file name for FLO file: %s"), ShowControls(file).c_str());
        return false;
    }
    // A mailer sends (and may delete or cut) what the entry names: only a plain file, by a path that
    // cannot climb out of the folder it seems to name.
    if (!IsPlainFilePath(entry)) {
        log.Printf(*log.errorLevel, TLangTrans("Bad file name for FLO file: %s"), ShowControls(file).c_str());
        return false;
    }
    if (!flo.CreatePath()) {
        log.Printf(*log.errorLevel, TLangTrans("Cannot create FLO file directory: %s"), flo.GetPath());
        return false;
    }
    // A mailer that finishes the list deletes it; hold the node's flag so that it cannot meanwhile.
    TPath flag;
    bool claimed = false;
    if (GetControlFilePath(flag, address, bits & ZoneExt) && ReadBusyPid(flag.GetPath()) != getpid()) {
        int r = ClaimBusyFile(flag.GetPath());
        if (r <= 0) {
            TAddressString text{TAddressX(address)};
            log.Printf(*log.errorLevel, TLangTrans("Node busy, cannot write FLO file: %s (%s)"),
                       text.GetString(), flo.GetPath());
            return false;
        }
        claimed = true;
    }
    std::string line;
    if (bits & DeleteAfter)
        line = "^";
    else if (bits & TruncateAfter)
        line = "#";
    line += entry;
    line += '\n';
    int fd = -1;
    bool ok = !kazplat::DosOpen(flo.GetPath(), DosAccess::ReadWrite, DosShare::DenyNone,
                                DosCreate::OpenOrCreate, fd);
    if (ok) {
        ok = kazplat::DosSeek(fd, 0, SEEK_END) >= 0 &&
             kazplat::DosWrite(fd, line.data(), line.size()) == ssize_t(line.size());
        kazplat::DosClose(fd);
    }
    if (claimed) kazplat::DosRemove(flag.GetPath());
    if (!ok) {
        log.Printf(*log.errorLevel, TLangTrans("Cannot open nor create FLO file: %s"), flo.GetPath());
        return false;
    }
    return true;
}

// ---- TBinkleyFlag

TBinkleyFlag::TBinkleyFlag(TBinkleyFLO& outbound, TLogWrite& log)
    : TLogOwner(log), Outbound(outbound), Flags(20, 20), Touch(*this, float(TouchSeconds)) {}

TBinkleyFlag::~TBinkleyFlag() {
    ClearAllFlags();
}

void TBinkleyFlag::TouchFlags() {
    if (!Outbound.IsUsable()) return;
    for (int i = 0; i < Flags.GetItemsInContainer(); ++i) {
        TPath flag;
        if (Outbound.GetControlFilePath(flag, Flags.GetItem(i), 0)) Outbound.TouchBusyFile(flag.GetPath());
    }
}

void TBinkleyFlag::TimerNotification() {
    TouchFlags();
}

bool TBinkleyFlag::TestAndSetFlag(const TAddress& address) {
    if (!Outbound.IsUsable()) return true;
    TAddressX a(address);
    if (Flags.Find(a) != 0x7FFF) return true;
    TPath flag;
    int r = -1;
    if (Outbound.GetControlFilePath(flag, address, 0)) r = Outbound.ClaimBusyFile(flag.GetPath());
    TAddressString text{a};
    if (r <= 0) {
        // Said once for a node until its flag is next taken: every bundle waiting for a busy node
        // at every toss would repeat it.
        if (BusyReported().Note(text.GetString(), true))
            log.Printf(*log.errorLevel, TLangTrans("Cannot create 'busy' file: %s (%s)"), text.GetString(),
                       flag.GetPath());
        return false;
    }
    BusyReported().Note(text.GetString(), false);
    Flags.Add(a);
    Touch.periodicEnabled = 1;
    return true;
}

void TBinkleyFlag::ClearAllFlags() {
    if (Outbound.IsUsable()) {
        for (int i = 0; i < Flags.GetItemsInContainer(); ++i) {
            TPath flag;
            if (!Outbound.GetControlFilePath(flag, Flags.GetItem(i), 0)) continue;
            // Only our own: a flag that another program has since taken over stays.
            if (TBinkleyFLO::ReadBusyPid(flag.GetPath()) == getpid()) flag.Remove();
        }
    }
    Flags.Flush();
    Touch.periodicEnabled = 0;
}
