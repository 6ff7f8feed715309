// The duplicate message check: index and identity files, lookups over two generations, rollover and
// compaction of the identity file.
#include "fido/dupes.h"

#include "fido/message.h"
#include "platform/dosfile.h"
#include "util/checksum.h"
#include "util/endian.h"
#include "util/langtrans.h"
#include "util/path.h"
#include "util/strings.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

using kazplat::DosAccess;
using kazplat::DosCreate;
using kazplat::DosShare;

namespace {

constexpr const char* IndexName = "dupex.k~z";
constexpr const char* IdName = "dupeid.k~z";
// Held (deny all) while a table is open, so that a second tosser cannot write the same table.
constexpr const char* LockName = "dupex.lck";
constexpr unsigned TitleSize = 100;
constexpr unsigned EntrySize = 8;
constexpr int UnsortedLimit = 500;
// A compaction moves every record, so the index and the identity file carry the same layout stamp:
// header bytes 108..111, and a first record of the identity file that no identity can be (those are
// kept in capitals). An index whose stamp is not the identity file's points into another layout and
// is rebuilt from the records.
constexpr char StampTag[] = "\x01layout ";
constexpr unsigned StampSize = sizeof StampTag - 1 + 8 + 1;
// An identity file larger than this is not ours to rebuild from.
constexpr long RebuildLimit = 64L << 20;

struct TDupeEntry {
    uint32_t Key;
    uint32_t Offset;
};

bool KeyLess(const TDupeEntry& a, const TDupeEntry& b) {
    return a.Key < b.Key;
}

uint32_t Crc32(const void* data, size_t n) {
    TCrc32C crc;
    crc.Update(data, unsigned(n));
    return crc.GetCrc();
}

// Reads up to n bytes at an offset; the count read.
long ReadAt(int fd, long offset, void* buf, size_t n) {
    if (kazplat::DosSeek(fd, offset, SEEK_SET) < 0) return 0;
    size_t got = 0;
    while (got < n) {
        ssize_t r = kazplat::DosRead(fd, static_cast<char*>(buf) + got, n - got);
        if (r <= 0) break;
        got += size_t(r);
    }
    return long(got);
}

bool WriteAll(int fd, const void* buf, size_t n) {
    return kazplat::DosWrite(fd, buf, n) == ssize_t(n);
}

void EncodeEntries(std::vector<unsigned char>& out, const std::vector<TDupeEntry>& entries, size_t count) {
    size_t at = out.size();
    out.resize(at + count * EntrySize);
    for (size_t i = 0; i < count; ++i) {
        PutLe32(&out[at + i * EntrySize], entries[i].Key);
        PutLe32(&out[at + i * EntrySize + 4], entries[i].Offset);
    }
}

bool DecodeEntries(int fd, long offset, std::vector<TDupeEntry>& entries, int count) {
    std::vector<unsigned char> raw(size_t(count) * EntrySize);
    if (ReadAt(fd, offset, raw.data(), raw.size()) != long(raw.size())) return false;
    for (int i = 0; i < count; ++i) {
        entries[size_t(i)].Key = GetLe32(&raw[size_t(i) * EntrySize]);
        entries[size_t(i)].Offset = GetLe32(&raw[size_t(i) * EntrySize + 4]);
    }
    return true;
}

std::string StampRecord(uint32_t stamp) {
    char hex[9];
    snprintf(hex, sizeof hex, "%08x", unsigned(stamp));
    return std::string(StampTag) + hex + std::string(1, '\0');
}

// The layout stamp at the start of an identity file; 0 when it has none.
uint32_t ReadStamp(int fd) {
    char rec[StampSize];
    if (ReadAt(fd, 0, rec, sizeof rec) != long(sizeof rec)) return 0;
    if (memcmp(rec, StampTag, sizeof StampTag - 1) || rec[StampSize - 1]) return 0;
    return uint32_t(strtoul(rec + sizeof StampTag - 1, nullptr, 16));
}

} // namespace

