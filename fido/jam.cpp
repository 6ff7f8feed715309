// The JAM message base engine.
//
// Layout: a 1024-byte fixed header at the start of .jhr, then per message a 76-byte header and its
// subfields; the message text in .jdt; one 8-byte index record (receiver CRC, header offset) per
// message number in .jdx; 16-byte last-read records in .jlr. The base is locked, as other JAM
// software expects, by a write lock on byte 0 of .jhr; ours is an open-file-description lock, so it
// also keeps out other opens of our own process.
//
// Appended messages wait in memory as a batch until the unlock or a flush (the facade flushes after
// each write unless its caller asked for batching), then go out as one write per file: text, then
// headers, then index records, then the header's count. A crash at any moment leaves at most text
// or a header that no index record names, never an index record that points at nothing, and a
// count that is at most too low, which the next lock mends. A deleted message is marked both ways other
// readers look for: MSG_DELETED in its header and FFFFFFFF/FFFFFFFF as its index record.
#include "fido/jam.h"
#include "app/abort.h"

#include "fido/numtext.h"
#include "platform/dosfile.h"
#include "util/checksum.h"
#include "util/datetime.h"
#include "util/endian.h"
#include "util/langtrans.h"
#include "util/path.h"
#include "util/strings.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Four bytes with the zero included, so it is compared with memcmp and not as a string. It opens
// the fixed header as well as each message header, and both are checked for it when read.
const char kSignature[4] = {'J', 'A', 'M', 0};

// These numbers are stored in .jhr as the low id of each subfield, so changing one would make
// existing messages unreadable for us and for other JAM software.
enum : uint16_t {
    IdOrigAddress = 0,
    IdDestAddress = 1,
    IdSenderName = 2,
    IdReceiverName = 3,
    IdMsgId = 4,
    IdReplyId = 5,
    IdSubject = 6,
    IdPid = 7,
    IdTrace = 8,
    IdKludge = 2000,
    IdSeenBy = 2001,
    IdPath = 2002,
    IdFlags = 2003,
    IdTzutc = 2004,
};

// Offsets in the 76-byte message header.
enum {
    // Byte offsets of little-endian fields inside Header. Bytes 0 to 3 hold the signature and
    // bytes 4 and 5 a revision, which is written as 1 and must read back as 1.
    HSubLen = 8,
    HTimesRead = 12,
    HMsgIdCrc = 16,
    HReplyCrc = 20,
    HDateWritten = 36,
    HDateReceived = 40,
    HDateProcessed = 44,
    HMsgNum = 48,
    HAttr = 52,
    HAttr2 = 56,
    HTxtOffset = 60,
    HTxtLen = 64,
    HPasswordCrc = 68,
};

// Offsets in the fixed header.
enum { FDateCreated = 4, FModCounter = 8, FActive = 12, FPasswordCrc = 16, FBaseNum = 20 };

// A file that is not open, or whose size cannot be taken, counts as empty: 0 is returned, not an
// error.
uint64_t FileSize(const TZazFile& f) {
    struct stat st;
    if (f.GetHandle() < 0 || fstat(f.GetHandle(), &st) != 0) return 0;
    return (uint64_t)st.st_size;
}

void AppendLe32(std::string& s, uint32_t v) {
    unsigned char b[4];
    PutLe32(b, v);
    s.append((const char*)b, 4);
}

} // namespace

// One wait time in milliseconds for all JAM bases of the process. It is returned by reference so
// that a caller can set another; LockFiles reads it at the start of each lock.
unsigned long& TJamMsgArea::LockWait() {
    static unsigned long ms = 5000;
    return ms;
}

// Two spellings of a name must give the same number: outer spaces are dropped and capitals
// lowered, so " John Doe " and "john doe" agree. The cut to 199 bytes comes after the trimming, so
// leading spaces do not use up the limit.
uint32_t TJamMsgArea::JamCrc(const char* text, unsigned length) {
    while (length && *text == ' ') {
        text++;
        length--;
    }
    // The test of length comes first: for a text of spaces alone it is 0 by now, and length - 1
    // would wrap round.
    while (length && text[length - 1] == ' ')
        length--;
    if (length > 199) length = 199;
    TCrc32C crc;
    for (unsigned i = 0; i < length; i++) {
        unsigned char c = (unsigned char)text[i];
        // Only the ASCII letters are folded. Bytes above 127 go in as they are, so the result does
        // not depend on a locale or character set.
        if (c >= 'A' && c <= 'Z') c = (unsigned char)(c - 'A' + 'a');
        crc.UpdateByte(c);
    }
    return crc.GetRegister();
}

TJamMsgArea::TJamMsgArea(TMsgArea& owner) : TMsgAreaImp(owner), Store(owner.GetLog(), 10000) {
    memset(Fixed, 0, sizeof Fixed);
    memset(Header, 0, sizeof Header);
}

// The flush needs open handles, so it comes before the close. CloseFiles flushes as well, but by
// then nothing is waiting and that call returns at once.
TJamMsgArea::~TJamMsgArea() {
    FlushAppends();
    CloseFiles();
}

int TJamMsgArea::SetFileNames() {
    return SetBaseFileName(HdrFile, ".jhr") && SetBaseFileName(TxtFile, ".jdt") &&
           SetBaseFileName(IdxFile, ".jdx") && SetBaseFileName(LrdFile, ".jlr");
}

// The .jlr file is left out on purpose of this list: OpenLastRead opens it at first use, so a base
// without one still opens. Sharing is not denied here because other programs are kept off by the
// byte lock. If one file fails, those already open are closed again.
int TJamMsgArea::OpenFiles() {
    for (TZazFile* f : {&HdrFile, &TxtFile, &IdxFile})
        if (!f->Open(TZazFile::ReadWrite, TZazFile::DenyNone, TZazFile::OpenExisting)) {
            CloseFiles();
            return 0;
        }
    return 1;
}

// The batch is written through these handles, so it must go out before they close. A failed flush
// does not change the result here; it stays counted in LostBatches until FlushFiles reports it.
int TJamMsgArea::CloseFiles() {
    FlushAppends();
    for (TZazFile* f : {&HdrFile, &TxtFile, &IdxFile, &LrdFile})
        f->Close();
    return 1;
}

