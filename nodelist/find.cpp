// Nodelist lookup over the compiled index, the nodelist line splitter and the phone translation.
#include "nodelist/find.h"

#include "nodelist/index.h"
#include "nodelist/paths.h"
#include "platform/codepage.h"
#include "platform/dosfile.h"
#include "prof/nodelist.h"
#include "util/endian.h"
#include "util/langtrans.h"
#include "util/strings.h"
#include "util/stringtable.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>

using namespace nlindex;

// ---- TNodelistData

TNodelistData::TNodelistData(TNodelistFind& f) : Finder(f) {}

uint16_t TNodelistData::Zone(unsigned i) const {
    return GetLe16(ZoneTable + i * ZoneRecordSize);
}
uint16_t TNodelistData::Net(unsigned i) const {
    return GetLe16(NetTable + i * NetRecordSize);
}
uint16_t TNodelistData::Node(unsigned i) const {
    return GetLe16(NodeTable + i * NodeRecordSize);
}
uint8_t TNodelistData::NodeKeyword(unsigned i) const {
    return NodeTable[i * NodeRecordSize + 2];
}
uint8_t TNodelistData::NetKeyword(unsigned i) const {
    return NetTable[i * NetRecordSize + 2];
}
uint16_t TNodelistData::Boss(unsigned i) const {
    return GetLe16(BossTable + i * BossRecordSize);
}
uint16_t TNodelistData::Point(unsigned i) const {
    return GetLe16(PointTable + i * PointRecordSize);
}

// ---- TImpNodelistFind

class TImpNodelistFind : public TTimerCallback {
public:
    explicit TImpNodelistFind(TNodelistFind& owner) : owner(owner), log(owner.GetLog()), timer(*this, 1.0f) {}
    ~TImpNodelistFind() override { CloseIndex(); }

    void TimerNotifyTimeout(TTimerClient*) override {
        if (owner.open) {
            owner.DeinitNodelist();
            closedByIdle = 1;
        }
    }

    int OpenIndex();
    void CloseIndex();
    void Arm() { timer.SetTimeoutMilli(idleMs); }

    bool SelectZone(uint16_t zone);
    bool SelectNet(uint16_t net);
    bool SelectBoss(uint16_t node);
    int SearchAddress(const TAddress& a, uint32_t& locator);
    int OpenNodelistFile(unsigned file);
    int ReadLine(uint32_t locator, char* buf, unsigned size);

    TNodelistFind& owner;
    TLogWrite& log;
    int16_t closedByIdle = 0;
    bool notSetUpSaid = false; // a system with no nodelist folder yet hears it once, not at every try
    uint32_t idleMs = TNodelistFind::IdleMs;
    TTimerClient timer;

    std::string indexPath;
    int indexFd = -1;
    uint32_t indexSize = 0;
    unsigned char header[HeaderSize] = {};
    uint16_t files = 0, zones = 0, maxNets = 0, maxNodes = 0, maxBosses = 0, maxPoints = 0;
    std::vector<unsigned char> fileTable;
    std::vector<std::string> filePaths; // emptied for a file that would not open
    // The nodelist files held open, the one used last first; a nodelist and its pointlist
    // alternate in lookups, and reopening a file costs more than the lookup itself.
    struct OpenList {
        int index;
        int fd;
        int64_t size;
    };
    static constexpr unsigned MaxOpenLists = 4;
    std::vector<OpenList> openLists;
    int nodelistFd = -1;
    int nodelistIndex = -1;
    int64_t nodelistSize = 0;
    void CloseLists() {
        for (const OpenList& o : openLists)
            kazplat::DosClose(o.fd);
        openLists.clear();
        nodelistFd = -1;
        nodelistIndex = -1;
    }
    std::vector<unsigned char> zoneTable, netBuf, nodeBuf, bossBuf, pointBuf;
    int currentZone = -1; // record index, -1 none
    uint16_t nets = 0;
    int currentNet = -1;
    uint16_t nodes = 0, bosses = 0;
    int currentNode = -1;
    int currentBoss = -1;
    uint16_t points = 0;
    int currentPoint = -1;

private:
    // Reads exactly n bytes at offset, never past the index's real end.
    bool ReadAt(uint32_t offset, void* buf, size_t n);
    bool Invalid(const char* why);
};