class TDupeCheckImp {
public:
    explicit TDupeCheckImp(TLogWrite& log) : log(log) {}
    ~TDupeCheckImp() { Close(); }

    bool ReadTable(const char* dir, int size, int areaOption);
    void WriteTable();
    bool Find();
    bool Add();
    // Takes the identity of a message; false when it has none.
    bool SetIdentity(const char* identity, const char* area);
    void Close();

    TLogWrite& log;
    std::string IndexPath, IdPath;
    int IdFd = -1;
    int LockFd = -1;
    bool Open = false;
    int AreaOption = 0;
    int Capacity = 1000;
    std::vector<TDupeEntry> OldBlock;
    std::vector<TDupeEntry> NewBlock;
    int OldCount = 0;
    int Count = 0;
    int SortedCount = 0;
    bool Dirty = false;
    // A record or the index could not be written since the table was read.
    bool WriteFailed = false;
    // Generations rolled over since the table was read: offsets of a mark before it are stale.
    int Rollovers = 0;
    long IdSize = 0; // with the records that wait to be appended
    // Records wait here and go to the identity file in one write: a write per message was a third
    // of a toss's system time. The index is only ever written after them.
    std::string IdWait;
    static constexpr size_t IdWaitMax = 64 * 1024;
    bool FlushIds();
    // Forgets the entries whose records start at or past offset; whether any went.
    bool DropEntriesFrom(long offset);
    long ReadRecord(long offset, char* buf, size_t n);
    uint32_t Stamp = 0;
    char KeyText[TDupeCheck::MaxIdentity + 1] = {};
    uint32_t KeyCrc = 0;
    uint32_t AreaCrc = 0;
    // The identity last looked up was not in the table and nothing was added since: AddMessage right
    // after IsDupe does not search again.
    bool KnownMiss = false;
    // A bit per low 16 bits of the keys of the unsorted entries: most lookups skip their scan.
    uint64_t TailKeys[1024] = {};

private:
    void SortNewBlock();
    void ClearTailKeys() { memset(TailKeys, 0, sizeof TailKeys); }
    bool Lock(const char* dir);
    void Unlock();
    bool Matches(const TDupeEntry& e);
    bool SearchSorted(const TDupeEntry* first, const TDupeEntry* last);
    bool WriteIndex();
    bool Compact();
    bool Rollover();
    // Makes both generations anew from the records of the identity file.
    void Rebuild();
    // The end of the record at an offset; the offset itself when it cannot be read.
    long RecordEnd(long offset);
};