// Makes an empty base and leaves it closed, so OpenFiles has to follow. Files of zero length do
// not stand in the way and are used again; an old .jlr is not checked and is emptied with the
// rest.
int TJamMsgArea::CreateFiles() {
    // A base that exists but could not be opened (a missing index, no access) is never emptied:
    // creating it again would lose its messages.
    for (TZazFile* f : {&HdrFile, &TxtFile, &IdxFile}) {
        kazplat::DosStatus st;
        if (f->Exist() && kazplat::DosStat(f->GetName(), st) == 0 && st.size > 0) return 0;
    }
    char dir[TZazFile::NameSize];
    szcopy(dir, HdrFile.GetName(), sizeof dir);
    // Either separator may end the folder part, so the later of the two counts: in "/a\b/c.jhr" it
    // is the second slash. A file directly in the root has its only slash at the start and needs
    // no folder made.
    char* slash = std::max(strrchr(dir, '/'), strrchr(dir, '\\'));
    if (slash && slash != dir) {
        *slash = 0;
        TPath p;
        if (!p.SetPath(dir, "", 0) || !p.CreatePath()) return 0;
    }
    for (TZazFile* f : {&HdrFile, &TxtFile, &IdxFile, &LrdFile})
        if (!f->Open(TZazFile::ReadWrite, TZazFile::DenyNone,
                     TZazFile::CreateOrEmpty | TZazFile::OwnerOnly)) {
            CloseFiles();
            return 0;
        }
    memset(Fixed, 0, sizeof Fixed);
    memcpy(Fixed, kSignature, 4);
    PutLe32(Fixed + FDateCreated, (uint32_t)TZazTime::GetCurrentUnixTime());
    PutLe32(Fixed + FPasswordCrc, 0xFFFFFFFFu);
    // The first record of .jdx is then message 1, the second message 2, and so on: number = base +
    // record position.
    PutLe32(Fixed + FBaseNum, 1);
    const int ok = WriteFixedHeader();
    CloseFiles();
    return ok;
}

int TJamMsgArea::RemoveFiles() {
    CloseFiles();
    for (TZazFile* f : {&HdrFile, &TxtFile, &IdxFile, &LrdFile})
        f->Remove();
    return !HdrFile.Exist();
}