bool TImpNodelistFind::ReadAt(uint32_t offset, void* buf, size_t n) {
    if (indexFd < 0 || offset > indexSize || n > indexSize - offset) return false;
    size_t got = 0;
    while (got < n) {
        ssize_t r = pread(indexFd, static_cast<char*>(buf) + got, n - got, off_t(offset + got));
        if (r <= 0) return false;
        got += size_t(r);
    }
    return true;
}

bool TImpNodelistFind::Invalid(const char* why) {
    TLangTrans text("Invalid nodelist index");
    log.Printf(0, "%s: %s (%s)", text.GetString(), indexPath.c_str(), why);
    CloseIndex();
    return false;
}

int TImpNodelistFind::OpenIndex() {
    CloseIndex();
    TNodelistPathOptions o{};
    owner.nodelistProfile.GetData(o);
    if (!o.Files[0]) {
        // No nodelist folder yet: nothing went wrong, the sysop has a step to take.
        if (!notSetUpSaid)
            log.Printf(
                *log.normalLevel, "%s",
                TLangTrans("No nodelist is set up yet: choose its folder and files in Setup | Nodelist")
                    .GetString());
        notSetUpSaid = true;
        return 0;
    }
    indexPath = JoinNodelistPath(o.Files, o.IndexName);
    int fd = -1;
    int err = indexPath.empty()
                  ? ENAMETOOLONG
                  : kazplat::DosOpen(indexPath.c_str(), kazplat::DosAccess::Read,
                                     kazplat::DosShare::DenyWrite, kazplat::DosCreate::OpenExisting, fd);
    if (err) {
        TLangTrans text("Can't open nodelist index");
        if (indexPath.empty())
            log.Printf(0, "%s: %s%s (longer than %zu characters)", text.GetString(), o.Files, o.IndexName,
                       kNodelistMaxPath);
        else
            log.Printf(0, "%s: %s", text.GetString(), indexPath.c_str());
        return 0;
    }
    indexFd = fd;
    kazplat::DosStatus st;
    if (kazplat::DosFstat(fd, st) || st.size < 0 || st.size > int64_t(UINT32_MAX)) return Invalid("size");
    indexSize = uint32_t(st.size);
    if (!ReadAt(0, header, HeaderSize)) return Invalid("header");
    if (GetLe32(header + HdrSize) != HeaderSize || GetLe32(header + HdrMajor) != MajorVersion ||
        GetLe32(header + HdrCrc) != HeaderCrc(header))
        return Invalid("header");
    // The header's promises, held against the file as it is.
    if (GetLe32(header + HdrIndexSize) != indexSize) return Invalid("size");
    files = GetLe16(header + HdrFiles);
    zones = GetLe16(header + HdrZones);
    maxNets = GetLe16(header + HdrMaxNets);
    maxNodes = GetLe16(header + HdrMaxNodes);
    maxBosses = GetLe16(header + HdrMaxBosses);
    maxPoints = GetLe16(header + HdrMaxPoints);
    if (uint64_t(maxNets) * NetRecordSize > indexSize || uint64_t(maxNodes) * NodeRecordSize > indexSize ||
        uint64_t(maxBosses) * BossRecordSize > indexSize || uint64_t(maxPoints) * PointRecordSize > indexSize)
        return Invalid("maxima");
    fileTable.resize(size_t(files) * FileRecordSize);
    if (!ReadAt(GetLe32(header + HdrFileTable), fileTable.data(), fileTable.size()))
        return Invalid("file table");
    filePaths.clear();
    for (unsigned i = 0; i < files; ++i) {
        const char* p = reinterpret_cast<const char*>(fileTable.data() + i * FileRecordSize);
        filePaths.emplace_back(p, strnlen(p, FilePathSize - 1));
    }
    nodelistIndex = -1;
    zoneTable.resize(size_t(zones) * ZoneRecordSize);
    netBuf.resize(size_t(maxNets) * NetRecordSize);
    nodeBuf.resize(size_t(maxNodes) * NodeRecordSize);
    bossBuf.resize(size_t(maxBosses) * BossRecordSize);
    pointBuf.resize(size_t(maxPoints) * PointRecordSize);
    currentZone = -1;
    if (!ReadAt(GetLe32(header + HdrZoneTable), zoneTable.data(), zoneTable.size()))
        return Invalid("zone table");
    return 1;
}

void TImpNodelistFind::CloseIndex() {
    if (indexFd >= 0) kazplat::DosClose(indexFd);
    indexFd = -1;
    CloseLists();
    fileTable.clear();
    filePaths.clear();
    zoneTable.clear();
    netBuf.clear();
    nodeBuf.clear();
    bossBuf.clear();
    pointBuf.clear();
    files = zones = maxNets = maxNodes = maxBosses = maxPoints = 0;
    currentZone = currentNet = currentNode = currentBoss = currentPoint = -1;
    nets = nodes = bosses = points = 0;
}