bool TDupeCheckImp::ReadTable(const char* dir, int size, int areaOption) {
    Close();
    int n = std::clamp(size / 1000, 1, 8);
    Capacity = 1000 * n;
    AreaOption = areaOption ? 1 : 0;
    Dirty = false;
    WriteFailed = false;
    TPath index;
    if (!index.SetPath(dir ? dir : "", IndexName, 0) || !index.CreatePath()) {
        log.Printf(*log.errorLevel, TLangTrans("Cannot create directory: %s"), dir ? dir : "");
        return false;
    }
    IndexPath = index.GetPath();
    TPath id;
    id.SetPath(dir ? dir : "", IdName, 0);
    IdPath = id.GetPath();
    if (!Lock(dir ? dir : "")) return false;

    int indexFd = -1;
    if (kazplat::DosExists(IndexPath.c_str()) && kazplat::DosExists(IdPath.c_str())) {
        if (kazplat::DosOpen(IndexPath.c_str(), DosAccess::Read, DosShare::DenyNone, DosCreate::OpenExisting,
                             indexFd)) {
            log.Printf(*log.errorLevel, TLangTrans("Cannot open dupe index: %s"), IndexPath.c_str());
            Unlock();
            return false;
        }
        if (kazplat::DosOpen(IdPath.c_str(), DosAccess::ReadWrite, DosShare::DenyNone,
                             DosCreate::OpenExisting, IdFd)) {
            log.Printf(*log.errorLevel, TLangTrans("Cannot open dupe index: %s"), IdPath.c_str());
            kazplat::DosClose(indexFd);
            IdFd = -1;
            Unlock();
            return false;
        }
    } else {
        if (kazplat::DosOpen(IndexPath.c_str(), DosAccess::ReadWrite, DosShare::DenyNone,
                             DosCreate::CreateOrTruncate, indexFd)) {
            log.Printf(*log.errorLevel, TLangTrans("Cannot create dupe index: %s"), IndexPath.c_str());
            Unlock();
            return false;
        }
        if (kazplat::DosOpen(IdPath.c_str(), DosAccess::ReadWrite, DosShare::DenyNone,
                             DosCreate::CreateOrTruncate, IdFd)) {
            log.Printf(*log.errorLevel, TLangTrans("Cannot create dupe index: %s"), IdPath.c_str());
            kazplat::DosClose(indexFd);
            kazplat::DosRemove(IndexPath.c_str());
            IdFd = -1;
            Unlock();
            return false;
        }
    }
    Open = true;
    KnownMiss = false;
    ClearTailKeys();
    OldBlock.assign(size_t(Capacity), TDupeEntry{});
    NewBlock.assign(size_t(Capacity), TDupeEntry{});
    OldCount = Count = SortedCount = 0;

    unsigned char header[TDupeCheck::HeaderSize];
    bool good = ReadAt(indexFd, 0, header, sizeof header) == long(sizeof header) &&
                Crc32(header, 112) == GetLe32(header + 112);
    if (!good) {
        // A damaged index forgets the whole table.
        Dirty = true;
        kazplat::DosTruncateFd(IdFd, 0);
        kazplat::DosClose(indexFd);
        IdSize = 0;
        Stamp = 0;
        return true;
    }
    uint32_t oldStored = GetLe32(header + 100);
    uint32_t newStored = GetLe32(header + 104);
    if (oldStored >= 1 && oldStored <= uint32_t(Capacity)) {
        OldCount = int(oldStored);
        if (!DecodeEntries(indexFd, TDupeCheck::HeaderSize, OldBlock, OldCount)) OldCount = 0;
    }
    Count = int(std::min<uint32_t>(newStored, uint32_t(Capacity)));
    if (Count && !DecodeEntries(indexFd, long(TDupeCheck::HeaderSize + int64_t(EntrySize) * oldStored),
                                NewBlock, Count))
        Count = 0;
    SortedCount = Count;
    if (uint32_t(Count) != newStored) Dirty = true;
    // The stored old generation must stay where the header says, even when we dropped it.
    if (OldCount != int(oldStored)) Dirty = true;
    kazplat::DosClose(indexFd);
    kazplat::DosStatus st;
    IdSize = kazplat::DosFstat(IdFd, st) ? 0 : long(st.size);
    Stamp = GetLe32(header + 108);
    if (ReadStamp(IdFd) != Stamp) {
        log.Printf(*log.errorLevel, TLangTrans("Dupe index does not match %s: rebuilt from it"),
                   IdPath.c_str());
        Rebuild();
    }
    return true;
}

