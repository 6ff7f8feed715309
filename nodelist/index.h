// The compiled nodelist index "nodelist.idx": its byte layout, the line locator, the small-block
// record store and the builder that collects the address tree while nodelists are read and writes
// the whole index in one pass.
//
// Layout (little-endian, no padding): a 100-byte header (size, "ZazNL", version 2.0, creator, file
// count and table offset, zone count and table offset, the four largest table sizes, the file's
// size, CRC-32 of bytes 0..95); the file table (108-byte records: path, size, time); then per zone
// and net the point tables of each boss, the node table, the boss table; after each zone's nets its
// net table; last the zone table. Tables keep the order in which their numbers were first met.
#pragma once
#include "util/address.h"
#include "util/log.h"

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

namespace nlindex {

constexpr unsigned HeaderSize = 100;
constexpr unsigned FileRecordSize = 108;
constexpr unsigned FilePathSize = 100;
constexpr unsigned ZoneRecordSize = 8;
constexpr unsigned NetRecordSize = 11;
constexpr unsigned NodeRecordSize = 7;
constexpr unsigned BossRecordSize = 8;
constexpr unsigned PointRecordSize = 6;
constexpr uint32_t MajorVersion = 2;
constexpr uint32_t MinorVersion = 0;
constexpr const char* Signature = "ZazNL";
constexpr const char* Creator = "Kazorin/win16 0.400";

// What a 1+3-byte locator can name.
constexpr unsigned MaxFiles = 256;
constexpr uint32_t MaxFileSize = 1u << 24;

// Header field offsets.
enum : unsigned {
    HdrSize = 0,
    HdrSignature = 4,
    HdrMajor = 14,
    HdrMinor = 18,
    HdrCreator = 22,
    HdrFiles = 72,
    HdrFileTable = 74,
    HdrZones = 78,
    HdrZoneTable = 80,
    HdrMaxNets = 84,
    HdrMaxNodes = 86,
    HdrMaxBosses = 88,
    HdrMaxPoints = 90,
    HdrIndexSize = 92,
    HdrCrc = 96,
};

// Keyword codes of a nodelist line's first field.
enum : uint8_t {
    KwNone = 0,
    KwZone = 1,
    KwRegion = 2,
    KwHost = 3,
    KwHub = 4,
    KwPvt = 5,
    KwHold = 6,
    KwDown = 7,
    KwOther = 8
};
// The code of an upper-case keyword.
uint8_t KeywordCode(const char* upper);

// Byte 0 the file's index, byte 1 bits 16..23 and bytes 2..3 bits 0..15 of the line's offset.
// False when the file index or the offset does not fit.
bool MakeLocator(unsigned file, uint32_t offset, uint32_t& locator);
inline unsigned LocatorFile(uint32_t l) {
    return l & 0xFF;
}
inline uint32_t LocatorOffset(uint32_t l) {
    return ((l >> 8) & 0xFF) << 16 | (l >> 16);
}

// The CRC-32 of the header's first 96 bytes.
uint32_t HeaderCrc(const unsigned char* header);

// A reason's text (one log line at most), kept in first too when first is still empty.
std::string NoteReason(std::string& first, const char* format, va_list args);

} // namespace nlindex

// An append-only store of fixed-size records in a chain of small blocks ("slices"): records never
// move, so pointers to them stay valid until Clear.
class AMemSliceArray {
public:
    struct Slice {
        uint16_t used = 0;
        unsigned char* records = nullptr;
        uint16_t capacity = 0;
        Slice* next = nullptr;
    };
    // Answers 1, 0 or -1 as the record is greater than, equal to or less than the key.
    using Compare = int (*)(const void* record, const void* key);

    explicit AMemSliceArray(uint16_t recordSize);
    ~AMemSliceArray();
    AMemSliceArray(const AMemSliceArray&) = delete;
    AMemSliceArray& operator=(const AMemSliceArray&) = delete;

    // A pointer to the stored copy, or null when no slice could be had.
    void* Add(const void* record);
    void* Find(const void* key, Compare compare) const;
    // The first record whose first 16-bit field holds the number (Find with CompareFirstWord).
    void* FindWord(uint16_t number) const;
    void Clear();
    const Slice* FirstSlice() const { return first; }
    static const Slice* NextSlice(const Slice* s) { return s ? s->next : nullptr; }
    uint32_t GetMemory() const;

