// The Squish message base.
//
// The data file starts with a 256-byte base header (counts, the next UMSGID, the ends of the frame
// chains); each message is a frame: a 28-byte frame header linking it to the frames before and after
// it, the 238-byte message header, the control information (^A lines ended by one NUL) and the text.
// The index holds one 12-byte record per message in position order: frame offset, UMSGID and the
// hash of the receiver's name. Killed frames go to the free chain; this engine appends new frames
// at the end and never reuses free ones, which other software may do.
//
// Appending writes the frame, then the link of the frame before it, then the index record at the
// position the header counts, then the header: a writer killed at any moment leaves a base whose
// header names only whole messages, and the next append writes over what was left. Every read is
// bounded by the file and by MaxFrame.
#include "fido/squish.h"
#include "app/abort.h"

#include "util/checksum.h"
#include "util/endian.h"
#include "util/langtrans.h"
#include "util/path.h"
#include "util/strings.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Offsets in the base header.
enum {
    // The length at 0 and the fields at 128 and 130 are 16 bits wide. Get and Put move four bytes,
    // so these go through GetLe16 and PutLe16; a Put at 128 would run over the field at 130.
    BLen = 0,
    BNumMsg = 4,
    BHighMsg = 8,
    BSkipMsg = 12,
    BHighWater = 16,
    BUid = 20,
    BName = 24,
    BBeginFrame = 104,
    BLastFrame = 108,
    BFreeFrame = 112,
    BLastFreeFrame = 116,
    BEndFrame = 120,
    BMaxMsg = 124,
    BKeepDays = 128,
    BFrameSize = 130,
};

// Offsets in a frame header.
enum { FId = 0, FNext = 4, FPrev = 8, FFrameLength = 12, FMsgLength = 16, FCtrlLength = 20, FType = 24 };

// Offsets in the message header.
enum {
    // The fields run up to the 238 bytes of XmsgSize: names take 36 bytes each (4 to 40, 40 to
    // 76), the subject 72, an address 8, and the date text at 218 fills the last 20.
    XAttr = 0,
    XFrom = 4,
    XTo = 40,
    XSubj = 76,
    XOrig = 148,
    XDest = 156,
    XDateWritten = 164,
    XDateArrived = 168,
    XUtcOfs = 172,
    XReplyTo = 174,
    XReplies = 178,
    XUmsgid = 214,
    XFtsDate = 218,
};

// Zero also stands for a file that is not open or whose fstat fails. Open and Read then refuse the
// base or the message, and ReadState finds no index records.
uint64_t FileSize(const TZazFile& f) {
    struct stat st;
    if (f.GetHandle() < 0 || fstat(f.GetHandle(), &st) != 0) return 0;
    return (uint64_t)st.st_size;
}

// Each row pairs a Squish bit, left, with a TFidoAttr bit, right; ToSquishAttr and FromSquishAttr
// look it up in opposite directions. A new attribute needs a row here to be carried both ways.
const TBitTable32 kAttrTable[] = {
    {0x00000001, TFidoAttr::Private},
    {0x00000002, TFidoAttr::Crash},
    {0x00000004, TFidoAttr::Received},
    {0x00000008, TFidoAttr::Sent},
    {0x00000010, TFidoAttr::FileAttach},
    {0x00000040, TFidoAttr::Orphan},
    {0x00000080, TFidoAttr::KillSent},
    {0x00000100, TFidoAttr::Local},
    {0x00000200, TFidoAttr::Hold},
    {0x00000800, TFidoAttr::FileReq},
    {0x00001000, TFidoAttr::ReceiptReq},
    {0x00002000, TFidoAttr::IsReceipt},
    {0x00004000, TFidoAttr::ConfirmReq},
    {0x00008000, TFidoAttr::UpdateReq},
    {0x00010000, 0x40000000u},
    {0x80000000, TFidoAttr::JamSecond},
    {0, 0},
};

// At most size - 1 characters are copied, so a 36-byte field holds 35 and keeps its closing NUL.
// Zeroing the field first keeps stray memory out of the file.
void PutText(unsigned char* field, const char* text, unsigned size) {
    memset(field, 0, size);
    const size_t n = strnlen(text, size - 1);
    memcpy(field, text, n);
}

// A field filled to its last byte by other software has no NUL, so the search stops at size - 1.
// The caller's buffer must hold size bytes.
void GetText(char* out, const unsigned char* field, unsigned size) {
    const size_t n = strnlen((const char*)field, size - 1);
    memcpy(out, field, n);
    out[n] = 0;
}

// Eight bytes, four little-endian words: XOrig at 148 ends exactly where XDest at 156 begins.
void PutAddress(unsigned char* p, const TAddress& a) {
    PutLe16(p, a.Zone);
    PutLe16(p + 2, a.Net);
    PutLe16(p + 4, a.Node);
    PutLe16(p + 6, a.Point);
}

TAddress GetAddress(const unsigned char* p) {
    return TAddress(GetLe16(p), GetLe16(p + 2), GetLe16(p + 4), GetLe16(p + 6));
}

} // namespace

// ---- the files