bool TImpNodelistFind::SelectZone(uint16_t zone) {
    if (currentZone >= 0 && GetLe16(zoneTable.data() + currentZone * ZoneRecordSize) == zone) return true;
    for (unsigned i = 0; i < zones; ++i) {
        const unsigned char* z = zoneTable.data() + i * ZoneRecordSize;
        if (GetLe16(z) != zone) continue;
        uint16_t n = GetLe16(z + 6);
        currentZone = -1;
        currentNet = -1;
        nets = 0;
        if (n > maxNets || !ReadAt(GetLe32(z + 2), netBuf.data(), size_t(n) * NetRecordSize)) return false;
        currentZone = int(i);
        nets = n;
        return true;
    }
    return false;
}

bool TImpNodelistFind::SelectNet(uint16_t net) {
    if (currentNet >= 0 && GetLe16(netBuf.data() + currentNet * NetRecordSize) == net) return true;
    for (unsigned i = 0; i < nets; ++i) {
        const unsigned char* n = netBuf.data() + i * NetRecordSize;
        if (GetLe16(n) != net) continue;
        uint16_t nn = GetLe16(n + 7), nb = GetLe16(n + 9);
        uint32_t at = GetLe32(n + 3);
        currentNet = currentNode = currentBoss = -1;
        nodes = bosses = 0;
        if (nn > maxNodes || nb > maxBosses || !ReadAt(at, nodeBuf.data(), size_t(nn) * NodeRecordSize))
            return false;
        // The boss table follows the node table directly.
        uint64_t bossAt = uint64_t(at) + uint64_t(nn) * NodeRecordSize;
        if (bossAt > UINT32_MAX || !ReadAt(uint32_t(bossAt), bossBuf.data(), size_t(nb) * BossRecordSize))
            return false;
        currentNet = int(i);
        nodes = nn;
        bosses = nb;
        return true;
    }
    return false;
}

bool TImpNodelistFind::SelectBoss(uint16_t node) {
    if (currentBoss >= 0 && GetLe16(bossBuf.data() + currentBoss * BossRecordSize) == node) return true;
    for (unsigned i = 0; i < bosses; ++i) {
        const unsigned char* b = bossBuf.data() + i * BossRecordSize;
        if (GetLe16(b) != node) continue;
        uint16_t n = GetLe16(b + 6);
        currentBoss = currentPoint = -1;
        points = 0;
        if (n > maxPoints || !ReadAt(GetLe32(b + 2), pointBuf.data(), size_t(n) * PointRecordSize))
            return false;
        currentBoss = int(i);
        points = n;
        return true;
    }
    return false;
}

int TImpNodelistFind::SearchAddress(const TAddress& a, uint32_t& locator) {
    if (!SelectZone(a.Zone) || !SelectNet(a.Net)) return 0;
    if (a.Point) {
        if (!SelectBoss(a.Node)) return 0;
        if (currentPoint < 0 || GetLe16(pointBuf.data() + currentPoint * PointRecordSize) != a.Point) {
            currentPoint = -1;
            for (unsigned i = 0; i < points; ++i)
                if (GetLe16(pointBuf.data() + i * PointRecordSize) == a.Point) {
                    currentPoint = int(i);
                    break;
                }
            if (currentPoint < 0) return 0;
        }
        locator = GetLe32(pointBuf.data() + currentPoint * PointRecordSize + 2);
        return 1;
    }
    if (currentNode < 0 || GetLe16(nodeBuf.data() + currentNode * NodeRecordSize) != a.Node) {
        currentNode = -1;
        for (unsigned i = 0; i < nodes; ++i)
            if (GetLe16(nodeBuf.data() + i * NodeRecordSize) == a.Node) {
                currentNode = int(i);
                break;
            }
        if (currentNode < 0) return 0;
    }
    locator = GetLe32(nodeBuf.data() + currentNode * NodeRecordSize + 3);
    return 1;
}