// Reads at a given place without moving the file position. Short reads are continued and
// interrupted ones repeated. The result is 1 only if all n bytes came; a caller that can use less
// passes got, which tells how many arrived before the end of the file or an error.
int TJamMsgArea::ReadAt(TZazFile& f, uint64_t offset, void* buf, unsigned long n, unsigned long* got) {
    unsigned long done = 0;
    while (done < n) {
        const ssize_t r = pread(f.GetHandle(), (char*)buf + done, n - done, (off_t)(offset + done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        done += (unsigned long)r;
    }
    if (got) *got = done;
    return done == n;
}

// A write that accepts nothing ends the loop as a failure, otherwise it would spin for ever. On 0
// a part of the data may already be in the file; FlushAppends cuts such a rest off again, and it
// also needs the errno left here.
int TJamMsgArea::WriteAt(TZazFile& f, uint64_t offset, const void* buf, unsigned long n) {
    unsigned long done = 0;
    while (done < n) {
        const ssize_t r = pwrite(f.GetHandle(), (const char*)buf + done, n - done, (off_t)(offset + done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return 0;
        done += (unsigned long)r;
    }
    return 1;
}

// All 1024 bytes are written back, including fields this code does not know: they were read under
// the same lock, so what other programs keep there survives.
int TJamMsgArea::WriteFixedHeader() {
    if (!WriteAt(HdrFile, 0, Fixed, FixedSize)) {
        Error(TLangTrans("JAM: %s: %s"), TLangTrans("Error writing info header").GetString(),
              HdrFile.GetName());
        return 0;
    }
    return 1;
}

// The number of messages comes from the size of .jdx, not from a field of the header. A broken
// last record is not counted: 83 bytes are 10 records of 8, and the 3 left over are ignored.
int TJamMsgArea::ReadFixedHeader() {
    if (!ReadAt(HdrFile, 0, Fixed, FixedSize) || memcmp(Fixed, kSignature, 4) != 0) {
        Error(TLangTrans("JAM: %s: %s"), TLangTrans("Error reading info header").GetString(),
              HdrFile.GetName());
        return 0;
    }
    // A base number of 0 is taken as 1, so that no message gets the number 0. The change is made
    // in memory and reaches the disk with the next write of the whole header.
    if (GetLe32(Fixed + FBaseNum) == 0) PutLe32(Fixed + FBaseNum, 1);
    IndexCount = FileIndexCount = (uint32_t)(FileSize(IdxFile) / IndexSize);
    // Numbers are 32 bits: a base whose numbers would pass 2^32 cannot name its messages.
    if (IndexCount && (uint64_t)GetLe32(Fixed + FBaseNum) + IndexCount - 1 > 0xFFFFFFFFull) {
        // The sum is made in 64 bits so that it cannot wrap. A base number of 4294967295 with one
        // record just passes, since that is the highest 32-bit number; with two records it is
        // refused.
        Error(TLangTrans("JAM: %s: message numbers from %lu for %lu messages pass 2^32: damaged base"),
              HdrFile.GetName(), (unsigned long)GetLe32(Fixed + FBaseNum), (unsigned long)IndexCount);
        return 0;
    }
    return 1;
}

// Everything remembered about the files is taken again after the lock is held, since another
// program may have changed them since the last one. The lock is tried before the clock is looked
// at, so even a wait of 0 gives one attempt.
int TJamMsgArea::LockFiles() {
    // Another program's lock is waited for a while: the tosser of another system may be writing.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(LockWait());
    while (!HdrFile.Lock(0, 1)) {
        if (std::chrono::steady_clock::now() >= until) return 0;
        // No pump here: a timer dispatched now would run inside the caller's base operation.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!ReadFixedHeader()) {
        // A failed call must leave no lock behind, because its caller will not unlock.
        HdrFile.Unlock(0, 1);
        return 0;
    }
    Changed = 0;
    Index.clear();
    IndexLoaded = false;
    // Records prepared earlier carry offsets and numbers worked out from the old file ends, so
    // none may be carried into this lock.
    DropAppends();
    HdrEnd = HdrFileEnd = FileSize(HdrFile);
    TxtEnd = TxtFileEnd = FileSize(TxtFile);
    // This has to come last: it may load the index, which needs the new record count and an Index
    // marked as not loaded.
    CheckActiveCount();
    return 1;
}

// Appends raise the index before the header's count and deletes lower the count before they mark
// the index, so a count that is not the index size after a crash is at most too low: the live
// records are counted then, and the header set right.
void TJamMsgArea::CheckActiveCount() {
    // Equal numbers mean that every record is live, and the index need not be read. With 10
    // records and a count of 8 the index is read: if 2 are deleted, 8 is right and nothing is
    // written; if only 1 is deleted, the count becomes 9.
    const uint32_t active = GetLe32(Fixed + FActive);
    if (active == IndexCount) return;
    LoadIndex();
    // An offset is tested as a signed number, so 0 as well as FFFFFFFF, the mark of a deleted
    // message, counts as not live.
    uint32_t live = 0;
    for (const TIndexRecord& r : Index)
        if ((int32_t)r.Offset > 0) live++;
    if (live == active) return;
    log.Printf(*log.normalLevel,
               TLangTrans("JAM: %s: message count %lu in the header, %lu in the index: repaired"),
               HdrFile.GetName(), (unsigned long)active, (unsigned long)live);
    PutLe32(Fixed + FActive, live);
    WriteActiveCount();
}

// Writes just the four bytes of the count. The rest of the header, with its modification counter,
// waits for the unlock.
int TJamMsgArea::WriteActiveCount() {
    unsigned char b[4];
    PutLe32(b, GetLe32(Fixed + FActive));
    return WriteAt(HdrFile, FActive, b, 4);
}

// The flush comes first because a failure in it lowers the count in Fixed, and the header written
// next must hold the corrected value. The loaded index is dropped since another program may change
// the file once the lock is gone.
int TJamMsgArea::UnlockFiles() {
    FlushAppends();
    if (Changed) {
        // The counter goes up once for each lock under which something changed, however many
        // messages that was. Other programs can tell from it that the base is no longer as they
        // last saw it.
        PutLe32(Fixed + FModCounter, GetLe32(Fixed + FModCounter) + 1);
        if (WriteFixedHeader()) Changed = 0;
    }
    HdrFile.Unlock(0, 1);
    Index.clear();
    IndexLoaded = false;
    return 1;
}

// Forgets the batch without writing it. The count in Fixed is not lowered for the dropped
// messages, so this is right only where Fixed has just been read from disk, as in LockFiles.
void TJamMsgArea::DropAppends() {
    HdrWait.clear();
    TxtWait.clear();
    IdxWait.clear();
    WaitMessages = 0;
    IndexCount = FileIndexCount;
    HdrEnd = HdrFileEnd;
    TxtEnd = TxtFileEnd;
}

// The names with File in them (FileIndexCount, HdrFileEnd, TxtFileEnd) tell what is on disk;
// IndexCount, HdrEnd and TxtEnd include what waits. With 10 records on disk and 3 waiting, 24
// bytes go to offset 80 of .jdx, and afterwards both counts are 13. Methods that read or change
// stored headers call this first.
int TJamMsgArea::FlushAppends() {
    if (!WaitMessages) return 1;
    int ok = WriteAt(TxtFile, TxtFileEnd, TxtWait.data(), TxtWait.size());
    ok = ok && WriteAt(HdrFile, HdrFileEnd, HdrWait.data(), HdrWait.size());
    ok = ok && WriteAt(IdxFile, (uint64_t)FileIndexCount * IndexSize, IdxWait.data(), IdxWait.size());
    // The count follows the index it counts: a crash before it leaves it low, which the next lock
    // sees and mends.
    ok = ok && WriteActiveCount();
    if (ok) {
        TxtFileEnd = TxtEnd;
        HdrFileEnd = HdrEnd;
        FileIndexCount = IndexCount;
        HdrWait.clear();
        TxtWait.clear();
        IdxWait.clear();
        WaitMessages = 0;
        return 1;
    }
    // Kept now, because the truncations below may set errno anew and the message should name the
    // failed write.
    const int error = errno;
    // None of the batch stays: the files are cut back to where they ended before it, so a retry
    // stores each of its messages once.
    const uint32_t lost = WaitMessages;
    // The index is cut first, and a failure stops the rest. If its records cannot be removed, the
    // headers and texts they point at are left in place too.
    const bool cut = ftruncate(IdxFile.GetHandle(), (off_t)FileIndexCount * IndexSize) == 0 &&
                     ftruncate(HdrFile.GetHandle(), (off_t)HdrFileEnd) == 0 &&
                     ftruncate(TxtFile.GetHandle(), (off_t)TxtFileEnd) == 0;
    Error(TLangTrans("JAM: %s: %d messages not stored (%s)"), HdrFile.GetName(), (int)lost, strerror(error));
    HdrWait.clear();
    TxtWait.clear();
    IdxWait.clear();
    WaitMessages = 0;
    if (!cut) {
        // What could not be cut stays: the ends are taken again, so the next message goes after it.
        FileIndexCount = (uint32_t)(FileSize(IdxFile) / IndexSize);
        HdrFileEnd = FileSize(HdrFile);
        TxtFileEnd = FileSize(TxtFile);
    }
    IndexCount = FileIndexCount;
    // WriteMessage also added the lost messages to a loaded Index, so they are taken off its end.
    // The minimum keeps resize from adding zero records if Index is the shorter.
    if (IndexLoaded) Index.resize(std::min<size_t>(Index.size(), FileIndexCount));
    HdrEnd = HdrFileEnd;
    TxtEnd = TxtFileEnd;
    // Each WriteMessage had raised the count by one: with 10 stored and 3 lost it goes from 13
    // back to 10. If the files could not be cut, some of the lost records may still be there, and
    // the live ones are counted afresh.
    PutLe32(Fixed + FActive, GetLe32(Fixed + FActive) - lost);
    if (!cut) CheckActiveCount();
    // The flush may have been started by a read or an unlock that cannot tell the writer about it,
    // so the loss is remembered for FlushFiles.
    ++LostBatches;
    return 0;
}

// Reports a loss once, including one from an earlier flush inside another method. If a batch
// failed at the unlock, the next call returns 0 though nothing waits any more, and the one after
// it returns 1.
int TJamMsgArea::FlushFiles() {
    const int ok = FlushAppends();
    const bool lostBefore = LostBatches != 0;
    LostBatches = 0;
    return ok && !lostBefore;
}

// Entry k of Index belongs to message base + k, deleted ones included, so positions must not be
// closed up. Once loaded it serves until the unlock, because WriteMessage and PutIndexRecord keep
// it in step. If the file gives less than expected, only whole records that were read are kept.
int TJamMsgArea::LoadIndex() {
    if (IndexLoaded) return 1;
    Index.resize(FileIndexCount);
    unsigned long got = 0;
    std::vector<unsigned char> raw((size_t)FileIndexCount * IndexSize);
    ReadAt(IdxFile, 0, raw.data(), (unsigned long)raw.size(), &got);
    const uint32_t n = (uint32_t)(got / IndexSize);
    for (uint32_t k = 0; k < n; k++) {
        Index[k].UserCrc = GetLe32(&raw[k * IndexSize]);
        Index[k].Offset = GetLe32(&raw[k * IndexSize + 4]);
    }
    Index.resize(n);
    // Records waiting to be appended follow the file's.
    for (size_t off = 0; off + IndexSize <= IdxWait.size(); off += IndexSize)
        Index.push_back({GetLe32((const unsigned char*)IdxWait.data() + off),
                         GetLe32((const unsigned char*)IdxWait.data() + off + 4)});
    IndexLoaded = true;
    return 1;
}

// Looks in the loaded Index, then in the waiting records, then in the file. The result is 0 both
// for a number outside the base and for a deleted message; in the second case rec is filled all
// the same.
int TJamMsgArea::GetIndexRecord(unsigned long number, TIndexRecord& rec) {
    const uint32_t base = GetLe32(Fixed + FBaseNum);
    // The comparison with base comes first, as the unsigned difference would wrap for a smaller
    // number. With base 101 and 10 records, 110 is the last number accepted and gives k = 9.
    if (number < base || number - base >= IndexCount) return 0;
    const uint32_t k = (uint32_t)(number - base);
    CurrentNumber = number;
    if (IndexLoaded && k < Index.size()) {
        rec = Index[k];
    } else if (k >= FileIndexCount) {
        // Waiting records start at position FileIndexCount: with 10 on disk, k = 11 is the second
        // of them and lies at byte 8 of IdxWait.
        const unsigned char* p =
            (const unsigned char*)IdxWait.data() + (size_t)(k - FileIndexCount) * IndexSize;
        rec.UserCrc = GetLe32(p);
        rec.Offset = GetLe32(p + 4);
    } else {
        unsigned char raw[IndexSize];
        if (!ReadAt(IdxFile, (uint64_t)k * IndexSize, raw, IndexSize)) return 0;
        rec.UserCrc = GetLe32(raw);
        rec.Offset = GetLe32(raw + 4);
    }
    // Zero is where the fixed header lies, so it cannot be the place of a message. Offsets from 2
    // GB up are negative here and count as deleted.
    return (int32_t)rec.Offset > 0;
}

// Writes over an existing record. The flush puts waiting records on disk first; otherwise a later
// flush would write the old value over this one. The number is not checked here, so it must be one
// that GetIndexRecord has accepted.
int TJamMsgArea::PutIndexRecord(unsigned long number, const TIndexRecord& rec) {
    if (!FlushAppends()) return 0;
    const uint32_t k = (uint32_t)(number - GetLe32(Fixed + FBaseNum));
    unsigned char raw[IndexSize];
    PutLe32(raw, rec.UserCrc);
    PutLe32(raw + 4, rec.Offset);
    if (!WriteAt(IdxFile, (uint64_t)k * IndexSize, raw, IndexSize)) return 0;
    if (IndexLoaded && k < Index.size()) Index[k] = rec;
    return 1;
}

void TJamMsgArea::ScanMsgNumbers() {
    if (!Owner.IsOpen() || !Owner.IsLocked()) return;
    const uint32_t base = GetLe32(Fixed + FBaseNum);
    // The count was checked against the index at the lock: when every record is live the numbers
    // follow from it without reading the index.
    if (GetLe32(Fixed + FActive) == IndexCount) {
        AddMsgRun(base, IndexCount);
        return;
    }
    // Some messages are deleted, so the numbers have gaps: a dead record is passed over, but those
    // after it keep their numbers.
    LoadIndex();
    Pending.reserve(Pending.size() + Index.size());
    for (size_t k = 0; k < Index.size(); k++)
        if ((int32_t)Index[k].Offset > 0) AddMsgNumber(base + k);
}

// Fills Header as well as msg, and ReadText takes the place and length of the text from Header.
// ReadText must therefore follow for the same message, with no WriteMessage in between, which uses
// the same buffer. The flush is needed because the header is read from the file and could still be
// waiting in memory.
int TJamMsgArea::ReadHeader(TFidoMsg& msg) {
    if (!FlushAppends()) return 0;
    TIndexRecord rec;
    if (!GetIndexRecord(msg.MsgNum, rec)) return 0;
    if (!ReadAt(HdrFile, rec.Offset, Header, HeaderSize)) return 0;
    if (memcmp(Header, kSignature, 4) != 0 || GetLe16(Header + 4) != 1) return 0;
    // A message may be marked in its header while its index record still looks live, for instance
    // after a crash in the middle of DeleteMessage.
    if (GetLe32(Header + HAttr) & AttrDeleted) return 0;
    Store.Flush();
    const uint32_t subLen = GetLe32(Header + HSubLen);
    // The length comes from the file, so a damaged one is refused before memory is taken for it.
    if (subLen > Store.GetRoom()) return 0;
    Scratch2.resize(subLen);
    if (!ReadAt(HdrFile, (uint64_t)rec.Offset + HeaderSize, Scratch2.data(), subLen)) return 0;
    TLongBuffer in(subLen ? subLen : 1, 1);
    in.PutBlock(Scratch2.data(), subLen);
    if (!Store.Read(in, subLen)) return 0;
    TZazTime t;
    t.SetUnixTime(GetLe32(Header + HDateWritten));
    msg.Header.SetDateWritten(t);
    t.SetUnixTime(GetLe32(Header + HDateReceived));
    msg.Header.SetDateArrived(t);
    msg.Attr.SetAttrJAM(GetLe32(Header + HAttr), GetLe32(Header + HAttr2));
    TakeSubfields(msg);
    msg.TearStripped = 0;
    msg.EndStripped = 1;
    return 1;
}

// Walks the subfields in stored order and hands each to its place in msg. The addresses are
// collected and set together at the end; one that is missing in the message keeps the value msg
// came with. Unknown ids are passed over.
void TJamMsgArea::TakeSubfields(TFidoMsg& msg) {
    TFidoSubFields& s = msg.SubFields;
    TAddress orig = msg.Orig, dest = msg.Dest;
    bool first[5] = {};
    for (unsigned long off = 0; off < Store.GetLength();) {
        const unsigned char* r = Store.GetRecord(off);
        if (!r) break;
        const uint32_t len = TSubFields::GetDatLen(r);
        // Moved on before the value is looked at, so every case below, including an unknown id,
        // goes on to the next subfield.
        off += TSubFields::HeaderSize + len;
        const char* data = (const char*)TSubFields::GetData(r);
        // The value has a counted length and need not end in a zero byte; if one comes earlier,
        // the value ends there.
        unsigned n = (unsigned)strnlen(data, len);
        char text[TKludge::LineSize];
        MemToStr(text, data, n < sizeof text - 1 ? n : sizeof text - 1, sizeof text);
        MakeSingleLine(text); // a counted value holding CR or ^A would make kludges of its own
        // For these five kinds the first subfield counts, and later ones of the same kind are
        // ignored.
        auto once = [&](int i, TKludge& kind) {
            if (first[i]) return;
            first[i] = true;
            TFidoSubFields::SetLine(kind, text);
        };
        switch (TSubFields::GetLoID(r)) {
        case IdOrigAddress:
            orig = TAddressX().ParseAddress(text);
            break;
        case IdDestAddress:
            dest = TAddressX().ParseAddress(text);
            break;
        case IdSenderName:
            szcopy(msg.Header.fromUserName, text, 36);
            break;
        case IdReceiverName:
            szcopy(msg.Header.toUserName, text, 36);
            break;
        case IdSubject:
            szcopy(msg.Header.subject, text, 72);
            break;
        case IdFlags:
            once(0, s.Flags);
            break;
        case IdMsgId:
            once(1, s.MsgId);
            break;
        case IdReplyId:
            once(2, s.Reply);
            break;
        case IdPid:
            once(3, s.Pid);
            break;
        case IdTzutc:
            once(4, s.Tzutc);
            break;
        case IdKludge: {
            // Each line goes to its own kind (CHRS, INTL, TID ...); the rest are other kludges.
            char line[TKludge::LineSize + 2];
            // The two extra bytes of line are for ^A and CR: the longest text has LineSize - 1
            // characters, and with these two and the final zero it just fits. snprintf returns the
            // length it wanted, hence the minimum with what the buffer can hold.
            const int k = snprintf(line, sizeof line, "\001%s\r", text);
            if (k > 0) s.KludgeSet.ParseText(line, (unsigned)std::min<int>(k, (int)sizeof line - 1));
            break;
        }
        case IdTrace:
            s.Via.AddLine(text);
            break;
        case IdSeenBy:
            s.SeenBy.AddLine(text);
            break;
        case IdPath:
            s.Path.AddLine(text);
            break;
        default:
            break;
        }
    }
    msg.SetAddresses(orig, dest);
}

// Works from the Header left by ReadHeader. A message without text is a success with an empty
// text. If the file ends too early, what was read is kept and an error logged; only when nothing
// at all could be read does the call fail.
int TJamMsgArea::ReadText(TFidoMsg& msg) {
    const uint32_t offset = GetLe32(Header + HTxtOffset), length = GetLe32(Header + HTxtLen);
    msg.Text.Empty();
    if (length == 0) return 1;
    unsigned long want = length;
    if (want > TMemBuffer::kMaxBufferSize) want = TMemBuffer::kMaxBufferSize;
    msg.Text.SetSizeCheck(want);
    char* p = msg.Text.GetPointer(0);
    unsigned long got = 0;
    ReadAt(TxtFile, offset, p, want, &got);
    if (got == 0) {
        Error(TLangTrans("JAM: %s: msg=%ld, pos=%ld, len=%ld"), TLangTrans("Read error").GetString(),
              (long)msg.MsgNum, (long)offset, (long)length);
        return 0;
    }
    if (got < length)
        Error(TLangTrans("JAM: %s: msg=%ld, pos=%ld, len=%ld != %ld, %s"),
              TLangTrans("Read error").GetString(), (long)msg.MsgNum, (long)offset, (long)length, (long)got,
              Owner.GetPath());
    // A zero byte that ends the stored text is its terminator, not part of it.
    while (got && p[got - 1] == 0)
        got--;
    msg.Text.SkipHead((long)got);
    // WriteMessage puts no AREA line of its own into the base, but a stored text may still begin
    // with one, and the message is then echomail.
    if (msg.SubFields.HeadAreaSet.ParseTextAtStart(msg.Text)) msg.Echomail = 1;
    return 1;
}

// Collects the subfields in Store, from where WriteMessage takes their checksums and copies them
// to the batch. It works on msg itself too, so it has to run before the text is copied.
void TJamMsgArea::BuildSubfields(TFidoMsg& msg) {
    TFidoSubFields& s = msg.SubFields;
    Store.Flush();
    msg.StripEndKludges();
    msg.AddTearKludges();
    char o[TAddressString::Size], d[TAddressString::Size];
    PutAddressText(o, msg.Orig);
    PutAddressText(d, msg.Dest);
    Store.AddField(IdOrigAddress, o);
    Store.AddField(IdDestAddress, d);
    Store.AddField(IdSenderName, msg.Header.fromUserName);
    Store.AddField(IdReceiverName, msg.Header.toUserName);
    Store.AddField(IdSubject, msg.Header.subject);
    // The kinds with an id of their own that are stored once, the same five that TakeSubfields
    // accepts once.
    struct {
        TKludge& kind;
        uint16_t id;
    } firsts[] = {
        {s.Flags, IdFlags}, {s.MsgId, IdMsgId}, {s.Reply, IdReplyId}, {s.Pid, IdPid}, {s.Tzutc, IdTzutc}};
    for (auto& f : firsts)
        if (const char* t = f.kind.GetText()) Store.AddField(f.id, t);
    // Kludges without a subfield of their own go as the line they are in a text, without ^A.
    for (TKludge* kind : {&s.Chrs, &s.Intl, &s.Topt, &s.Fmpt, &s.RfcId, &s.RfcFrom, &s.RfcTo, &s.RfcDate,
                          &s.Tid, &s.SeenByHidden, &s.OtherKludge}) {
        TKludgeLines lines(*kind);
        while (const char* t = lines.GetNext()) {
            char line[TKludge::LineSize];
            unsigned n = kind->FormatLine(t, lines.GetLength(), line);
            // The CR at the end and the ^A in front are left off: "^ATID: abc 1" with its CR is 12
            // bytes, and 10 are stored. TakeSubfields puts both back before it parses the line. A
            // line of nothing but these two bytes is not stored.
            if (n && line[n - 1] == '\r') n--;
            const unsigned skip = (n && line[0] == 1) ? 1 : 0;
            if (n > skip) Store.AddFieldBytes(IdKludge, line + skip, n - skip, false);
        }
    }
    s.Via.WriteKludge(Store, IdTrace);
    // Seen-by and path lines belong to echomail and are left out for netmail; the Via lines above
    // are stored for both.
    if (!msg.IsNetmail()) {
        s.SeenBy.WriteKludge(Store, IdSeenBy);
        s.Path.WriteKludge(Store, IdPath);
    }
}

// Returning 1 means the message has its number and waits in the batch, not that it is on disk; a
// write error shows up in a later flush. Both failing returns come before the first append, so the
// three waiting buffers cannot get out of step. The header is appended last but for the index,
// since its lengths and offsets are known only after subfields and text are made.
int TJamMsgArea::WriteMessage(TFidoMsg& msg) {
    // The batch goes out whole at the unlock or when its caller flushes; a large one goes out first.
    if (HdrWait.size() + TxtWait.size() > MaxWaiting && !FlushAppends()) return 0;
    if ((uint64_t)GetLe32(Fixed + FBaseNum) + IndexCount > 0xFFFFFFFFull) {
        Error(TLangTrans("JAM: %s: no message number left below 2^32"), HdrFile.GetName());
        return 0;
    }
    memset(Header, 0, sizeof Header);
    memcpy(Header, kSignature, 4);
    PutLe16(Header + 4, 1);
    // These stay at FFFFFFFF if the loop over the subfields finds no message or reply id.
    PutLe32(Header + HMsgIdCrc, 0xFFFFFFFFu);
    PutLe32(Header + HReplyCrc, 0xFFFFFFFFu);
    PutLe32(Header + HPasswordCrc, 0xFFFFFFFFu);
    TZazTime t;
    msg.Header.GetDateWrittenExact(t);
    PutLe32(Header + HDateWritten, (uint32_t)t.GetUnixTime());
    msg.Header.GetDateArrived(t);
    PutLe32(Header + HDateReceived, (uint32_t)t.GetUnixTime());
    // The time of processing is the arrival date of the message, not the present time.
    PutLe32(Header + HDateProcessed, (uint32_t)t.GetUnixTime());
    unsigned long second = 0;
    uint32_t attr = (uint32_t)msg.Attr.GetAttrJAM(&second);
    attr |= msg.IsNetmail() ? TypeNet : TypeEcho;
    PutLe32(Header + HAttr, attr);
    PutLe32(Header + HAttr2, (uint32_t)second);

    BuildSubfields(msg);
    // The checksum stays FFFFFFFF without a receiver name. The offset is filled in below, just
    // before the record is appended.
    TIndexRecord rec{0xFFFFFFFFu, 0};
    for (unsigned long off = 0; off < Store.GetLength();) {
        const unsigned char* r = Store.GetRecord(off);
        if (!r) break;
        const uint32_t len = TSubFields::GetDatLen(r);
        const char* data = (const char*)TSubFields::GetData(r);
        const unsigned n = (unsigned)strnlen(data, len);
        switch (TSubFields::GetLoID(r)) {
        case IdReceiverName:
            if (rec.UserCrc == 0xFFFFFFFFu) rec.UserCrc = JamCrc(data, n);
            break;
        case IdMsgId:
            PutLe32(Header + HMsgIdCrc, JamCrc(data, n));
            break;
        case IdReplyId:
            PutLe32(Header + HReplyCrc, JamCrc(data, n));
            break;
        default:
            break;
        }
        off += TSubFields::HeaderSize + len;
    }

    // The text: FROM lines, then the body. The area is the base itself: an AREA line in the text
    // would show to other JAM readers as a line of the message.
    const size_t txtStart = TxtWait.size();
    {
        TLongBuffer head(400, 400);
        msg.SubFields.HeadFromSet.WriteKludges(head);
        TxtWait.append(head.GetPointer(head.GetReadMark()), head.GetUnread());
    }
    TxtWait.append(msg.GetTextStart(), msg.GetTextLength());
    // Taken from the growth of the buffer, so it covers the FROM lines and the body together.
    const uint32_t textLength = (uint32_t)(TxtWait.size() - txtStart);

    const uint32_t number = GetLe32(Fixed + FBaseNum) + IndexCount;
    // HdrEnd already includes the headers that wait. If .jhr ends at 5000 and one header of 76
    // bytes with 200 bytes of subfields is waiting, this one gets offset 5276, which is where the
    // flush will put it.
    rec.Offset = (uint32_t)HdrEnd;
    PutLe32(Header + HSubLen, (uint32_t)Store.GetLength());
    PutLe32(Header + HMsgNum, number);
    PutLe32(Header + HTxtOffset, (uint32_t)TxtEnd);
    PutLe32(Header + HTxtLen, textLength);
    HdrWait.append((const char*)Header, HeaderSize);
    // The subfields must follow their header without a gap, because ReadHeader looks for them
    // right behind its 76 bytes.
    if (Store.GetLength()) HdrWait.append((const char*)Store.GetRecord(0), Store.GetLength());
    AppendLe32(IdxWait, rec.UserCrc);
    AppendLe32(IdxWait, rec.Offset);
    HdrEnd += HeaderSize + Store.GetLength();
    TxtEnd += textLength;
    IndexCount++;
    WaitMessages++;
    // A loaded Index must take the new record as well, otherwise a later scan under this lock
    // would miss the message.
    if (IndexLoaded) Index.push_back(rec);
    PutLe32(Fixed + FActive, GetLe32(Fixed + FActive) + 1);
    Changed = 1;
    msg.MsgNum = number;
    AddMsgNumber(number);
    return 1;
}

// The bits come in the form of TFidoAttr and are turned into the two JAM attribute words. The
// whole header is read, changed and written back, so other bits stay: clearing 0x10 in 0x111
// leaves 0x101.
int TJamMsgArea::SetMessageAttr(unsigned long number, unsigned long bits, int clear) {
    if (!FlushAppends()) return 0;
    unsigned long second = 0;
    const uint32_t first = (uint32_t)TFidoAttr((uint32_t)bits).GetAttrJAM(&second);
    TIndexRecord rec;
    unsigned char h[HeaderSize];
    if (!GetIndexRecord(number, rec) || !ReadAt(HdrFile, rec.Offset, h, HeaderSize)) return 0;
    if (memcmp(h, kSignature, 4) != 0) return 0;
    uint32_t a = GetLe32(h + HAttr), a2 = GetLe32(h + HAttr2);
    if (clear) {
        a &= ~first;
        a2 &= ~(uint32_t)second;
    } else {
        a |= first;
        a2 |= (uint32_t)second;
    }
    PutLe32(h + HAttr, a);
    PutLe32(h + HAttr2, a2);
    if (!WriteAt(HdrFile, rec.Offset, h, HeaderSize)) return 0;
    Changed = 1;
    return 1;
}

int TJamMsgArea::MarkMessageSent(unsigned long number) {
    return SetMessageAttr(number, TFidoAttr::Sent, 0);
}

// A number already deleted is refused by GetIndexRecord, so the count cannot go down twice for it.
// The header and text keep their space in the files; they are only marked.
int TJamMsgArea::DeleteMessage(unsigned long number) {
    if (!FlushAppends()) return 0;
    TIndexRecord rec;
    unsigned char h[HeaderSize];
    if (!GetIndexRecord(number, rec) || !ReadAt(HdrFile, rec.Offset, h, HeaderSize)) return 0;
    // The count goes down first: after a crash it is too low, never too high (see CheckActiveCount).
    PutLe32(Fixed + FActive, GetLe32(Fixed + FActive) - 1);
    Changed = 1;
    if (!WriteActiveCount()) {
        // The disk still has the old count, so the one in memory is put back to match it.
        PutLe32(Fixed + FActive, GetLe32(Fixed + FActive) + 1);
        return 0;
    }
    // If the index record points at something that is not a message header, nothing is written
    // there, but the index record is still marked.
    if (memcmp(h, kSignature, 4) == 0) {
        PutLe32(h + HAttr, GetLe32(h + HAttr) | AttrDeleted);
        if (!WriteAt(HdrFile, rec.Offset, h, HeaderSize)) return 0;
    }
    if (!PutIndexRecord(number, {0xFFFFFFFFu, 0xFFFFFFFFu})) return 0;
    return 1;
}

// Creates the file only if asked to and if there is none: one that exists but cannot be opened is
// left alone. CreateNew rather than CreateOrEmpty keeps a file that another program made in the
// meantime from being emptied.
int TJamMsgArea::OpenLastRead(int create) {
    if (LrdFile.IsOpen()) return 1;
    if (LrdFile.Open(TZazFile::ReadWrite, TZazFile::DenyNone, TZazFile::OpenExisting)) return 1;
    if (!create || LrdFile.Exist()) return 0;
    return LrdFile.Open(TZazFile::ReadWrite, TZazFile::DenyNone, TZazFile::CreateNew | TZazFile::OwnerOnly);
}

// Searches by user id from the start and leaves LastReadPos on the record found, or just behind
// the last whole one if there is none. WriteLastRead depends on that position.
int TJamMsgArea::ReadLastRead(TJamLRead& record, unsigned long user) {
    if (!Owner.IsOpen() || !OpenLastRead(1)) return 0;
    LastReadPos = 0;
    unsigned char raw[16];
    for (;;) {
        if (!ReadAt(LrdFile, (uint64_t)LastReadPos * 16, raw, 16)) return 0;
        record.UserCrc = GetLe32(raw);
        record.UserId = GetLe32(raw + 4);
        record.LastRead = GetLe32(raw + 8);
        record.HighRead = GetLe32(raw + 12);
        if (record.UserId == (uint32_t)user) return 1;
        LastReadPos++;
    }
}

int TJamMsgArea::WriteLastRead(const TJamLRead& record) {
    if (!Owner.IsOpen() || !Owner.IsLocked()) return 0;
    TJamLRead scratch;
    // Called for the position it leaves, so the result is not needed. A known user's record is
    // written over; with 3 records and a new user the position is 3, and the record is added at
    // byte 48.
    ReadLastRead(scratch, record.UserId);
    if (!LrdFile.IsOpen()) return 0;
    unsigned char raw[16];
    PutLe32(raw, record.UserCrc);
    PutLe32(raw + 4, record.UserId);
    PutLe32(raw + 8, record.LastRead);
    PutLe32(raw + 12, record.HighRead);
    if (!WriteAt(LrdFile, (uint64_t)LastReadPos * 16, raw, 16)) return 0;
    Changed = 1;
    return 1;
}

// Adds to what records already holds, without emptying it first. A broken record at the end of the
// file is left out.
int TJamMsgArea::ReadAllLastRead(TSmartSimpleArray<TJamLRead>& records) {
    if (!OpenLastRead(1)) return 0;
    const uint64_t size = FileSize(LrdFile);
    std::vector<unsigned char> raw((size_t)size);
    unsigned long got = 0;
    ReadAt(LrdFile, 0, raw.data(), (unsigned long)raw.size(), &got);
    for (unsigned long off = 0; off + 16 <= got; off += 16) {
        TJamLRead r;
        r.UserCrc = GetLe32(&raw[off]);
        r.UserId = GetLe32(&raw[off + 4]);
        r.LastRead = GetLe32(&raw[off + 8]);
        r.HighRead = GetLe32(&raw[off + 12]);
        records.Add(r);
    }
    return 1;
}

// Replaces the whole file: it is emptied first, so a shorter list leaves no old records behind it.
// An empty list is a success and leaves an empty file.
int TJamMsgArea::WriteAllLastRead(TSmartSimpleArray<TJamLRead>& records) {
    if (!Owner.IsOpen() || !Owner.IsLocked()) return 0;
    if (!LrdFile.Open(TZazFile::ReadWrite, TZazFile::DenyNone, TZazFile::CreateOrEmpty | TZazFile::OwnerOnly))
        return 0;
    std::vector<unsigned char> raw((size_t)records.GetN() * 16);
    for (int i = 0; i < records.GetN(); i++) {
        unsigned char* p = &raw[(size_t)i * 16];
        PutLe32(p, records[i].UserCrc);
        PutLe32(p + 4, records[i].UserId);
        PutLe32(p + 8, records[i].LastRead);
        PutLe32(p + 12, records[i].HighRead);
    }
    return raw.empty() || WriteAt(LrdFile, 0, raw.data(), (unsigned long)raw.size());
}

void TJamMsgArea::PackMessages(TMsgArea&) {
    log.Printf(*log.errorLevel, "TJamMsgArea::PackMessages");
}

// The area is closed before any name changes. The three main files must exist; .jlr is not asked
// for, since a base can be in use without one.
int TJamMsgArea::RenameFiles(const char* newName) {
    Owner.Close();
    if (!HdrFile.Exist() || !TxtFile.Exist() || !IdxFile.Exist()) return 0;
    return RenameBaseFile(HdrFile, newName, ".jhr") && RenameBaseFile(TxtFile, newName, ".jdt") &&
           RenameBaseFile(IdxFile, newName, ".jdx") && RenameBaseFile(LrdFile, newName, ".jlr");
}

// The flush puts all records on disk, because the listing below reads the index file directly.
// That way deleted records are shown too, which GetIndexRecord would refuse.
void TJamMsgArea::PrintAreaInfo() {
    FlushAppends();
    TLogLevel& info = *log.basicLevels[2];
    log.Printf(info, TLangTrans("JAM area: %s, %s"), Owner.GetTag(), Owner.GetPath());
    char sig[24] = "";
    for (int i = 0; i < 4; i++) {
        const unsigned char c = Fixed[i];
        char part[8];
        // Bytes that cannot be printed are shown in hex, so a good signature reads JAM<00>. Each
        // byte takes at most 4 characters, 16 for all, which fits in sig.
        if (c > 0x20 && c < 0x7F)
            snprintf(part, sizeof part, "%c", c);
        else
            snprintf(part, sizeof part, "<%02x>", c);
        szcat(sig, part, sizeof sig);
    }
    log.Printf(*log.normalLevel, "Signature: %s", sig);
    TZazTime created;
    created.SetUnixTime(GetLe32(Fixed + FDateCreated));
    char date[20];
    created.GetTimeString(date, 1);
    log.Printf(*log.normalLevel, TLangTrans("Created: %s"), date);
    log.Printf(*log.normalLevel, TLangTrans("Modified: %ld times"), (long)GetLe32(Fixed + FModCounter));
    log.Printf(*log.normalLevel, "Password CRC: 0x%08lx", (unsigned long)GetLe32(Fixed + FPasswordCrc));
    const long active = (long)GetLe32(Fixed + FActive);
    log.Printf(*log.normalLevel, TLangTrans("Messages: %ld, active %ld, deleted %ld"), (long)IndexCount,
               active, (long)IndexCount - active);
    log.Printf(*log.normalLevel, TLangTrans("First message number: %ld"), (long)GetLe32(Fixed + FBaseNum));
    // Called with 0 so that printing a base does not create a last-read file.
    if (OpenLastRead(0)) {
        log.Printf(info, TLangTrans("Last read pointers"));
        unsigned char raw[16];
        for (uint64_t off = 0; ReadAt(LrdFile, off, raw, 16); off += 16)
            log.Printf(*log.normalLevel, "last: crc=%08lX id=%08X last=%ld high=%ld",
                       (unsigned long)GetLe32(raw), (unsigned)GetLe32(raw + 4), (long)GetLe32(raw + 8),
                       (long)GetLe32(raw + 12));
    }
    const uint32_t base = GetLe32(Fixed + FBaseNum);
    // The abort check is made before each record, so the listing of a large base can be stopped.
    for (uint32_t k = 0; k < IndexCount && !Abort.IsAbortedPump(); k++) {
        unsigned char raw[IndexSize], h[HeaderSize];
        if (!ReadAt(IdxFile, (uint64_t)k * IndexSize, raw, IndexSize)) {
            Error(TLangTrans("Cannot read index: n=%d"), (int)k);
            break;
        }
        const uint32_t offset = GetLe32(raw + 4);
        log.Printf(info, "n=%d msgNum=%lu UserCRC=%08lX HdrOffset=%lu (0x%08lX)", (int)k,
                   (unsigned long)(base + k), (unsigned long)GetLe32(raw), (unsigned long)offset,
                   (unsigned long)offset);
        if (ReadAt(HdrFile, offset, h, HeaderSize))
            log.Printf(*log.normalLevel, "Attribute=%08lX Attribute2=%08lX",
                       (unsigned long)GetLe32(h + HAttr), (unsigned long)GetLe32(h + HAttr2));
        else
            Error(TLangTrans("Cannot read header: n=%d"), (int)k);
    }
}