int TSquishBase::SetName(const std::string& base) {
    // The old files must be closed, and their lock given up, while the file objects still stand
    // for them.
    Close();
    const std::string sqd = base + ".sqd", sqi = base + ".sqi";
    Data.SetName(sqd.c_str());
    Index.SetName(sqi.c_str());
    return Data.GetName()[0] && Index.GetName()[0];
}

// Both files open or neither stays open. They are shared with other programs (DenyNone); writers
// are kept apart by Lock, not by the open mode. Nothing is read into memory here: Lock and Refresh
// do that.
int TSquishBase::Open() {
    Close();
    if (!Data.Open(TZazFile::ReadWrite, TZazFile::DenyNone, TZazFile::OpenExisting) ||
        !Index.Open(TZazFile::ReadWrite, TZazFile::DenyNone, TZazFile::OpenExisting)) {
        Close();
        return 0;
    }
    // A data file without a whole header is a base whose creation was cut short: no base.
    if (FileSize(Data) < BaseSize) {
        Close();
        return 0;
    }
    return 1;
}

void TSquishBase::Close() {
    // The lock sits on the data file, so it has to be released while that file is still open.
    if (Locked) Unlock();
    Data.Close();
    Index.Close();
    Records.clear();
}

// Empties both files if they exist, so the caller must make sure beforehand that no messages are
// lost; CreateFiles does. The base is left closed, also on success.
int TSquishBase::Create() {
    Close();
    if (!Data.Open(TZazFile::ReadWrite, TZazFile::DenyNone, TZazFile::CreateOrEmpty | TZazFile::OwnerOnly) ||
        !Index.Open(TZazFile::ReadWrite, TZazFile::DenyNone, TZazFile::CreateOrEmpty | TZazFile::OwnerOnly)) {
        Close();
        return 0;
    }
    memset(Header, 0, sizeof Header);
    PutLe16(Header + BLen, BaseSize);
    // Numbering starts at 1, and Append never hands out 0.
    Put(BUid, 1);
    // The first frame will start right behind the header, at 256. The chain ends stay 0, which
    // means an empty chain, as no frame can lie at offset 0.
    Put(BEndFrame, BaseSize);
    PutLe16(Header + BFrameSize, FrameSize);
    // The base's own name, as other software keeps it: the file name without directory.
    std::string name = Data.GetName();
    const size_t cut = name.find_last_of("/\\");
    if (cut != std::string::npos) name.erase(0, cut + 1);
    // Takes off the four characters of the extension SetName added: "/mail/area.sqd" has become
    // "area.sqd" above and is now "area".
    if (name.size() > 4) name.resize(name.size() - 4);
    PutText(Header + BName, name.c_str(), 80);
    const int ok = WriteHeader();
    Close();
    return ok;
}

// Reads the copy in memory, which is only as fresh as the last ReadState.
uint32_t TSquishBase::Get(unsigned offset) const {
    return GetLe32(Header + offset);
}

// Changes only the copy in memory; nothing reaches the file before WriteHeader.
void TSquishBase::Put(unsigned offset, uint32_t value) {
    PutLe32(Header + offset, value);
}

uint32_t TSquishBase::HighWater() const {
    return Get(BHighWater);
}

uint32_t TSquishBase::NextUid() const {
    return Get(BUid);
}

// Looks at every record instead of taking the last one, so the answer holds even if a damaged
// index is out of order. An empty base gives 0.
uint32_t TSquishBase::HighestUid() const {
    uint32_t high = 0;
    for (const TIndexRecord& r : Records)
        high = std::max(high, r.Uid);
    return high;
}

int TSquishBase::WriteHeader() {
    // The whole header goes back, including fields this engine does not use, with the values
    // ReadState found in them.
    return WriteFileAt(Data, 0, Header, BaseSize);
}

int TSquishBase::ReadState() {
    // Cleared before anything can fail, so a failed read leaves no records of an older state
    // behind.
    Records.clear();
    if (!ReadFileAt(Data, 0, Header, BaseSize)) return 0;
    if (GetLe16(Header + BLen) != BaseSize) return 0;
    // Whichever of header and index is shorter counts: a writer stopped between the two leaves one
    // of them a record ahead.
    const uint64_t records = FileSize(Index) / IndexSize;
    // With a count of 10 and an index of 108 bytes, 108 / 12 = 9 records are taken; with a count
    // of 10 and 132 bytes, 10. The division also drops a record written only in part.
    const uint32_t n = (uint32_t)std::min<uint64_t>(Get(BNumMsg), records);
    std::vector<unsigned char> raw((size_t)n * IndexSize);
    if (n && !ReadFileAt(Index, 0, raw.data(), (uint32_t)raw.size())) return 0;
    Records.resize(n);
    for (uint32_t k = 0; k < n; k++) {
        const unsigned char* p = &raw[(size_t)k * IndexSize];
        Records[k] = {GetLe32(p), GetLe32(p + 4), GetLe32(p + 8)};
    }
    // An end below 256 would make Append write its frame over the base header. The corrected value
    // stays in memory until the next WriteHeader.
    if (Get(BEndFrame) < BaseSize) Put(BEndFrame, BaseSize);
    return 1;
}