int TImpNodelistFind::OpenNodelistFile(unsigned file) {
    if (int(file) == nodelistIndex && nodelistFd >= 0) return 1;
    for (size_t i = 0; i < openLists.size(); ++i)
        if (openLists[i].index == int(file)) {
            OpenList o = openLists[i];
            openLists.erase(openLists.begin() + long(i));
            openLists.insert(openLists.begin(), o);
            nodelistFd = o.fd;
            nodelistIndex = o.index;
            nodelistSize = o.size;
            return 1;
        }
    if (file >= files || filePaths[file].empty()) return 0;
    if (openLists.size() >= MaxOpenLists) {
        kazplat::DosClose(openLists.back().fd);
        openLists.pop_back();
    }
    nodelistFd = -1;
    nodelistIndex = -1;
    int fd = -1;
    kazplat::DosStatus st;
    if (kazplat::DosOpen(filePaths[file].c_str(), kazplat::DosAccess::Read, kazplat::DosShare::DenyNone,
                         kazplat::DosCreate::OpenExisting, fd) ||
        kazplat::DosFstat(fd, st)) {
        if (fd >= 0) kazplat::DosClose(fd);
        TLangTrans text("Cannot open nodelist file");
        log.Printf(0, "%s: %s", text.GetString(), filePaths[file].c_str());
        filePaths[file].clear();
        return 0;
    }
    nodelistFd = fd;
    nodelistIndex = int(file);
    nodelistSize = st.size;
    openLists.insert(openLists.begin(), OpenList{int(file), fd, st.size});
    return 1;
}

int TImpNodelistFind::ReadLine(uint32_t locator, char* buf, unsigned size) {
    if (!OpenNodelistFile(LocatorFile(locator))) return 0;
    uint32_t offset = LocatorOffset(locator);
    if (int64_t(offset) >= nodelistSize) return 0;
    unsigned want = size - 1;
    unsigned got = 0;
    while (got < want) {
        ssize_t r = pread(nodelistFd, buf + got, want - got, off_t(offset) + got);
        if (r <= 0) break;
        // Stop at the line end as soon as it has arrived.
        unsigned from = got;
        got += unsigned(r);
        bool ended = false;
        for (unsigned i = from; i < got; ++i)
            if (buf[i] == '\r' || buf[i] == '\n' || buf[i] == 0x1A) {
                got = i;
                ended = true;
                break;
            }
        if (ended) break;
    }
    buf[got] = 0;
    return 1;
}

// ---- TNodelistFind

TNodelistFind::TNodelistFind(TLogWrite& l, TNodeProfile& nodes, TNodelistProfile& nodelist, unsigned lineSize)
    : TLogOwner(l), nodeProfile(nodes), nodelistProfile(nodelist) {
    if (lineSize < 2) lineSize = 2;
    if (lineSize > 0xFFFF) lineSize = 0xFFFF;
    LineBuffer = new char[lineSize];
    LineBuffer[0] = 0;
    LineBufferSize = uint16_t(lineSize);
    imp = new TImpNodelistFind(*this);
    DeinitNodelist();
}

TNodelistFind::~TNodelistFind() {
    DeinitNodelist();
    delete imp;
    delete[] LineBuffer;
}

int TNodelistFind::InitNodelist() {
    DeinitNodelist();
    if (!imp->OpenIndex()) return 0;
    open = 1;
    imp->Arm();
    return 1;
}

int TNodelistFind::DeinitNodelist() {
    imp->closedByIdle = 0;
    imp->timer.DisableTimeout();
    if (open) {
        imp->CloseIndex();
        open = 0;
    }
    return 1;
}

int TNodelistFind::EnsureOpen() {
    if (!open) {
        if (!imp->closedByIdle) return 0;
        imp->closedByIdle = 0;
        if (!InitNodelist()) return 0;
    }
    imp->Arm();
    return 1;
}

int TNodelistFind::Check(const TAddress& a) {
    if (!EnsureOpen()) return 0;
    uint32_t locator;
    return imp->SearchAddress(a, locator);
}

int TNodelistFind::GetZones(TNodelistData& d) {
    if (!EnsureOpen()) return 0;
    d.Nets = d.Nodes = d.Bosses = d.Points = 0;
    d.NetTable = d.NodeTable = d.BossTable = d.PointTable = nullptr;
    d.Zones = imp->zones;
    d.ZoneTable = imp->zoneTable.data();
    return 1;
}

int TNodelistFind::GetNets(TNodelistData& d, const TAddress& a) {
    if (!GetZones(d) || !imp->SelectZone(a.Zone)) return 0;
    d.Nets = imp->nets;
    d.NetTable = imp->netBuf.data();
    return 1;
}

