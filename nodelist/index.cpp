// The nodelist index builder: the slice store, the address tree and the one-pass index writer.
#include "nodelist/index.h"

#include "platform/dosfile.h"
#include "util/checksum.h"
#include "util/datetime.h"
#include "util/endian.h"
#include "util/langtrans.h"
#include "util/strings.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace nlindex {

uint8_t KeywordCode(const char* k) {
    if (!*k) return KwNone;
    static const struct {
        const char* word;
        uint8_t code;
    } kWords[] = {{"ZONE", KwZone}, {"REGION", KwRegion}, {"HOST", KwHost}, {"HUB", KwHub},
                  {"PVT", KwPvt},   {"HOLD", KwHold},     {"DOWN", KwDown}};
    for (const auto& w : kWords)
        if (strcmp(k, w.word) == 0) return w.code;
    return KwOther;
}

bool MakeLocator(unsigned file, uint32_t offset, uint32_t& locator) {
    if (file >= MaxFiles || offset >= MaxFileSize) return false;
    locator = uint32_t(file) | ((offset >> 16) & 0xFF) << 8 | (offset & 0xFFFF) << 16;
    return true;
}

uint32_t HeaderCrc(const unsigned char* header) {
    TCrc32C crc;
    crc.Update(header, HdrCrc);
    return crc.GetCrc();
}

} // namespace nlindex

using namespace nlindex;

// ---- AMemSliceArray

AMemSliceArray::AMemSliceArray(uint16_t size) : recordSize(size) {
    unsigned n = size ? 100u / size : 2;
    perSlice = uint16_t(n < 2 ? 2 : n);
}

AMemSliceArray::~AMemSliceArray() {
    Clear();
}

void* AMemSliceArray::Add(const void* record) {
    if (count == 0xFFFF) return nullptr;
    if (!last || last->used >= last->capacity) {
        Slice* s = new (std::nothrow) Slice;
        if (!s) return nullptr;
        s->records = new (std::nothrow) unsigned char[size_t(perSlice) * recordSize];
        if (!s->records) {
            delete s;
            return nullptr;
        }
        s->capacity = perSlice;
        if (last)
            last->next = s;
        else
            first = s;
        last = s;
        nextFree = s->records;
    }
    memcpy(nextFree, record, recordSize);
    if (recordSize >= 2) {
        const uint16_t word = uint16_t(nextFree[0] | nextFree[1] << 8);
        if (count == 0 || word > highestWord) highestWord = word;
    }
    void* stored = nextFree;
    nextFree += recordSize;
    ++last->used;
    ++count;
    return stored;
}

void* AMemSliceArray::Find(const void* key, Compare compare) const {
    for (const Slice* s = first; s; s = s->next)
        for (unsigned i = 0; i < s->used; ++i) {
            unsigned char* r = s->records + size_t(i) * recordSize;
            if (compare(r, key) == 0) return r;
        }
    return nullptr;
}

void AMemSliceArray::Clear() {
    for (Slice* s = first; s;) {
        Slice* next = s->next;
        delete[] s->records;
        delete s;
        s = next;
    }
    first = last = nullptr;
    nextFree = nullptr;
    count = 0;
    highestWord = 0;
}

void* AMemSliceArray::FindWord(uint16_t number) const {
    if (count == 0 || number > highestWord) return nullptr;
    return Find(&number, CompareFirstWord);
}

uint32_t AMemSliceArray::GetMemory() const {
    uint32_t sum = 0;
    for (const Slice* s = first; s; s = s->next)
        sum += uint32_t(s->capacity) * recordSize;
    return sum;
}

int AMemSliceArray::CompareFirstWord(const void* record, const void* key) {
    uint16_t a, b;
    memcpy(&a, record, 2);
    memcpy(&b, key, 2);
    return a > b ? 1 : a == b ? 0 : -1;
}

// ---- ANl2Indexer