    uint16_t GetRecordSize() const { return recordSize; }
    uint16_t GetPerSlice() const { return perSlice; }
    uint16_t GetCount() const { return count; }

    // Compares the first 16-bit unsigned fields.
    static int CompareFirstWord(const void* record, const void* key);

private:
    uint16_t recordSize;
    uint16_t perSlice;
    uint16_t count = 0;
    // The highest first word stored: lists come in ascending order, so most searches for a new
    // number end here without a scan.
    uint16_t highestWord = 0;
    Slice* first = nullptr;
    Slice* last = nullptr;
    unsigned char* nextFree = nullptr;
};

// The builder: nodelist files first (AddNl2File), then one entry per nodelist line (AddEntry) in the
// order of the lists, then WriteIndex.
class ANl2Indexer : public XLogOwner {
public:
    // The in-memory tree: the file record's fields in order, then the child stores.
    struct Zone {
        uint16_t zone;
        uint32_t netOffset;
        uint16_t nets;
        AMemSliceArray* netStore;
    };
    struct Net {
        uint16_t net;
        uint8_t keyword;
        uint32_t nodeOffset;
        uint16_t nodes;
        uint16_t bosses;
        AMemSliceArray* nodeStore;
        AMemSliceArray* bossStore;
    };
    struct Node {
        uint16_t node;
        uint8_t keyword;
        uint32_t locator;
    };
    struct Boss {
        uint16_t node;
        uint32_t pointOffset;
        uint16_t points;
        AMemSliceArray* pointStore;
    };
    struct Point {
        uint16_t point;
        uint32_t locator;
    };

    explicit ANl2Indexer(TLogWrite& log);
    ~ANl2Indexer();
    ANl2Indexer(const ANl2Indexer&) = delete;
    ANl2Indexer& operator=(const ANl2Indexer&) = delete;

    void Open();
    void Close();
    // The new file's index, or -1 (the file cannot be examined, its path is too long for the
    // record, it is too large for a locator, or the table is full).
    int AddNl2File(const char* path);
    void AddEntry(const TAddress& address, const uint32_t* locator, uint8_t keyword);
    // Writes the index into an open file (fd, named for log lines) from its start and cuts the file
    // behind it: 1 when all of it was written; 0 when the builder is not open or a write failed.
    int WriteIndex(int fd, const char* name);
    void PrintTree();

    // The image WriteIndex writes; empty when not open.
    std::vector<unsigned char> BuildImage();

    // The first thing refused since Open (a file, or entries past a table's size): an index
    // written after a refusal would lack what was refused. Empty when nothing was.
    const std::string& GetRefusal() const { return refusal; }

    int IsOpen() const { return open; }
    unsigned GetFileCount() const { return files.GetCount(); }

private:
    void FreeTree();
    void Put(std::vector<unsigned char>& out, const void* data, size_t n) {
        const unsigned char* p = static_cast<const unsigned char*>(data);
        out.insert(out.end(), p, p + n);
    }
    // A store whose count can still grow (a table holds at most 65535 records).
    bool Room(const AMemSliceArray& store, const char* what);
    // Logs a refusal and keeps the first one.
    void Refuse(const char* format, ...) __attribute__((format(printf, 2, 3)));
    std::string refusal;
    // The tree and point lines are many: they are formatted here and handed to the log in large
    // pieces. Every other line of the builder flushes them first, so the order stays.
    bool Batching() const { return out.normalLevel->enabled && out.enabled; }
    void Text(const char* s);
    void Number(unsigned long v);
    void Address(const TAddress& a);
    void EndLine();
    void FlushLines();

    TLogWrite& out;
    std::string pending;

    int16_t open = 0;
    TAddress previous;
    AMemSliceArray files{nlindex::FileRecordSize};
    AMemSliceArray zones{uint16_t(sizeof(Zone))};
    Zone* currentZone = nullptr;
    Net* currentNet = nullptr;
    Boss* currentBoss = nullptr;
};