void TDupeCheckImp::Rebuild() {
    Stamp = ReadStamp(IdFd);
    Dirty = true;
    OldCount = Count = SortedCount = 0;
    if (IdSize <= 0 || IdSize > RebuildLimit) return;
    std::vector<char> all(static_cast<size_t>(IdSize));
    if (ReadAt(IdFd, 0, all.data(), all.size()) != IdSize) return;
    std::vector<TDupeEntry> found;
    long at = Stamp ? long(StampSize) : 0;
    while (at < IdSize) {
        long text = at + (all[size_t(at)] == 0 ? 5 : 0);
        if (text >= IdSize) break;
        const char* end = static_cast<const char*>(memchr(&all[size_t(text)], 0, size_t(IdSize - text)));
        if (!end) break; // a record cut off at the end
        found.push_back(
            TDupeEntry{Crc32(&all[size_t(text)], size_t(end - &all[size_t(text)])), uint32_t(at)});
        at = long(end - all.data()) + 1;
    }
    // The newest records are the current generation (never full), the Capacity before them the old one.
    const size_t n = found.size(), cap = size_t(Capacity);
    const size_t newer = n > cap ? std::min(n - cap, cap) : 0;
    const size_t older = std::min(n - newer, cap);
    std::copy(found.end() - long(newer + older), found.end() - long(newer), OldBlock.begin());
    std::copy(found.end() - long(newer), found.end(), NewBlock.begin());
    OldCount = int(older);
    Count = int(newer);
    std::sort(OldBlock.begin(), OldBlock.begin() + OldCount, KeyLess);
    std::sort(NewBlock.begin(), NewBlock.begin() + Count, KeyLess);
    SortedCount = Count;
    ClearTailKeys();
}

void TDupeCheckImp::SortNewBlock() {
    // The sorted part stays as it is: only the new entries are sorted and merged in.
    const auto sorted = NewBlock.begin() + SortedCount, end = NewBlock.begin() + Count;
    std::sort(sorted, end, KeyLess);
    std::inplace_merge(NewBlock.begin(), sorted, end, KeyLess);
    SortedCount = Count;
    ClearTailKeys();
}

bool TDupeCheckImp::WriteIndex() {
    // Never an entry whose record is not in the file yet.
    FlushIds();
    // Written whole beside the old one and put in its place, so that a crash never leaves half an index.
    std::vector<unsigned char> out(TDupeCheck::HeaderSize, 0);
    TLangTrans title("Kazorin<tm> Duplicate Message Check Table");
    szcopy(reinterpret_cast<char*>(out.data()), title.GetString(), TitleSize);
    PutLe32(&out[100], uint32_t(OldCount));
    PutLe32(&out[104], uint32_t(Count));
    PutLe32(&out[108], Stamp);
    PutLe32(&out[112], Crc32(out.data(), 112));
    EncodeEntries(out, OldBlock, size_t(OldCount));
    EncodeEntries(out, NewBlock, size_t(Count));
    std::string temp = IndexPath + ".new";
    int fd = -1;
    if (kazplat::DosOpen(temp.c_str(), DosAccess::Write, DosShare::DenyNone, DosCreate::CreateOrTruncate,
                         fd)) {
        log.Printf(*log.errorLevel, TLangTrans("Cannot write dupe index: %s"), IndexPath.c_str());
        WriteFailed = true;
        return false;
    }
    bool ok = WriteAll(fd, out.data(), out.size()) && !kazplat::DosSyncFd(fd);
    kazplat::DosClose(fd);
    if (!ok || kazplat::DosReplace(temp.c_str(), IndexPath.c_str())) {
        kazplat::DosRemove(temp.c_str());
        log.Printf(*log.errorLevel, TLangTrans("Cannot write dupe index: %s"), IndexPath.c_str());
        WriteFailed = true;
        return false;
    }
    return true;
}

void TDupeCheckImp::WriteTable() {
    if (!Open) return;
    if (Dirty) {
        SortNewBlock();
        if (WriteIndex()) Dirty = false;
    }
    Close();
}

bool TDupeCheckImp::Lock(const char* dir) {
    TPath lock;
    if (!lock.SetPath(dir, LockName, 0)) {
        log.Printf(*log.errorLevel, TLangTrans("Cannot open dupe index: %s"), LockName);
        return false;
    }
    int err = kazplat::DosOpen(lock.GetPath(), DosAccess::ReadWrite, DosShare::DenyAll,
                               DosCreate::OpenOrCreate, LockFd);
    if (!err) return true;
    LockFd = -1;
    if (err == kazplat::kDosErrShare)
        log.Printf(*log.errorLevel, TLangTrans("Dupe table in use by another program: %s"), lock.GetPath());
    else
        log.Printf(*log.errorLevel, TLangTrans("Cannot open dupe index: %s"), lock.GetPath());
    return false;
}