namespace {

template <class R> R* FindNumber(const AMemSliceArray& store, uint16_t number) {
    return static_cast<R*>(store.FindWord(number));
}

template <class R, class F> void ForEach(const AMemSliceArray& store, F f) {
    for (const AMemSliceArray::Slice* s = store.FirstSlice(); s; s = AMemSliceArray::NextSlice(s))
        for (unsigned i = 0; i < s->used; ++i)
            f(*reinterpret_cast<R*>(s->records + size_t(i) * store.GetRecordSize()));
}

void Le16(std::vector<unsigned char>& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void Le32(std::vector<unsigned char>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

} // namespace

ANl2Indexer::ANl2Indexer(TLogWrite& l) : XLogOwner(l), out(l) {}

ANl2Indexer::~ANl2Indexer() {
    Close();
    FlushLines();
    files.Clear();
    zones.Clear();
}

void ANl2Indexer::Open() {
    if (open) Close();
    open = 1;
    refusal.clear();
    previous = TAddress();
    currentZone = nullptr;
    currentNet = nullptr;
    currentBoss = nullptr;
}

void ANl2Indexer::Close() {
    FlushLines();
    if (!open) return;
    open = 0;
    FreeTree();
}

void ANl2Indexer::FreeTree() {
    ForEach<Zone>(zones, [](Zone& z) {
        ForEach<Net>(*z.netStore, [](Net& n) {
            ForEach<Boss>(*n.bossStore, [](Boss& b) { delete b.pointStore; });
            delete n.nodeStore;
            delete n.bossStore;
        });
        delete z.netStore;
    });
    zones.Clear();
    currentZone = nullptr;
    currentNet = nullptr;
    currentBoss = nullptr;
}

std::string nlindex::NoteReason(std::string& first, const char* format, va_list args) {
    char text[TLogWrite::LineSize];
    vsnprintf(text, sizeof text, format, args);
    if (first.empty()) first = text;
    return text;
}

void ANl2Indexer::Refuse(const char* format, ...) {
    va_list args;
    va_start(args, format);
    log.Printf(0, "%s", NoteReason(refusal, format, args).c_str());
    va_end(args);
}

int ANl2Indexer::AddNl2File(const char* path) {
    FlushLines();
    unsigned char record[FileRecordSize] = {};
    if (strlen(path) >= FilePathSize) {
        Refuse("Nodelist file path longer than %u characters: %s", FilePathSize - 1, path);
        return -1;
    }
    if (files.GetCount() >= MaxFiles) {
        Refuse("More than %u nodelist files: %s not added", MaxFiles, path);
        return -1;
    }
    szcopy(reinterpret_cast<char*>(record), path, FilePathSize);
    kazplat::DosStatus st;
    if (kazplat::DosStat(path, st) || st.isDirectory) {
        TLangTrans text("Cannot open nodelist file");
        Refuse("%s: %s", text.GetString(), path);
        return -1;
    }
    if (st.size >= int64_t(MaxFileSize)) {
        Refuse("Nodelist file larger than %lu bytes: %s not added", (unsigned long)MaxFileSize - 1, path);
        return -1;
    }
    PutLe32(record + FilePathSize, uint32_t(st.size));
    PutLe32(record + FilePathSize + 4, uint32_t(XTimeZoneInfo::UtcToLocal(time_t(st.mtime))));
    int index = files.GetCount();
    if (!files.Add(record)) return -1;
    log.Printf(1, "AddNl2File: %s: %s", path, reinterpret_cast<const char*>(record));
    return index;
}

bool ANl2Indexer::Room(const AMemSliceArray& store, const char* what) {
    if (store.GetCount() < 0xFFFF) return true;
    FlushLines();
    Refuse("Nodelist index: more than 65534 %s, %s not added", what,
           TAddressString(TAddressX(previous)).GetString());
    return false;
}

void ANl2Indexer::AddEntry(const TAddress& a, const uint32_t* locator, uint8_t keyword) {
    if (!open) {
        log.Printf("Nl2Indexer::AddEntry !!");
        return;
    }
    if (!currentZone || a.Zone != previous.Zone) {
        Zone* z = FindNumber<Zone>(zones, a.Zone);
        if (!z) {
            if (!Room(zones, "zones")) return;
            Zone rec{a.Zone, 0, 0, new AMemSliceArray(uint16_t(sizeof(Net)))};
            z = static_cast<Zone*>(zones.Add(&rec));
            if (!z) {
                delete rec.netStore;
                return;
            }
        }
        currentZone = z;
        currentNet = nullptr;
    }
    if (!currentNet || a.Net != previous.Net) {
        Net* n = FindNumber<Net>(*currentZone->netStore, a.Net);
        if (!n) {
            if (!Room(*currentZone->netStore, "nets in a zone")) return;
            Net rec{a.Net,
                    keyword,
                    0,
                    0,
                    0,
                    new AMemSliceArray(uint16_t(sizeof(Node))),
                    new AMemSliceArray(uint16_t(sizeof(Boss)))};
            n = static_cast<Net*>(currentZone->netStore->Add(&rec));
            if (!n) {
                delete rec.nodeStore;
                delete rec.bossStore;
                return;
            }
        }
        currentNet = n;
        currentBoss = nullptr;
    }
    if (!FindNumber<Node>(*currentNet->nodeStore, a.Node)) {
        if (!Room(*currentNet->nodeStore, "nodes in a net")) return;
        Node rec{a.Node, keyword, *locator};
        currentNet->nodeStore->Add(&rec);
    }
    if (a.Point) {
        if (Batching()) {
            Text("LastAddress=");
            Address(previous);
            Text(" address=");
            Address(a);
            EndLine();
        }
        if (!currentBoss || currentBoss->node != a.Node) {
            Boss* b = FindNumber<Boss>(*currentNet->bossStore, a.Node);
            if (!b) {
                if (!Room(*currentNet->bossStore, "bosses in a net")) return;
                Boss rec{a.Node, 0, 0, new AMemSliceArray(uint16_t(sizeof(Point)))};
                b = static_cast<Boss*>(currentNet->bossStore->Add(&rec));
                if (!b) {
                    delete rec.pointStore;
                    return;
                }
            }
            currentBoss = b;
        }
        if (!FindNumber<Point>(*currentBoss->pointStore, a.Point)) {
            if (!Room(*currentBoss->pointStore, "points under a boss")) return;
            Point rec{a.Point, *locator};
            currentBoss->pointStore->Add(&rec);
        }
    }
    previous = a;
}

std::vector<unsigned char> ANl2Indexer::BuildImage() {
    std::vector<unsigned char> out;
    if (!open) return out;
    out.assign(HeaderSize, 0);
    unsigned char* h = out.data();
    PutLe32(h + HdrSize, HeaderSize);
    memcpy(h + HdrSignature, Signature, strlen(Signature));
    PutLe32(h + HdrMajor, MajorVersion);
    PutLe32(h + HdrMinor, MinorVersion);
    memcpy(h + HdrCreator, Creator, strlen(Creator));
    PutLe16(h + HdrFiles, files.GetCount());
    PutLe32(h + HdrFileTable, HeaderSize);
    ForEach<unsigned char>(files, [&](unsigned char& r) { Put(out, &r, FileRecordSize); });

    uint16_t maxNets = 0, maxNodes = 0, maxBosses = 0, maxPoints = 0;
    std::vector<unsigned char> zoneTable, netTable, bossTable;
    ForEach<Zone>(zones, [&](Zone& z) {
        netTable.clear();
        ForEach<Net>(*z.netStore, [&](Net& n) {
            bossTable.clear();
            ForEach<Boss>(*n.bossStore, [&](Boss& b) {
                b.pointOffset = uint32_t(out.size());
                b.points = b.pointStore->GetCount();
                ForEach<Point>(*b.pointStore, [&](Point& p) {
                    Le16(out, p.point);
                    Le32(out, p.locator);
                });
                if (b.points > maxPoints) maxPoints = b.points;
                Le16(bossTable, b.node);
                Le32(bossTable, b.pointOffset);
                Le16(bossTable, b.points);
            });
            n.nodeOffset = uint32_t(out.size());
            n.nodes = n.nodeStore->GetCount();
            n.bosses = n.bossStore->GetCount();
            ForEach<Node>(*n.nodeStore, [&](Node& d) {
                Le16(out, d.node);
                out.push_back(d.keyword);
                Le32(out, d.locator);
            });
            out.insert(out.end(), bossTable.begin(), bossTable.end());
            if (n.nodes > maxNodes) maxNodes = n.nodes;
            if (n.bosses > maxBosses) maxBosses = n.bosses;
            Le16(netTable, n.net);
            netTable.push_back(n.keyword);
            Le32(netTable, n.nodeOffset);
            Le16(netTable, n.nodes);
            Le16(netTable, n.bosses);
        });
        z.netOffset = uint32_t(out.size());
        z.nets = z.netStore->GetCount();
        out.insert(out.end(), netTable.begin(), netTable.end());
        if (z.nets > maxNets) maxNets = z.nets;
        Le16(zoneTable, z.zone);
        Le32(zoneTable, z.netOffset);
        Le16(zoneTable, z.nets);
    });
    h = out.data();
    PutLe16(h + HdrZones, zones.GetCount());
    PutLe32(h + HdrZoneTable, uint32_t(out.size()));
    out.insert(out.end(), zoneTable.begin(), zoneTable.end());
    h = out.data();
    PutLe16(h + HdrMaxNets, maxNets);
    PutLe16(h + HdrMaxNodes, maxNodes);
    PutLe16(h + HdrMaxBosses, maxBosses);
    PutLe16(h + HdrMaxPoints, maxPoints);
    PutLe32(h + HdrIndexSize, uint32_t(out.size()));
    PutLe32(h + HdrCrc, HeaderCrc(h));
    return out;
}

int ANl2Indexer::WriteIndex(int fd, const char* name) {
    if (!open) {
        log.Printf(0, "ANl2Indexer::WriteIndex !!");
        return 0;
    }
    PrintTree();
    std::vector<unsigned char> image = BuildImage();
    // A short index would pass for a whole one only by its header: write it all, then cut the file.
    bool ok = kazplat::DosSeek(fd, 0, SEEK_SET) == 0;
    for (size_t at = 0; ok && at < image.size();) {
        ssize_t n = kazplat::DosWrite(fd, image.data() + at, image.size() - at);
        ok = n > 0;
        if (ok) at += size_t(n);
    }
    if (ok) ok = kazplat::DosTruncateFd(fd, int64_t(image.size())) == 0;
    if (!ok) log.Printf(0, "Error writing nodelist index file (%s)", name);
    return ok ? 1 : 0;
}

void ANl2Indexer::Text(const char* t) {
    pending += t;
}

void ANl2Indexer::Number(unsigned long v) {
    char digits[24];
    char* p = digits + sizeof digits;
    do {
        *--p = char('0' + v % 10);
        v /= 10;
    } while (v);
    pending.append(p, size_t(digits + sizeof digits - p));
}

// The printed form of an address: zone:net/node, and .point when it is not 0.
void ANl2Indexer::Address(const TAddress& a) {
    Number(a.Zone);
    pending += ':';
    Number(a.Net);
    pending += '/';
    Number(a.Node);
    if (a.Point) {
        pending += '.';
        Number(a.Point);
    }
}

void ANl2Indexer::EndLine() {
    pending += '\n';
    if (pending.size() >= 60000) FlushLines();
}

void ANl2Indexer::FlushLines() {
    if (pending.empty()) return;
    // One log line holding many: the log ends it, so the last line end is left to it.
    pending.pop_back();
    out.PutLines(*out.normalLevel, pending.c_str());
    pending.clear();
}

void ANl2Indexer::PrintTree() {
    if (!Batching()) return; // nobody reads it: spare the formatting of every record
    FlushLines();
    long nZones = 0, nNets = 0, nNodes = 0, nBosses = 0, nPoints = 0;
    uint32_t memory = files.GetMemory() + zones.GetMemory();
    Text("--- Nodelist Index Tree ---");
    EndLine();
    ForEach<Zone>(zones, [&](Zone& z) {
        EndLine();
        Number(z.zone);
        Text(" zone (");
        Number(++nZones);
        Text(")");
        EndLine();
        memory += z.netStore->GetMemory();
        ForEach<Net>(*z.netStore, [&](Net& n) {
            EndLine();
            Number(z.zone);
            Text(":");
            Number(n.net);
            Text(" net (");
            Number(++nNets);
            Text(")");
            EndLine();
            memory += n.nodeStore->GetMemory() + n.bossStore->GetMemory();
            auto head = [&](uint16_t node) {
                Number(z.zone);
                Text(":");
                Number(n.net);
                Text("/");
                Number(node);
            };
            ForEach<Node>(*n.nodeStore, [&](Node& d) {
                head(d.node);
                Text(" node (");
                Number(++nNodes);
                Text(")");
                EndLine();
            });
            ForEach<Boss>(*n.bossStore, [&](Boss& b) {
                head(b.node);
                Text(" boss (");
                Number(++nBosses);
                Text(")");
                EndLine();
                memory += b.pointStore->GetMemory();
                ForEach<Point>(*b.pointStore, [&](Point& p) {
                    Text("  .");
                    Number(p.point);
                    Text(" point (");
                    Number(++nPoints);
                    Text(")");
                    EndLine();
                });
            });
        });
    });
    EndLine();
    FlushLines();
    log.Printf("Total %ld zone, %ld net, %ld node, %ld boss, %ld point", nZones, nNets, nNodes, nBosses,
               nPoints);
    log.Printf("Index memory: %lu", (unsigned long)memory);
}