int TNodelistFind::GetNodes(TNodelistData& d, const TAddress& a) {
    if (!GetNets(d, a) || !imp->SelectNet(a.Net)) return 0;
    d.Nodes = imp->nodes;
    d.NodeTable = imp->nodeBuf.data();
    d.Bosses = imp->bosses;
    d.BossTable = imp->bossBuf.data();
    return 1;
}

int TNodelistFind::GetBosses(TNodelistData& d, const TAddress& a) {
    return GetNodes(d, a) && d.Bosses > 0;
}

int TNodelistFind::GetPoints(TNodelistData& d, const TAddress& a) {
    if (!GetBosses(d, a) || !imp->SelectBoss(a.Node)) return 0;
    d.Points = imp->points;
    d.PointTable = imp->pointBuf.data();
    return 1;
}

int TNodelistFind::GetLine(const TAddress& a, char* buf, unsigned size) {
    if (!buf || size == 0) return 0;
    buf[0] = 0;
    uint32_t locator;
    if (!EnsureOpen() || !imp->SearchAddress(a, locator)) return 0;
    if (!imp->ReadLine(locator, buf, size)) {
        buf[0] = 0;
        return 0;
    }
    return 1;
}

int TNodelistFind::GetPhone(const TAddress& a, char* buf, unsigned size) {
    if (!buf || size == 0) return 0;
    if (!GetLine(a, LineBuffer, LineBufferSize)) {
        buf[0] = 0;
        return 0;
    }
    TNodelistLine line;
    line.ParseLine(LineBuffer, 1, 1);
    // buf may be the line buffer itself.
    std::string phone = line.Phone;
    szcopy(buf, phone.c_str(), size);
    return 1;
}

void TNodelistFind::TranslatePhone(const char* phone, char* buf, unsigned size) {
    ::TranslatePhone(nodelistProfile, phone, buf, size);
}

void TranslatePhone(TNodelistProfile& profile, const char* phone, char* buf, unsigned size) {
    if (!buf || size == 0) return;
    if (!phone) {
        buf[0] = 0;
        return;
    }
    const std::string number = phone; // buf may hold the number itself
    phone = number.c_str();
    buf[0] = 0;
    TStringList keys(1000, 1000);
    profile.GetTagList(TNodelistProfile::PhoneTranslation(), keys);
    int best = -1;
    for (unsigned i = 0;; ++i) {
        const char* key = keys.GetString(i);
        if (!key) break;
        TPhoneTranslationOptions t{};
        profile.GetData(t, key);
        int len = int(strlen(t.Tag));
        if (len > best && strncmp(phone, t.Tag, size_t(len)) == 0) {
            szcopy(buf, t.Value, size);
            szcat(buf, phone + len, size);
            best = len;
        }
    }
}

// ---- TNodelistLine

int TNodelistLine::NextComma(char*& cursor, char*& field) {
    char* c = strchr(cursor, ',');
    if (!c) return 0;
    *c = 0;
    field = cursor;
    cursor = c + 1;
    return 1;
}

int TNodelistLine::ParseLine(char* line, int cut, int blank) {
    OemToAnsi(line, line);
    for (char* p = line; *p; ++p)
        if (*p == '_') *p = ' ';
    char* cursor = line;
    char** fields[] = {&Keyword, &Number, &Name, &Place, &Sysop, &Phone};
    for (char** f : fields)
        if (!NextComma(cursor, *f)) {
            // The start of the text becomes "?"; an empty text cannot hold it, so a shared one stands in.
            static char question[2];
            char* q = question;
            if (line[0]) {
                line[1] = 0; // within the original text, which had at least one character
                q = line;
            }
            q[0] = '?';
            q[1] = 0;
            Keyword = Number = Name = Place = Sysop = Phone = Speed = Flags = UserFlags = q;
            return 0;
        }
    // Flags are optional in the nodelist format: a line that ends after the speed has none.
    if (NextComma(cursor, Speed)) {
        Flags = cursor;
    } else {
        Speed = cursor;
        Flags = cursor + strlen(cursor);
    }
    FindUserFlags(cut, blank);
    return 1;
}

void TNodelistLine::FindUserFlags(int cut, int blank) {
    UserFlags = Flags + strlen(Flags);
    char* found = strstr(Flags, ",U");
    if (!found) return;
    if (blank)
        for (char* u = found; (u = strstr(u, ",U")) != nullptr; u += 2)
            u[1] = ' ';
    UserFlags = found + 2;
    if (*UserFlags == ',') ++UserFlags;
    if (cut) *found = 0;
}