void TDupeCheckImp::Unlock() {
    if (LockFd >= 0) kazplat::DosClose(LockFd);
    LockFd = -1;
}

void TDupeCheckImp::Close() {
    if (IdFd >= 0) FlushIds();
    if (IdFd >= 0) kazplat::DosClose(IdFd);
    IdFd = -1;
    Unlock();
    Open = false;
    KnownMiss = false;
    OldBlock.clear();
    OldBlock.shrink_to_fit();
    NewBlock.clear();
    NewBlock.shrink_to_fit();
    OldCount = Count = SortedCount = 0;
}

bool TDupeCheckImp::SetIdentity(const char* identity, const char* area) {
    if (!identity || !*identity) return false;
    char text[sizeof KeyText];
    size_t n = 0;
    for (; identity[n] && n < size_t(TDupeCheck::MaxIdentity); ++n)
        text[n] = char(toupper((unsigned char)identity[n]));
    text[n] = '\0';
    const uint32_t areaCrc = AreaOption && area && *area ? Crc32(area, strlen(area)) : 0;
    if (KnownMiss && areaCrc == AreaCrc && !strcmp(text, KeyText)) return true;
    KnownMiss = false;
    memcpy(KeyText, text, n + 1);
    KeyCrc = Crc32(KeyText, n);
    AreaCrc = areaCrc;
    return true;
}

bool TDupeCheckImp::Matches(const TDupeEntry& e) {
    if (e.Key != KeyCrc || long(e.Offset) >= IdSize) return false;
    char rec[5 + TDupeCheck::MaxIdentity + 1];
    long got = ReadRecord(long(e.Offset), rec, sizeof rec);
    if (got < 1) return false;
    long at = 0;
    uint32_t area = 0;
    if (rec[0] == 0) {
        if (got < 5) return false;
        area = GetLe32(reinterpret_cast<unsigned char*>(rec) + 1);
        at = 5;
    }
    const char* text = rec + at;
    const void* end = memchr(text, 0, size_t(got - at));
    if (!end) return false;
    if (strcmp(text, KeyText)) return false;
    return !AreaOption || area == AreaCrc;
}

bool TDupeCheckImp::SearchSorted(const TDupeEntry* first, const TDupeEntry* last) {
    const TDupeEntry* p = std::lower_bound(first, last, TDupeEntry{KeyCrc, 0}, KeyLess);
    for (; p != last && p->Key == KeyCrc; ++p)
        if (Matches(*p)) return true;
    return false;
}

bool TDupeCheckImp::Find() {
    if (KnownMiss) return false;
    if (SearchSorted(OldBlock.data(), OldBlock.data() + OldCount)) return true;
    if (SearchSorted(NewBlock.data(), NewBlock.data() + SortedCount)) return true;
    const unsigned bit = KeyCrc & 0xFFFFu;
    if (TailKeys[bit >> 6] & (uint64_t(1) << (bit & 63)))
        for (int i = SortedCount; i < Count; ++i)
            if (Matches(NewBlock[size_t(i)])) return true;
    KnownMiss = true;
    return false;
}

long TDupeCheckImp::ReadRecord(long offset, char* buf, size_t n) {
    const long fileSize = IdSize - long(IdWait.size());
    if (offset < fileSize) return ReadAt(IdFd, offset, buf, std::min<size_t>(n, size_t(fileSize - offset)));
    const size_t at = size_t(offset - fileSize);
    if (at >= IdWait.size()) return 0;
    const size_t got = std::min(n, IdWait.size() - at);
    memcpy(buf, IdWait.data() + at, got);
    return long(got);
}