// The lock is one byte at the start of the data file, tried every 20 ms until the time is up. The
// deadline is checked after a failed try, so a wait of 0 still makes one attempt. Calls do not
// nest: a second Lock succeeds at once, and the first Unlock releases it.
int TSquishBase::Lock(unsigned long waitMs) {
    if (Locked) return 1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (!Data.Lock(0, 1)) {
        if (std::chrono::steady_clock::now() >= until) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Another program may have changed the base before the lock was won, so the state is read
    // again under it. If that fails the byte is freed, as Locked is still false and Unlock would
    // do nothing.
    if (!ReadState()) {
        Data.Unlock(0, 1);
        return 0;
    }
    Locked = true;
    return 1;
}

int TSquishBase::Unlock() {
    if (!Locked) return 1;
    // Cleared before the call, so the base counts as unlocked, and Refresh reads the files again,
    // even if the release reports a failure.
    Locked = false;
    return Data.Unlock(0, 1);
}

int TSquishBase::Refresh() {
    if (!IsOpen()) return 0;
    // Under the lock the state in memory stands, since other programs that keep to the lock cannot
    // change the files. Without it the header and the whole index are read on each call, so a long
    // run of operations is much cheaper when locked.
    return Locked ? 1 : ReadState();
}

// Gives the position, counted from 1, or 0 for none. Without exact, the nearest lower UMSGID
// serves: with 3, 5 and 9 in the index, 6 gives position 2, and with exact it gives 0. Asking for
// 2 gives 0 either way.
uint32_t TSquishBase::UidToMsgn(uint32_t uid, int exact) const {
    // UMSGIDs increase along the index.
    auto it = std::upper_bound(Records.begin(), Records.end(), uid,
                               [](uint32_t u, const TIndexRecord& r) { return u < r.Uid; });
    if (it == Records.begin()) return 0;
    --it;
    if (exact && it->Uid != uid) return 0;
    return (uint32_t)(it - Records.begin()) + 1;
}

// Letters are lowered first, so "AB" and "ab" hash alike: 0x61, then 0x610 + 0x62 = 0x672. Once
// the top four bits are in use they are also folded into bits 4 to 7, before the next shift pushes
// them out.
uint32_t TSquishBase::Hash(const char* name) {
    uint32_t hash = 0;
    for (const unsigned char* p = (const unsigned char*)name; *p; p++) {
        hash = (hash << 4) + (uint32_t)tolower(*p);
        if (const uint32_t g = hash & 0xF0000000u) {
            hash |= g >> 24;
            hash |= g;
        }
    }
    // The top bit is kept clear because the index uses it for the received flag.
    return hash & 0x7FFFFFFFu;
}

// Reads the message at position n. The header is always wanted; ctrl, text and textLength may be
// null, and callers that need only the header pass null for them to save the reading. The lengths
// come from the file, so they are checked before any buffer is sized by them.
int TSquishBase::Read(uint32_t n, unsigned char* xmsg, std::string* ctrl, std::string* text, uint32_t maxText,
                      uint32_t* textLength) {
    const TIndexRecord* r = Record(n);
    if (!r) return 0;
    unsigned char f[FrameSize];
    if (!ReadFileAt(Data, r->Offset, f, FrameSize)) return 0;
    const uint32_t msgLength = GetLe32(f + FMsgLength), clen = GetLe32(f + FCtrlLength);
    // Type 0 marks a frame in the message chain; Kill sets it to 1, so an index record that leads
    // to a freed frame is refused.
    if (GetLe32(f + FId) != FrameId || GetLe16(f + FType) != 0) return 0;
    // The order matters: only after the first test can the subtraction not wrap below zero. With a
    // length of 300, 62 bytes remain behind the header, so a control length of 62 passes, with an
    // empty text, and 63 fails.
    if (msgLength < XmsgSize || msgLength - XmsgSize < clen || msgLength > MaxFrame ||
        msgLength > GetLe32(f + FFrameLength))
        return 0;
    // Held in 64 bits, as a frame near the 4 GB limit would wrap a 32-bit sum and pass the size
    // check.
    const uint64_t at = (uint64_t)r->Offset + FrameSize;
    if (at + msgLength > FileSize(Data)) return 0;
    if (!ReadFileAt(Data, at, xmsg, XmsgSize)) return 0;
    if (ctrl) {
        ctrl->resize(clen);
        if (clen && !ReadFileAt(Data, at + XmsgSize, ctrl->data(), clen)) return 0;
    }
    const uint32_t whole = msgLength - XmsgSize - clen;
    // The full length in the file, before the cut to maxText, which is how ReadHeader notices a
    // truncated text.
    if (textLength) *textLength = whole;
    if (text) {
        const uint32_t want = std::min(whole, maxText);
        text->resize(want);
        if (want && !ReadFileAt(Data, at + XmsgSize + clen, text->data(), want)) text->clear();
    }
    return 1;
}

// Replaces the 238-byte header in place; control information and text stay where they are, so no
// length or link changes. The index record is brought into line afterwards, because its hash
// depends on the receiver's name and the received flag.
int TSquishBase::RewriteHeader(uint32_t n, const unsigned char* xmsg) {
    const TIndexRecord* r = Record(n);
    if (!r) return 0;
    unsigned char f[FrameSize];
    if (!ReadFileAt(Data, r->Offset, f, FrameSize) || GetLe32(f + FId) != FrameId) return 0;
    if (!WriteFileAt(Data, (uint64_t)r->Offset + FrameSize, xmsg, XmsgSize)) return 0;
    // The index keeps whether the message was received in its hash's top bit.
    TIndexRecord rec = *r;
    rec.Hash = Hash(std::string((const char*)xmsg + XTo, strnlen((const char*)xmsg + XTo, 35)).c_str()) |
               ((GetLe32(xmsg + XAttr) & AttrRead) ? 0x80000000u : 0);
    // Most attribute changes leave the hash as it was, and then the index file is not touched.
    if (rec.Hash != r->Hash) {
        unsigned char raw[IndexSize];
        PutLe32(raw, rec.Offset);
        PutLe32(raw + 4, rec.Uid);
        PutLe32(raw + 8, rec.Hash);
        if (!WriteFileAt(Index, (uint64_t)(n - 1) * IndexSize, raw, IndexSize)) return 0;
        // The copy in memory follows only after the file was written, so the two do not drift
        // apart on a failure.
        Records[n - 1] = rec;
    }
    return 1;
}

// Overwrites one 4-byte field of a frame header in the file. Callers test the frame offset for 0
// first: offset 0 is the base header, and a link written there would destroy its fields.
int TSquishBase::PutLink(uint32_t frame, unsigned field, uint32_t value) {
    unsigned char raw[4];
    PutLe32(raw, value);
    return WriteFileAt(Data, (uint64_t)frame + field, raw, 4);
}

// Relies on the state in memory for the end of the frames, the last frame and the count, so the
// caller must have refreshed it. It takes no lock itself: two programs appending from the same
// state would write to the same place.
int TSquishBase::Append(const unsigned char* xmsg, const std::string& ctrl, const std::string& text,
                        uint32_t& uid) {
    if (!IsOpen()) return 0;
    const uint64_t length = (uint64_t)XmsgSize + ctrl.size() + text.size();
    const uint32_t offset = Get(BEndFrame);
    // Frame offsets are stored in 32 bits, so a frame that would end above that range is refused,
    // and so is a length Read would not accept.
    if (length > MaxFrame || (uint64_t)offset + FrameSize + length > 0xFFFFFFF0ull) return 0;
    // A damaged header may name a next UMSGID already in use: never below the highest one.
    const uint32_t high = HighestUid();
    // One more than this would wrap to 0.
    if (high == 0xFFFFFFFFu) return 0;
    // If the header says 5 but the index already holds 9, the message gets 10. UMSGIDs must keep
    // rising along the index, since UidToMsgn searches it by halving.
    uid = std::max({Get(BUid), high + 1, 1u});
    const uint32_t last = Get(BLastFrame);
    // Filled with zeros, so the type field is already 0, a frame in use.
    std::string frame(FrameSize, '\0');
    // Good only until the frame grows: the appends below may move the string's memory, so the
    // frame header has to be complete before them.
    unsigned char* f = (unsigned char*)frame.data();
    PutLe32(f + FId, FrameId);
    PutLe32(f + FNext, 0);
    PutLe32(f + FPrev, last);
    // Frame length and message length are equal: the frame is made to measure, with no spare room.
    PutLe32(f + FFrameLength, (uint32_t)length);
    PutLe32(f + FMsgLength, (uint32_t)length);
    PutLe32(f + FCtrlLength, (uint32_t)ctrl.size());
    frame.append((const char*)xmsg, XmsgSize);
    frame += ctrl;
    frame += text;
    // Nothing points to this place yet, so a failure here leaves the base as it was.
    if (!WriteFileAt(Data, offset, frame.data(), (uint32_t)frame.size())) return 0;
    if (last && !PutLink(last, FNext, offset)) return 0;
    TIndexRecord rec{
        offset, uid,
        Hash(std::string((const char*)xmsg + XTo, strnlen((const char*)xmsg + XTo, 35)).c_str()) |
            ((GetLe32(xmsg + XAttr) & AttrRead) ? 0x80000000u : 0)};
    unsigned char raw[IndexSize];
    PutLe32(raw, rec.Offset);
    PutLe32(raw + 4, rec.Uid);
    PutLe32(raw + 8, rec.Hash);
    // The slot right behind the counted records. A record left there by a writer that was stopped
    // is overwritten instead of being followed.
    if (!WriteFileAt(Index, (uint64_t)NumMsg() * IndexSize, raw, IndexSize)) return 0;
    // The record goes in before the counts are put, so that NumMsg already includes it.
    Records.push_back(rec);
    Put(BNumMsg, NumMsg());
    Put(BHighMsg, NumMsg());
    // After the last possible UMSGID this wraps to 0, but the check on the highest one then stops
    // the next append.
    Put(BUid, uid + 1);
    Put(BLastFrame, offset);
    // Only the first message of an empty chain sets its beginning.
    if (!Get(BBeginFrame)) Put(BBeginFrame, offset);
    Put(BEndFrame, offset + (uint32_t)frame.size());
    if (!WriteHeader()) {
        // The files still name the base as it was before this message.
        ReadState();
        return 0;
    }
    return 1;
}

// Takes a message out by position. The positions behind n move down by one while the UMSGIDs stay,
// so a position found earlier must be looked up again.
int TSquishBase::Kill(uint32_t n) {
    const TIndexRecord* r = Record(n);
    if (!r) return 0;
    const uint32_t offset = r->Offset;
    unsigned char f[FrameSize];
    if (!ReadFileAt(Data, offset, f, FrameSize) || GetLe32(f + FId) != FrameId) return 0;
    // Both neighbours are noted now, because the same buffer is refilled with the free chain's
    // links further down.
    const uint32_t next = GetLe32(f + FNext), prev = GetLe32(f + FPrev);
    // The index first: once the record is gone no reader reaches the frame.
    std::vector<unsigned char> tail((size_t)(NumMsg() - n) * IndexSize);
    // Index k counts from 0, so k = n is the message after the killed one. With 5 messages and n =
    // 2, the records of messages 3 to 5 are gathered, written back from byte 12 on, and the index
    // is then cut to 48 bytes.
    for (uint32_t k = n; k < NumMsg(); k++) {
        unsigned char* p = &tail[(size_t)(k - n) * IndexSize];
        PutLe32(p, Records[k].Offset);
        PutLe32(p + 4, Records[k].Uid);
        PutLe32(p + 8, Records[k].Hash);
    }
    // The last message has no records behind it; cutting the file is enough.
    if (!tail.empty() &&
        !WriteFileAt(Index, (uint64_t)(n - 1) * IndexSize, tail.data(), (uint32_t)tail.size()))
        return 0;
    if (ftruncate(Index.GetHandle(), (off_t)(NumMsg() - 1) * IndexSize) != 0) return 0;
    Records.erase(Records.begin() + (n - 1));
    // Out of the message chain.
    if (prev)
        PutLink(prev, FNext, next);
    else
        Put(BBeginFrame, next);
    // A link of 0 means there is no neighbour on that side, and the end of the chain in the base
    // header is moved instead.
    if (next)
        PutLink(next, FPrev, prev);
    else
        Put(BLastFrame, prev);
    // Onto the end of the free chain.
    const uint32_t lastFree = Get(BLastFreeFrame);
    PutLe32(f + FNext, 0);
    PutLe32(f + FPrev, lastFree);
    // The frame keeps its identifier and length; the type alone tells a free frame from a message.
    PutLe16(f + FType, 1);
    WriteFileAt(Data, offset, f, FrameSize);
    if (lastFree)
        PutLink(lastFree, FNext, offset);
    else
        Put(BFreeFrame, offset);
    Put(BLastFreeFrame, offset);
    // The next UMSGID is left alone, so the number of a killed message is not given out again, and
    // the end of the frames stays too, as the frame remains in the file.
    Put(BNumMsg, NumMsg());
    Put(BHighMsg, NumMsg());
    return WriteHeader();
}

// ---- the engine

unsigned long& TSquishMsgArea::LockWait() {
    // Handed out by reference: a single wait in milliseconds for all Squish areas, which LockFiles
    // reads on each call, so a change applies at the next lock.
    static unsigned long ms = 5000;
    return ms;
}

uint32_t TSquishMsgArea::ToSquishAttr(uint32_t fido) {
    return uint32_t(kAttrTable->GetFirst(fido));
}

uint32_t TSquishMsgArea::FromSquishAttr(uint32_t squish) {
    return uint32_t(kAttrTable->GetSecond(squish));
}

TSquishMsgArea::TSquishMsgArea(TMsgArea& owner) : TMsgAreaImp(owner) {}

TSquishMsgArea::~TSquishMsgArea() {
    Base.Close();
}

int TSquishMsgArea::SetFileNames() {
    // The directories along the path are made; a failure shows when the base is opened.
    std::string path = Owner.GetPath();
    const size_t cut = path.find_last_of("/\\");
    // A path without a directory, or one directly under the root, has nothing to create.
    if (cut != std::string::npos && cut > 0) {
        TPath p;
        if (p.SetPath(path.substr(0, cut).c_str(), "x", 0)) p.CreatePath();
    }
    AreaType = Owner.GetBase().Type == 2 ? 0x82 : 0x02;
    // Either name can turn out too long once its extension is added; the limit printed is five
    // below NameSize, which covers four characters of extension and the NUL.
    if (!Base.SetName(path) || !SetBaseFileName(LastRead, ".sql")) {
        log.Printf(*log.basicLevels[0], TLangTrans("Message area path longer than %d characters: %s"),
                   (int)TZazFile::NameSize - 5, Owner.GetTag());
        return 0;
    }
    return 1;
}

int TSquishMsgArea::OpenFiles() {
    return Base.Open();
}

int TSquishMsgArea::CloseFiles() {
    Base.Close();
    LastRead.Close();
    return 1;
}

int TSquishMsgArea::CreateFiles() {
    // A base that exists is kept as it is: creating it again would lose its messages.
    if (Base.Open()) {
        // Opened only to see that it works; the area opens the base itself when it needs it.
        Base.Close();
        return 1;
    }
    // One that cannot be opened is left alone, unless it holds no message: a creation cut short
    // leaves a data file shorter than its header.
    TZazFile sqd(Base.GetDataName());
    // A data file with a full header whose base did not open, for example because the index is
    // missing, may still hold messages. Creating would empty it, so the call fails instead.
    if (sqd.Open(TZazFile::ReadOnly, TZazFile::DenyNone, TZazFile::OpenExisting) &&
        FileSize(sqd) >= TSquishBase::BaseSize)
        return 0;
    sqd.Close();
    return Base.Create();
}

int TSquishMsgArea::RemoveFiles() {
    // The files are closed, and a held lock released, before they are removed.
    CloseFiles();
    TZazFile sqd(Base.GetDataName()), sqi(Base.GetIndexName());
    sqd.Remove();
    sqi.Remove();
    LastRead.Remove();
    // Success is judged by the base files being gone; a last-read file that remains does not count
    // as a failure.
    return !sqd.Exist() && !sqi.Exist();
}

int TSquishMsgArea::LockFiles() {
    return Base.Lock(LockWait());
}

int TSquishMsgArea::UnlockFiles() {
    return Base.Unlock();
}

int TSquishMsgArea::Refresh() {
    return Base.Refresh();
}

void TSquishMsgArea::PrintAreaInfo() {
    if (!Refresh()) return;
    log.Printf(*log.basicLevels[2], TLangTrans("Squish area: %s, %s"), Owner.GetTag(), Owner.GetPath());
    log.Printf(*log.normalLevel, "HighWater=%ld NextUid=%ld", (long)Base.HighWater(), (long)Base.NextUid());
    log.Printf(*log.normalLevel, "MsgCurMsg=%ld MsgNumMsg=%ld MsgHighMsg=%ld", 0L, (long)Base.NumMsg(),
               (long)Base.NumMsg());
    for (uint32_t n = 1; n <= Base.NumMsg() && !Abort.IsAbortedPump(); n++) {
        unsigned char x[TSquishBase::XmsgSize];
        // A damaged frame is passed over, so the listing still shows the messages behind it.
        if (!Base.Read(n, x, nullptr, nullptr, 0)) continue;
        char from[36], to[36], subj[72];
        GetText(from, x + XFrom, 36);
        GetText(to, x + XTo, 36);
        GetText(subj, x + XSubj, 72);
        log.Printf(*log.normalLevel, "n=%d umsgid=%ld attr=0x%08lX", (int)n, (long)Base.MsgnToUid(n),
                   (unsigned long)GetLe32(x + XAttr));
        log.Printf(*log.normalLevel, "     from=%s to=%s subj=%s", from, to, subj);
    }
}

void TSquishMsgArea::PackMessages(TMsgArea&) {
    log.Printf(*log.errorLevel, "TSquishMsgArea::PackMessages()");
}

int TSquishMsgArea::RenameFiles(const char* newName) {
    // The area is closed first, so no open handle or lock stays on files that are about to change
    // their names.
    Owner.Close();
    TZazFile sqd(Base.GetDataName()), sqi(Base.GetIndexName());
    if (!sqd.Exist() || !sqi.Exist()) return 0;
    // The last-read file moves with the base, so a pack can carry the pointers over.
    return RenameBaseFile(sqd, newName, ".sqd") && RenameBaseFile(sqi, newName, ".sqi") &&
           RenameBaseFile(LastRead, newName, ".sql");
}

void TSquishMsgArea::ScanMsgNumbers() {
    if (!Refresh()) return;
    // The area's message numbers are UMSGIDs, not positions, so they stay valid when an earlier
    // message is deleted. This is why the methods below begin with UidToMsgn.
    Pending.reserve(Pending.size() + Base.NumMsg());
    for (uint32_t n = 1; n <= Base.NumMsg(); n++)
        AddMsgNumber(Base.MsgnToUid(n));
}

// Despite its name it loads the whole message: header, control information and text. The control
// information passes through msg.Text to be parsed into kludges, and only then does the real text
// take its place.
int TSquishMsgArea::ReadHeader(TFidoMsg& msg) {
    if (!Refresh()) return 0;
    const uint32_t n = Base.UidToMsgn((uint32_t)msg.MsgNum, 1);
    if (!n) return 0;
    unsigned char x[TSquishBase::XmsgSize];
    std::string ctrl, text;
    uint32_t whole = 0;
    // The most text asked for, one byte below the message buffer's limit; a longer text is cut and
    // the cut is logged.
    const uint32_t room = TMemBuffer::kMaxBufferSize - 1;
    if (!Base.Read(n, x, &ctrl, &text, room, &whole)) return 0;
    if (whole > room)
        log.Printf(*log.errorLevel, "Squish.ReadMessage: Truncated: %ld -> %lu", (long)whole,
                   (unsigned long)room);

    TFidoMsgHeader& h = msg.Header;
    GetText(h.fromUserName, x + XFrom, 36);
    GetText(h.toUserName, x + XTo, 36);
    GetText(h.subject, x + XSubj, 72);
    GetText(h.DateTime, x + XFtsDate, 20);
    h.dateWritten.date = GetLe16(x + XDateWritten);
    h.dateWritten.time = GetLe16(x + XDateWritten + 2);
    h.dateArrived.date = GetLe16(x + XDateArrived);
    h.dateArrived.time = GetLe16(x + XDateArrived + 2);
    msg.Attr = TFidoAttr(FromSquishAttr(GetLe32(x + XAttr)));
    // The 16-bit attribute word of the stored header is derived from the full attributes, so the
    // two agree.
    h.Attribute = msg.Attr.GetAttrFTS0001();
    msg.SetAddresses(GetAddress(x + XOrig), GetAddress(x + XDest));

    // Control information into kludge lines: NULs inside it become '?', each ^A starts a line.
    while (!ctrl.empty() && ctrl.back() == 0)
        ctrl.pop_back();
    std::replace(ctrl.begin(), ctrl.end(), '\0', '?');
    msg.Text.Empty();
    for (size_t start = 0; start < ctrl.size();) {
        // Searching from start + 1 passes over the ^A that opens the current line. For "^AA: 1^AB:
        // 2" the first round takes bytes 0 to 4, the next starts at 5, and each piece gets its own
        // line end.
        size_t end = ctrl.find('\001', start + 1);
        if (end == std::string::npos) end = ctrl.size();
        msg.Text.PutBlock(ctrl.data() + start, end - start);
        msg.Text.PutBlock("\r", 1);
        start = end;
    }
    // The area line is taken before the other kludges, and finding one marks the message as
    // echomail.
    if (msg.SubFields.HeadAreaSet.ParseTextAtStart(msg.Text)) msg.Echomail = 1;
    msg.SubFields.KludgeSet.ParseTextAtStart(msg.Text);
    // The buffer was only a workspace for the kludge parsers and is emptied for the message text.
    msg.Text.Empty();
    while (!text.empty() && text.back() == 0)
        text.pop_back();
    msg.Text.PutBlock(text.data(), text.size());
    // The stored text carries tear, origin, SEEN-BY and PATH as other Squish software writes them.
    msg.TearStripped = 0;
    // Zero says these lines are still part of the text: the strip methods will take them out when
    // asked, while AddEndKludges, finding them in place, adds nothing a second time.
    msg.EndStripped = 0;
    return 1;
}

void TSquishMsgArea::BuildHeader(TFidoMsg& msg, unsigned char* x) {
    // Fields not set below, such as the reply links and the UMSGID at 214, are stored as zero; the
    // UMSGID is kept in the index record.
    memset(x, 0, TSquishBase::XmsgSize);
    const TFidoMsgHeader& h = msg.Header;
    PutLe32(x + XAttr, ToSquishAttr(msg.Attr));
    PutText(x + XFrom, h.fromUserName, 36);
    PutText(x + XTo, h.toUserName, 36);
    PutText(x + XSubj, h.subject, 72);
    PutAddress(x + XOrig, msg.Orig);
    PutAddress(x + XDest, msg.Dest);
    PutLe16(x + XDateWritten, h.dateWritten.date);
    PutLe16(x + XDateWritten + 2, h.dateWritten.time);
    PutLe16(x + XDateArrived, h.dateArrived.date);
    PutLe16(x + XDateArrived + 2, h.dateArrived.time);
    PutText(x + XFtsDate, h.DateTime, 20);
}

std::string TSquishMsgArea::BuildControl(TFidoMsg& msg) {
    TFidoSubFields& s = msg.SubFields;
    std::string out;
    // The order of this list is the order of the kludges in the file.
    for (TKludge* kind : {&s.Flags, &s.Intl, &s.Topt, &s.Fmpt, &s.MsgId, &s.Reply, &s.Pid, &s.Tid, &s.Tzutc,
                          &s.Chrs, &s.SeenByHidden, &s.OtherKludge}) {
        TKludgeLines lines(*kind);
        while (const char* t = lines.GetNext()) {
            char line[TKludge::LineSize];
            unsigned n = kind->FormatLine(t, lines.GetLength(), line);
            // A stored line has no line end: the next ^A, or the closing NUL, ends it.
            if (n && line[n - 1] == '\r') n--;
            if (!n) continue;
            // Each line must open with ^A, as ReadHeader splits the block there; without it a line
            // would run into the one before.
            if (line[0] != '\001') out += '\001';
            out.append(line, n);
        }
    }
    // Added even when there are no kludges, so the control information is at least one byte long.
    out += '\0';
    return out;
}

int TSquishMsgArea::WriteMessage(TFidoMsg& msg) {
    if (!Refresh()) return 0;
    // The control information is split at ^A: a value holding one would start a kludge of its own.
    msg.SubFields.MakeSingleLines();
    // Netmail carries its addresses as INTL, FMPT and TOPT for readers of the text.
    if (msg.IsNetmail() && !msg.SubFields.AddressKludgesSet)
        msg.SubFields.SetAddressKludges(msg.Orig, msg.Dest);
    // Tear, origin, SEEN-BY and PATH stay in the text, where other Squish software keeps them.
    msg.AddEndKludges();
    // Header, control information and text are taken only now, after the steps above have changed
    // the kludges and the text they are built from.
    unsigned char x[TSquishBase::XmsgSize];
    BuildHeader(msg, x);
    const std::string ctrl = BuildControl(msg);
    std::string text(msg.GetTextStart(), msg.GetTextLength());
    // The stored text ends in one NUL, which ReadHeader takes off again.
    text += '\0';
    if (Base.NextUid() <= Base.HighestUid())
        log.Printf(*log.errorLevel,
                   "Squish area %s: next UMSGID %lu is not above the highest, %lu: numbered on from it",
                   Owner.GetTag(), (unsigned long)Base.NextUid(), (unsigned long)Base.HighestUid());
    uint32_t uid = 0;
    if (!Base.Append(x, ctrl, text, uid)) {
        // Tells a base that has run out of numbers from a failed write, which gets no line here.
        if (Base.HighestUid() == 0xFFFFFFFFu)
            log.Printf(*log.errorLevel, "Squish area %s: no UMSGID left above the highest", Owner.GetTag());
        return 0;
    }
    // From here on the message is known by its UMSGID.
    msg.MsgNum = uid;
    AddMsgNumber(uid);
    return 1;
}

int TSquishMsgArea::SetMessageAttr(unsigned long number, unsigned long bits, int clear) {
    if (!Refresh()) return 0;
    const uint32_t n = Base.UidToMsgn((uint32_t)number, 1);
    unsigned char x[TSquishBase::XmsgSize];
    if (!n || !Base.Read(n, x, nullptr, nullptr, 0)) return 0;
    // Only the bits asked for are translated and then applied to the stored word, so Squish bits
    // that have no row in the table survive the change.
    const uint32_t sq = ToSquishAttr((uint32_t)bits);
    uint32_t attr = GetLe32(x + XAttr);
    attr = clear ? (attr & ~sq) : (attr | sq);
    PutLe32(x + XAttr, attr);
    return Base.RewriteHeader(n, x);
}

int TSquishMsgArea::MarkMessageSent(unsigned long number) {
    if (!Refresh()) return 0;
    const uint32_t n = Base.UidToMsgn((uint32_t)number, 1);
    unsigned char x[TSquishBase::XmsgSize];
    if (!n || !Base.Read(n, x, nullptr, nullptr, 0)) return 0;
    // These are Squish bits, set directly without the table: 0x8 is the sent bit, and 0x10000 is
    // the one paired with 0x40000000.
    PutLe32(x + XAttr, GetLe32(x + XAttr) | 0x00010008u);
    return Base.RewriteHeader(n, x);
}

int TSquishMsgArea::DeleteMessage(unsigned long number) {
    if (!Refresh()) return 0;
    const uint32_t n = Base.UidToMsgn((uint32_t)number, 1);
    return n && Base.Kill(n);
}

int TSquishMsgArea::ReadLastRead(TJamLRead& record, unsigned long user) {
    // A missing or short file leaves the pointers at 0 and still counts as success: nothing has
    // been read yet.
    record.UserCrc = record.LastRead = record.HighRead = 0;
    record.UserId = (uint32_t)user;
    if (LastRead.Open(TZazFile::ReadWrite, TZazFile::DenyNone, TZazFile::OpenExisting)) {
        unsigned char raw[4];
        if (LastRead.Read(raw, 4) == 4) record.LastRead = record.HighRead = GetLe32(raw);
        LastRead.Close();
    }
    return 1;
}

int TSquishMsgArea::WriteLastRead(const TJamLRead& record) {
    if (!LastRead.Open(TZazFile::ReadWrite, TZazFile::DenyNone,
                       TZazFile::CreateOrEmpty | TZazFile::OwnerOnly))
        return 0;
    unsigned char raw[4];
    PutLe32(raw, record.LastRead);
    const int ok = LastRead.Write(raw, 4) == 4;
    // Close comes first in the expression so that it runs even after a failed write.
    return LastRead.Close() && ok;
}

int TSquishMsgArea::ReadAllLastRead(TSmartSimpleArray<TJamLRead>& records) {
    if (!LastRead.Open(TZazFile::ReadWrite, TZazFile::DenyNone, TZazFile::OpenExisting)) return 1;
    unsigned char raw[4];
    // The place in the file is the user number: the third group of four bytes belongs to user 2. A
    // short group at the end stops the loop.
    for (uint32_t user = 0; LastRead.Read(raw, 4) == 4; user++) {
        TJamLRead r;
        r.UserCrc = 0;
        r.UserId = user;
        r.LastRead = r.HighRead = GetLe32(raw);
        records.Add(r);
    }
    LastRead.Close();
    return 1;
}

int TSquishMsgArea::WriteAllLastRead(TSmartSimpleArray<TJamLRead>& records) {
    // Nothing to write leaves an existing file untouched, where opening it below would empty it.
    if (records.GetN() == 0) return 1;
    // Pointers are stored by their place in the array and UserId is not written, so the records
    // must be in user order, as ReadAllLastRead delivers them. The block is complete before the
    // old file is emptied.
    std::string raw((size_t)records.GetN() * 4, '\0');
    for (int i = 0; i < records.GetN(); i++)
        PutLe32((unsigned char*)&raw[(size_t)i * 4], records[i].LastRead);
    if (!LastRead.Open(TZazFile::ReadWrite, TZazFile::DenyNone,
                       TZazFile::CreateOrEmpty | TZazFile::OwnerOnly))
        return 0;
    const int ok = LastRead.Write(raw.data(), raw.size()) == raw.size();
    return LastRead.Close() && ok;
}