// The waiting records go out; when they cannot, their entries go too, so no entry points past the
// file's end.
bool TDupeCheckImp::FlushIds() {
    if (IdWait.empty()) return true;
    const long fileSize = IdSize - long(IdWait.size());
    if (pwrite(IdFd, IdWait.data(), IdWait.size(), off_t(fileSize)) == ssize_t(IdWait.size())) {
        IdWait.clear();
        return true;
    }
    log.Printf(*log.errorLevel, TLangTrans("Cannot write dupe index: %s"), IdPath.c_str());
    WriteFailed = true;
    kazplat::DosTruncateFd(IdFd, fileSize);
    IdWait.clear();
    IdSize = fileSize;
    DropEntriesFrom(fileSize);
    return false;
}

bool TDupeCheckImp::DropEntriesFrom(long offset) {
    // Entries take their record's offset in order: those at or past it came after it.
    int kept = 0, keptSorted = 0;
    for (int i = 0; i < Count; i++) {
        const TDupeEntry e = NewBlock[size_t(i)];
        if ((long)e.Offset >= offset) continue;
        if (i < SortedCount) keptSorted++;
        NewBlock[size_t(kept++)] = e;
    }
    if (kept == Count) return false;
    Count = kept;
    SortedCount = keptSorted;
    memset(TailKeys, 0, sizeof TailKeys);
    for (int i = SortedCount; i < Count; i++) {
        const unsigned bit = NewBlock[size_t(i)].Key & 0xFFFFu;
        TailKeys[bit >> 6] |= uint64_t(1) << (bit & 63);
    }
    KnownMiss = false;
    return true;
}

long TDupeCheckImp::RecordEnd(long offset) {
    char rec[5 + TDupeCheck::MaxIdentity + 1];
    long got = ReadRecord(offset, rec, sizeof rec);
    long at = got > 0 && rec[0] == 0 ? 5 : 0;
    if (got <= at) return offset;
    const char* end = static_cast<const char*>(memchr(rec + at, 0, size_t(got - at)));
    return end ? offset + (end - rec) + 1 : offset;
}

bool TDupeCheckImp::Compact() {
    uint32_t lowest = UINT32_MAX, highest = 0;
    for (int i = 0; i < Count; ++i) {
        lowest = std::min(lowest, NewBlock[size_t(i)].Offset);
        highest = std::max(highest, NewBlock[size_t(i)].Offset);
    }
    // Worth it only when the current generation's records take less room than those before them.
    if (!Count || highest - lowest >= lowest) return true;
    if (!FlushIds()) return false;
    long end = std::max(RecordEnd(long(highest)), long(highest));
    // The kept records go to a new file that replaces the old one once it is complete.
    std::string temp = IdPath + ".new";
    int fd = -1;
    if (kazplat::DosOpen(temp.c_str(), DosAccess::ReadWrite, DosShare::DenyNone, DosCreate::CreateOrTruncate,
                         fd))
        return false;
    std::vector<char> chunk(size_t(EntrySize) * size_t(Capacity));
    const uint32_t stamp = Stamp + 1 ? Stamp + 1 : 1;
    const std::string stampRecord = StampRecord(stamp);
    bool ok = WriteAll(fd, stampRecord.data(), stampRecord.size());
    for (long at = long(lowest); ok && at < end;) {
        size_t want = size_t(std::min<long>(long(chunk.size()), end - at));
        long got = ReadAt(IdFd, at, chunk.data(), want);
        ok = got == long(want) && WriteAll(fd, chunk.data(), want);
        at += got;
    }
    ok = ok && !kazplat::DosSyncFd(fd);
    if (!ok || kazplat::DosReplace(temp.c_str(), IdPath.c_str())) {
        kazplat::DosClose(fd);
        kazplat::DosRemove(temp.c_str());
        return false;
    }
    kazplat::DosClose(IdFd);
    IdFd = fd;
    IdSize = end - long(lowest) + long(StampSize);
    Stamp = stamp;
    for (int i = 0; i < Count; ++i)
        NewBlock[size_t(i)].Offset = NewBlock[size_t(i)].Offset - lowest + StampSize;
    return true;
}

bool TDupeCheckImp::Rollover() {
    // A failed compaction keeps the identity file as it was; the offsets stay right.
    Compact();
    SortNewBlock();
    std::swap(OldBlock, NewBlock);
    OldCount = Count;
    Count = SortedCount = 0;
    KnownMiss = false;
    Rollovers++;
    Dirty = !WriteIndex();
    return true;
}

bool TDupeCheckImp::Add() {
    if (Find()) return false;
    if (Count == Capacity) {
        Rollover();
    } else if (Count - SortedCount > UnsortedLimit) {
        SortNewBlock();
    }
    unsigned char rec[5 + TDupeCheck::MaxIdentity + 1];
    size_t n = 0;
    if (AreaOption) {
        rec[n++] = 0;
        PutLe32(rec + n, AreaCrc);
        n += 4;
    }
    size_t len = strlen(KeyText);
    memcpy(rec + n, KeyText, len + 1);
    n += len + 1;
    if (IdWait.size() + n > IdWaitMax && !FlushIds()) return true;
    IdWait.append(reinterpret_cast<const char*>(rec), n);
    KnownMiss = false;
    const unsigned bit = KeyCrc & 0xFFFFu;
    TailKeys[bit >> 6] |= uint64_t(1) << (bit & 63);
    NewBlock[size_t(Count)] = TDupeEntry{KeyCrc, uint32_t(IdSize)};
    IdSize += long(n);
    ++Count;
    Dirty = true;
    return true;
}

// ---- TDupeCheck

TDupeCheck::TDupeCheck(TLogWrite& log) : TLogOwner(log), Imp(std::make_unique<TDupeCheckImp>(log)) {}

TDupeCheck::~TDupeCheck() {
    WriteTable();
}

bool TDupeCheck::ReadTable(const char* dir, int size, int areaOption) {
    if (Imp->Open) Imp->WriteTable();
    return Imp->ReadTable(dir, size, areaOption);
}

void TDupeCheck::WriteTable() {
    Imp->WriteTable();
}

bool TDupeCheck::IsOpen() const {
    return Imp->Open;
}

bool TDupeCheck::HasWriteFailed() const {
    return Imp->WriteFailed;
}

bool TDupeCheck::FlushRecords() {
    if (!Imp->Open || Imp->IdFd < 0) return true;
    return Imp->FlushIds() && !Imp->WriteFailed;
}

TDupeCheck::TMark TDupeCheck::GetMark() const {
    return {Imp->IdSize, Imp->Rollovers};
}

bool TDupeCheck::ForgetSince(const TMark& mark) {
    TDupeCheckImp& t = *Imp;
    if (!t.Open) return true;
    if (mark.rollovers != t.Rollovers) return false;
    if (t.DropEntriesFrom(mark.size)) t.Dirty = true;
    return true;
}

namespace {

const char* IdentityOf(TFidoMsg& msg) {
    const char* rfc = TFidoSubFields::GetText(msg.SubFields.RfcId);
    return *rfc ? rfc : TFidoSubFields::GetText(msg.SubFields.MsgId);
}

} // namespace

bool TDupeCheck::IsDupe(TFidoMsg& msg) {
    return IsDupe(IdentityOf(msg), TFidoSubFields::GetText(msg.SubFields.AreaLine));
}

bool TDupeCheck::AddMessage(TFidoMsg& msg) {
    return AddMessage(IdentityOf(msg), TFidoSubFields::GetText(msg.SubFields.AreaLine));
}

bool TDupeCheck::IsDupe(const char* identity, const char* area) {
    if (!Imp->Open || !Imp->SetIdentity(identity, area)) return false;
    return Imp->Find();
}

bool TDupeCheck::AddMessage(const char* identity, const char* area) {
    if (!Imp->Open || !Imp->SetIdentity(identity, area)) return true;
    return Imp->Add();
}

int TDupeCheck::GetOldCount() const {
    return Imp->OldCount;
}

int TDupeCheck::GetNewCount() const {
    return Imp->Count;
}

int TDupeCheck::GetCapacity() const {
    return Imp->Capacity;
}
