// The PCBoard and PowerBBS message base engine.
//
// Messages are only appended: the text blocks, then the header block, then the index records, and
// the base header's counts last, at unlock. A writer stopped on the way leaves blocks no index
// names; the next message goes after them. The bulletin board is kept out by the byte-range lock on
// bytes 16-21 of the message file.
//
// Dates: the header keeps two-digit years. They are written as the year modulo 100 and read back
// with a pivot (below 80: 20xx), so the 8-byte date field never overflows.
#include "fido/pcboard.h"
#include "app/abort.h"

#include "util/endian.h"
#include "util/langtrans.h"
#include "util/path.h"
#include "util/strings.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Offsets in a message header.
enum {
    // HNum, HRef and HReadDate hold four-byte floating-point numbers that go through PutMbf and
    // GetMbf, while HBlocks is one plain byte that counts the header block along with the text.
    // The text fields are padded with spaces and carry no terminator, so each one is read with its
    // exact width.
    HStatus = 0,
    HNum = 1,
    HRef = 5,
    HBlocks = 9,
    HDate = 10,
    HTime = 18,
    HTo = 23,
    HReadDate = 48,
    HReadTime = 52,
    HHasReply = 57,
    HFrom = 58,
    HSubject = 83,
    HPassword = 108,
    HActive = 120,
    HEcho = 121,
    HFile = 122,
    HInet = 125,
    HSendInet = 126,
};

// Index fields of a PowerBBS 128-byte record.
enum { IdxPoint = 108, IdxCheck = 112, IdxCurNum = 114 };

// FillHeader puts this in HActive. For format 8, Position accepts an index record only when the
// byte is there, and WriteIndexRecords zeroes it for a deleted message.
const unsigned char kActive = 0xE1;
// Stands for a line break inside stored text: WriteMessage puts it in place of CR or CR LF, and
// ReadText turns it back into CR.
const unsigned char kLineEnd = 0xE3;
// Stored as a 16-bit little-endian signature in the 128-byte index record; Position treats a
// record without it as holding no message.
const int16_t kIdxCheck = -20000;

// The answer is 0 for a file that is not open or cannot be queried, as well as for an empty one.
uint64_t FileSize(const TZazFile& f) {
    struct stat st;
    if (f.GetHandle() < 0 || fstat(f.GetHandle(), &st) != 0) return 0;
    return (uint64_t)st.st_size;
}

// Text of exactly the field's size fills it without a terminator, and longer text is cut; strnlen
// never looks past size bytes of the source.
void PutPadded(unsigned char* field, const char* text, unsigned size) {
    memset(field, ' ', size);
    const size_t n = strnlen(text, size);
    memcpy(field, text, n);
}

// The value ends at the first zero byte, then trailing spaces are dropped. Leading spaces stay,
// and a field of only spaces gives an empty string.
std::string GetPadded(const unsigned char* field, unsigned size) {
    std::string s((const char*)field, size);
    const size_t nul = s.find('\0');
    if (nul != std::string::npos) s.resize(nul);
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

// With the pivot at 80, 79 becomes 2079 and 80 becomes 1980.
int FullYear(int yy) {
    return yy < TPCBoardMsgArea::YearPivot ? 2000 + yy : 1900 + yy;
}

// Space and control characters come out as a hex code, so a blank flag shows as <20> in a dump;
// with hex set, every byte is shown that way.
std::string Printable(unsigned char c, bool hex) {
    char b[8];
    if (!hex && c > 0x20)
        snprintf(b, sizeof b, "%c", c);
    else
        snprintf(b, sizeof b, "<%02x>", c);
    return b;
}

} // namespace

// Converts by way of an IEEE single: the mantissa bytes are kept, the sign moves to the top bit of
// the third byte, and the exponent gets the fourth byte to itself with a bias larger by 2. For
// example, 1 has IEEE exponent 127 and is stored as 00 00 00 81; -5 is stored as 00 00 A0 83. A
// single has 24 significant bits, so whole numbers are exact only up to 16777216.
void PutMbf(unsigned char* out, long value) {
    memset(out, 0, 4);
    // Zero is four zero bytes, so index space filled by Extend reads back as 0, meaning no
    // message.
    if (value == 0) return;
    const float f = (float)value;
    uint32_t bits;
    memcpy(&bits, &f, 4);
    const uint32_t sign = bits >> 31, exponent = (bits >> 23) & 0xFF, mantissa = bits & 0x7FFFFF;
    out[0] = (unsigned char)(mantissa & 0xFF);
    out[1] = (unsigned char)((mantissa >> 8) & 0xFF);
    out[2] = (unsigned char)(((mantissa >> 16) & 0x7F) | (sign << 7));
    out[3] = (unsigned char)(exponent + 2);
}

// The reverse of PutMbf, with any fraction cut toward zero.
long GetMbf(const unsigned char* in) {
    const unsigned exponent = in[3];
    // Exponents 0 to 2 stand for 0 and for values below 1.
    if (exponent <= 2) return 0;
    // The stored exponent is at most 255, so after subtracting 2 it stays below the 255 that IEEE
    // keeps for infinity and NaN; any four input bytes therefore give a finite number.
    const uint32_t sign = (in[2] & 0x80) ? 1u : 0u;
    const uint32_t bits = (sign << 31) | ((uint32_t)(exponent - 2) << 23) | ((uint32_t)(in[2] & 0x7F) << 16) |
                          ((uint32_t)in[1] << 8) | in[0];
    float f;
    memcpy(&f, &bits, 4);
    // Out of range is clamped, never trapped.
    if (!(f < 2147483520.0f)) return sign ? -2147483647L : 2147483647L;
    if (!(f > -2147483520.0f)) return -2147483647L;
    // The value now fits 32 bits, so the conversion is defined even where long is that narrow.
    return (long)f;
}

// Returns a reference to one shared setting, in milliseconds, so a caller can assign to it and
// change the wait for all areas at once.
unsigned long& TPCBoardMsgArea::LockWait() {
    static unsigned long ms = 5000;
    return ms;
}

TPCBoardMsgArea::TPCBoardMsgArea(TMsgArea& owner) : TMsgAreaImp(owner) {}

TPCBoardMsgArea::~TPCBoardMsgArea() {
    CloseFiles();
}

// The message file has the bare area path as its name, and the others add a suffix. The limit in
// the log text leaves room for a four-character suffix and the terminator.
int TPCBoardMsgArea::SetFileNames() {
    if (!SetBaseFileName(Msg, "") || !SetBaseFileName(Ndx, ".ndx") || !SetBaseFileName(Idx, ".idx")) {
        log.Printf(*log.basicLevels[0], TLangTrans("Message area path longer than %d characters: %s"),
                   (int)TZazFile::NameSize - 5, Owner.GetTag());
        return 0;
    }
    RtfName = std::string(Owner.GetPath()) + ".rtf";
    return 1;
}

// Format 6 needs the .ndx index, format 7 the .idx, and format 8 both. One failed open closes them
// all, so the base is never left half open. WriteIndexRecords later relies on whether Ndx is open.
int TPCBoardMsgArea::OpenFiles() {
    bool ok = Msg.Open(TZazFile::ReadWrite, TZazFile::DenyNone, TZazFile::OpenExisting);
    if (ok && Format() != 7) ok = Ndx.Open(TZazFile::ReadWrite, TZazFile::DenyNone, TZazFile::OpenExisting);
    if (ok && Format() != 6) ok = Idx.Open(TZazFile::ReadWrite, TZazFile::DenyNone, TZazFile::OpenExisting);
    if (!ok) CloseFiles();
    return ok;
}

int TPCBoardMsgArea::CloseFiles() {
    Msg.Close();
    Ndx.Close();
    Idx.Close();
    return 1;
}

// Grows a file with zero bytes up to the given size, in pieces of at most 8192 bytes. A file
// already that long is left alone, never shortened.
int TPCBoardMsgArea::Extend(TZazFile& f, uint64_t size) {
    static const char zeros[8192] = {};
    for (uint64_t at = FileSize(f); at < size;) {
        const uint32_t n = (uint32_t)std::min<uint64_t>(sizeof zeros, size - at);
        if (!WriteFileAt(f, at, zeros, n)) return 0;
        at += n;
    }
    return 1;
}

int TPCBoardMsgArea::CreateFiles() {
    // A base that exists is never emptied: its messages would be lost.
    {
        // A scoped handle of its own does the check, so it is closed before Msg opens the same
        // name with CreateOrEmpty. Returning here also keeps RemoveFiles below away from a base
        // that already held data.
        TZazFile existing(Msg.GetName());
        struct stat st;
        if (existing.Open(TZazFile::ReadOnly, TZazFile::DenyNone, TZazFile::OpenExisting) &&
            fstat(existing.GetHandle(), &st) == 0 && st.st_size > 0)
            return 0;
    }
    const std::string path = Owner.GetPath();
    const size_t cut = path.find_last_of("/\\");
    // A path without a separator, or with its only one in first place, has no directory to create.
    if (cut != std::string::npos && cut > 0) {
        TPath p;
        if (p.SetPath(path.substr(0, cut).c_str(), "x", 0)) p.CreatePath();
    }
    // The block is blank except for the first 16 bytes, which hold the three counts at offsets 0,
    // 4 and 8.
    memset(BaseHeader, ' ', sizeof BaseHeader);
    memset(BaseHeader, 0, 16);
    // The header block has to be written before LockFiles, which reads that block back and fails
    // if it cannot.
    bool ok =
        Msg.Open(TZazFile::ReadWrite, TZazFile::DenyNone, TZazFile::CreateOrEmpty | TZazFile::OwnerOnly) &&
        WriteFileAt(Msg, 0, BaseHeader, BlockSize) && LockFiles();
    ok = ok &&
         Ndx.Open(TZazFile::ReadWrite, TZazFile::DenyNone, TZazFile::CreateOrEmpty | TZazFile::OwnerOnly) &&
         Extend(Ndx, NdxPadding);
    if (ok && Format() != 6)
        ok = Idx.Open(TZazFile::ReadWrite, TZazFile::DenyNone, TZazFile::CreateOrEmpty | TZazFile::OwnerOnly);
    if (ok && Format() == 8) {
        TZazFile rtf(RtfName.c_str());
        ok = rtf.Open(TZazFile::ReadWrite, TZazFile::DenyNone, TZazFile::CreateOrEmpty | TZazFile::OwnerOnly);
    }
    if (ok) {
        High = Low = Active = 0;
        memset(BaseHeader + 12, 0, 4);
        // Marks the counts as changed so that UnlockFiles writes them out; without it the call
        // would only release the lock.
        HeaderChanged = 1;
        ok = UnlockFiles();
    } else {
        UnlockFiles();
    }
    CloseFiles();
    // A partly created set is deleted, so a failed attempt leaves no incomplete base behind.
    if (!ok) RemoveFiles();
    return ok;
}

// Files that are not there count as removed, and the result of deleting the .rtf file is ignored;
// the first other file that exists but cannot be deleted ends the work with 0.
int TPCBoardMsgArea::RemoveFiles() {
    CloseFiles();
    unlink(RtfName.c_str());
    for (TZazFile* f : {&Msg, &Ndx, &Idx})
        if (f->Exist() && !f->Remove()) return 0;
    return 1;
}

// Takes the lock and loads the counts that the writing methods work from. It tries at least once,
// even with a wait of 0, then every 20 ms until the time is up. A steady clock keeps changes to
// the system time from stretching or cutting the wait.
int TPCBoardMsgArea::LockFiles() {
    HeaderChanged = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(LockWait());
    while (!Msg.Lock(16, 6)) {
        if (std::chrono::steady_clock::now() >= until) return 0;
        // No pump here: a timer dispatched now would run inside the caller's base operation.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The counts are read afresh under the lock because another program may have appended since
    // the last time; with an old High, WriteMessage would hand out a number already in use.
    if (ReadFileAt(Msg, 0, BaseHeader, BlockSize)) {
        High = GetMbf(BaseHeader);
        Low = GetMbf(BaseHeader + 4);
        Active = GetMbf(BaseHeader + 8);
        return 1;
    }
    log.Printf(*log.errorLevel, TLangTrans("PCB: Error reading Message Base Header record: %s"),
               Owner.GetTag());
    // A failed call must not keep the lock, since the caller has no reason to unlock after a 0.
    Msg.Unlock(16, 6);
    return 0;
}

// Writes the counts while the lock is still held, so the next program to lock sees them. The rest
// of the block goes back as LockFiles read it. Unlock is evaluated first, so the lock is released
// even when the write failed.
int TPCBoardMsgArea::UnlockFiles() {
    int ok = 1;
    if (HeaderChanged) {
        HeaderChanged = 0;
        PutMbf(BaseHeader, High);
        PutMbf(BaseHeader + 4, Low);
        PutMbf(BaseHeader + 8, Active);
        ok = WriteFileAt(Msg, 0, BaseHeader, BlockSize);
    }
    return Msg.Unlock(16, 6) && ok;
}

// Finds the index record of a number and sets CurrentOffset to its header's place in the message
// file. A result of 1 says only that the record was read: CurrentOffset stays 0 for an empty or
// deleted entry, so callers test both. The record stays in NdxRecord, Idx64 or Idx128, where later
// updates change it and write it back.
int TPCBoardMsgArea::Position(unsigned long number, bool quiet) {
    CurrentNumber = number;
    CurrentOffset = 0;
    // Numbers below Low have no record; without this test the unsigned subtraction below would
    // wrap to a huge offset.
    if ((long)number < Low) return 0;
    // Records follow one another from Low: with Low 1 and four-byte records, message 5 is at byte
    // 16.
    const uint64_t at = (uint64_t)(number - Low) * RecordSize();
    bool ok = false;
    switch (Format()) {
    case 6:
        ok = ReadFileAt(Ndx, at, NdxRecord, 4);
        if (ok) {
            const long v = GetMbf(NdxRecord);
            // Block numbers start at 1, the base header being block 1. A value of 11 gives offset
            // 10 * BlockSize, while 1 gives 0 and so counts as no message.
            if (v >= 1) CurrentOffset = (v - 1) * (long)BlockSize;
        }
        break;
    case 7:
        ok = ReadFileAt(Idx, at, Idx64, 64);
        if (ok) {
            const long offset = (int32_t)GetLe32(Idx64);
            if (offset >= 1) CurrentOffset = offset;
        }
        break;
    default:
        ok = ReadFileAt(Idx, at, Idx128, 128);
        if (ok) {
            const long point = GetMbf(Idx128 + IdxPoint);
            // All three marks must agree: a positive block number, the active byte and the
            // signature. An entry deleted by another program that cleared only one of them is thus
            // still skipped.
            if (point >= 1 && Idx128[HActive] == kActive && (int16_t)GetLe16(Idx128 + IdxCheck) == kIdxCheck)
                CurrentOffset = (point - 1) * (long)BlockSize;
        }
        break;
    }
    if (ok) return 1;
    // In format 8 a missing record for the highest number is passed over without a log entry,
    // though the result is still 0.
    if (quiet || (Format() == 8 && (long)number == High)) return 0;
    // An empty base has no records to read, so a failure there is not reported.
    if (High != 0)
        log.Printf(*log.errorLevel, TLangTrans("Error reading message index record: msg=%ld, %s"),
                   (long)number, Owner.GetTag());
    return 0;
}

// Starts at 1 even when Low is 0, as 0 is not used as a message number. Empty and deleted entries
// are skipped, but an unreadable record ends the scan.
void TPCBoardMsgArea::ScanMsgNumbers() {
    for (long n = std::max(Low, 1L); n <= High; n++) {
        if (!Position((unsigned long)n)) break;
        if (CurrentOffset > 0) AddMsgNumber((unsigned long)n);
    }
}

// Relies on Position having set CurrentOffset; an offset of 0 is refused because it would read the
// base header as a message.
int TPCBoardMsgArea::ReadMessageHeader() {
    if (CurrentOffset > 0 && ReadFileAt(Msg, (uint64_t)CurrentOffset, Header, BlockSize)) return 1;
    log.Printf(*log.errorLevel, TLangTrans("Error reading message header: msg=%ld (pos=%lu), %s"),
               (long)CurrentNumber, (unsigned long)CurrentOffset, Owner.GetTag());
    return 0;
}

int TPCBoardMsgArea::WriteMessageHeader() {
    if (WriteFileAt(Msg, (uint64_t)CurrentOffset, Header, BlockSize)) return 1;
    log.Printf(*log.errorLevel, TLangTrans("Error writing message header: msg=%ld (pos=%lu), %s"),
               (long)CurrentNumber, (unsigned long)CurrentOffset, Owner.GetTag());
    return 0;
}

// Looks the message up by msg.MsgNum and leaves its raw block in Header, with CurrentOffset set;
// ReadText depends on both.
int TPCBoardMsgArea::ReadHeader(TFidoMsg& msg) {
    if (!Position(msg.MsgNum) || CurrentOffset <= 0) return 0;
    if (!ReadMessageHeader()) return 0;
    TFidoMsgHeader& h = msg.Header;
    std::string to = GetPadded(Header + HTo, 25), from = GetPadded(Header + HFrom, 25),
                subject = GetPadded(Header + HSubject, 25);
    // This mark in a format 8 header means that a second block follows, holding the sender and
    // then the recipient in 64 characters each, in place of the 25-character fields.
    if (Format() == 8 && Header[HInet] == 0x0A) {
        unsigned char inet[BlockSize];
        if (!ReadFileAt(Msg, (uint64_t)CurrentOffset + BlockSize, inet, BlockSize)) {
            log.Printf(*log.errorLevel,
                       TLangTrans("PCB: Error reading 'internet' header: msg=%ld (pos=%lu), %s"),
                       (long)CurrentNumber, (unsigned long)CurrentOffset, Owner.GetTag());
            return 0;
        }
        // A zero first byte in the sender field frees its other 24 bytes to continue the subject,
        // for up to 49 characters in all.
        if (Header[HFrom] == 0) subject += GetPadded(Header + 59, 24);
        from = GetPadded(inet, 64);
        to = GetPadded(inet + 64, 64);
    }
    szcopy(h.toUserName, to.c_str(), sizeof h.toUserName);
    szcopy(h.fromUserName, from.c_str(), sizeof h.fromUserName);
    szcopy(h.subject, subject.c_str(), sizeof h.subject);

    uint32_t attr = 0;
    // The status character combines two flags: '*' is private, '+' private and received, '-'
    // received, and anything else neither.
    switch (Header[HStatus]) {
    case '*':
        attr |= TFidoAttr::Private;
        break;
    case '+':
        attr |= TFidoAttr::Private | TFidoAttr::Received;
        break;
    case '-':
        attr |= TFidoAttr::Received;
        break;
    default:
        break;
    }
    if (Header[HEcho] == 'E') {
        attr |= TFidoAttr::Local;
        if (Owner.GetBase().Type == 2) {
            TAddressX own;
            own.ParseAddress(Owner.GetBase().OriginAka);
            msg.SetAddresses(own, msg.Dest);
        }
    } else {
        // Remembers that the record had no 'E' flag; FillHeader tests the same bit and writes a
        // space again.
        attr |= 0x40000000u;
    }
    msg.Attr = TFidoAttr((uint32_t)msg.Attr | attr);

    // Dates: "MM-DD-YY" and "HH:MM"; the read date as the number YYMMDD.
    const std::string date((const char*)Header + HDate, 8), time((const char*)Header + HTime, 5);
    int mo, d, y, hh, mi;
    TZazTime t;
    // The ranges are checked before the time is set, so a blank or garbled field leaves the
    // message's written date as it was.
    if (sscanf(date.c_str(), "%02d-%02d-%02d", &mo, &d, &y) == 3 &&
        sscanf(time.c_str(), "%02d:%02d", &hh, &mi) == 2 && mo >= 1 && mo <= 12 && d >= 1 && d <= 31 &&
        y >= 0 && y <= 99 && hh >= 0 && hh < 24 && mi >= 0 && mi < 60) {
        t.SetTime(FullYear(y), mo, d, hh, mi, 0);
        h.SetDateWritten(t);
    }
    const long readDate = GetMbf(Header + HReadDate);
    const std::string readTime((const char*)Header + HReadTime, 5);
    // A number of 0 means not read yet. For example, 260315 splits into year 26, month 3 and day
    // 15, which is 2026; 101 is 1 January 2000, its leading zeros lost in the number.
    if (readDate > 0 && readDate <= 991231 && sscanf(readTime.c_str(), "%02d:%02d", &hh, &mi) == 2) {
        y = (int)(readDate / 10000);
        mo = (int)(readDate / 100 % 100);
        d = (int)(readDate % 100);
        if (mo >= 1 && mo <= 12 && d >= 1 && d <= 31 && hh >= 0 && hh < 24 && mi >= 0 && mi < 60) {
            t.SetTime(FullYear(y), mo, d, hh, mi, 0);
            h.SetDateArrived(t);
        }
    }
    return 1;
}

// Works on the header and offset left by the last ReadHeader, so it must follow that call for the
// same message.
int TPCBoardMsgArea::ReadText(TFidoMsg& msg) {
    msg.Text.Empty();
    if (CurrentOffset <= 0) return 0;
    const bool inet = Format() == 8 && Header[HInet] == 0x0A;
    // The stored count includes the header block and, where present, the extra name block: a count
    // of 4 means 3 text blocks, or 2 with the name block.
    int blocks = (int)Header[HBlocks] - (inet ? 2 : 1);
    uint64_t at = (uint64_t)CurrentOffset + BlockSize * (inet ? 2 : 1);
    std::string text;
    for (int b = 0; b < blocks; b++, at += BlockSize) {
        char block[BlockSize];
        // If the file ends early, the text read so far is kept and the call still succeeds.
        if (!ReadFileAt(Msg, at, block, BlockSize)) break;
        unsigned n = BlockSize;
        // Only the last block has padding to strip; spaces at the end of an earlier block belong
        // to the text.
        if (b == blocks - 1)
            while (n && (block[n - 1] == 0 || block[n - 1] == ' '))
                n--;
        // A zero byte inside the text becomes a dot, so none is left to end it early where it is
        // handled as a C string.
        for (unsigned i = 0; i < n; i++)
            text += block[i] == 0 ? '.' : (unsigned char)block[i] == kLineEnd ? '\r' : block[i];
    }
    msg.Text.PutBlock(text.data(), text.size());
    TFidoSubFields& s = msg.SubFields;
    s.KludgeSet.ParseTextAtStart(msg.Text);
    s.AddressSet.ParseTextAtStart(msg.Text);
    // For this base type the addresses come from the text itself, which is why the parsing above
    // has to run first. If a line is missing, that address is set to a default one.
    if (Owner.GetBase().Type == 4) {
        TAddressX orig, dest;
        if (const char* f = s.AddrFrom.GetText()) orig.ParseAddress(f);
        if (const char* t = s.AddrTo.GetText()) dest.ParseAddress(t);
        msg.SetAddresses(orig, dest);
    }
    return 1;
}

// Builds the whole block in Header without touching the disk. The blocks argument must already
// include the header block and fit in one byte, which WriteMessage ensures by its limit.
void TPCBoardMsgArea::FillHeader(TFidoMsg& msg, unsigned long number, unsigned blocks) {
    // Fields not set below, such as the password, stay blank.
    memset(Header, ' ', sizeof Header);
    const uint32_t attr = msg.Attr;
    const bool priv = attr & TFidoAttr::Private, read = attr & TFidoAttr::Received;
    Header[HStatus] = priv ? (read ? '+' : '*') : (read ? '-' : ' ');
    PutMbf(Header + HNum, (long)number);
    PutMbf(Header + HRef, 0);
    Header[HBlocks] = (unsigned char)blocks;
    TZazTime t;
    msg.Header.GetDateWritten(t);
    char text[16];
    snprintf(text, sizeof text, "%02d-%02d-%02d", t.month % 100, t.day % 100, t.year % 100);
    memcpy(Header + HDate, text, 8);
    snprintf(text, sizeof text, "%02d:%02d", t.hour % 100, t.minute % 100);
    memcpy(Header + HTime, text, 5);
    PutPadded(Header + HTo, msg.Header.toUserName, 25);
    const TPackedDosTime& arrived = msg.Header.dateArrived;
    // A packed date and time of zero means the message has not been received: the number is then 0
    // and the time stays blank, which ReadHeader takes as no read date.
    if (arrived.date || arrived.time) {
        msg.Header.GetDateArrived(t);
        // 15 March 2026 becomes 26 * 10000 + 3 * 100 + 15 = 260315, well within the exact range of
        // the number format.
        PutMbf(Header + HReadDate, (long)(t.year % 100) * 10000 + t.month * 100 + t.day);
        snprintf(text, sizeof text, "%02d:%02d", t.hour % 100, t.minute % 100);
        memcpy(Header + HReadTime, text, 5);
    } else {
        PutMbf(Header + HReadDate, 0);
    }
    PutPadded(Header + HFrom, msg.Header.fromUserName, 25);
    PutPadded(Header + HSubject, msg.Header.subject, 25);
    Header[HActive] = kActive;
    Header[HEcho] = (attr & (TFidoAttr::Sent | 0x40000000u)) ? ' ' : 'E';
}

// Writes the record of CurrentNumber from CurrentOffset and the index buffer, so Position or
// WriteMessage must have filled these for the same message. For a header at 10 * BlockSize the
// block number is 11; once deleted, the offset is negative and it becomes -9, which Position reads
// as no message.
int TPCBoardMsgArea::WriteIndexRecords() {
    if ((long)CurrentNumber < Low) return 0;
    const uint64_t k = CurrentNumber - (unsigned long)Low;
    // Block number of the header; a deleted message's offset is negative.
    const long point = CurrentOffset / (long)BlockSize + 1;
    if (Ndx.IsOpen()) {
        unsigned char rec[4];
        PutMbf(rec, point);
        const uint64_t at = k * 4;
        // The first Extend fills any gap before the record with zeros, which read as empty
        // entries; the last one rounds the file up to a multiple of NdxPadding, so a file one
        // record past a multiple grows to the next.
        if (!Extend(Ndx, at) || !WriteFileAt(Ndx, at, rec, 4) ||
            !Extend(Ndx, (FileSize(Ndx) + NdxPadding - 1) / NdxPadding * NdxPadding)) {
            log.Printf(*log.errorLevel, TLangTrans("PCB: Error writing NDX index: msg=%ld (pos=%lu), %s"),
                       (long)CurrentNumber, (unsigned long)at, Owner.GetTag());
            return 0;
        }
    }
    if (Format() == 6) return 1;
    bool ok;
    if (Format() == 7) {
        // Format 7 keeps the byte offset itself rather than a block number, so a deleted message
        // shows as a negative value.
        PutLe32(Idx64, (uint32_t)(int32_t)CurrentOffset);
        ok = Extend(Idx, k * 64) && WriteFileAt(Idx, k * 64, Idx64, 64);
    } else {
        PutMbf(Idx128 + IdxPoint, point);
        PutLe16(Idx128 + IdxCheck, (uint16_t)kIdxCheck);
        PutLe32(Idx128 + IdxCurNum, (uint32_t)CurrentNumber);
        // A deleted entry also loses its message number and active byte, while IdxCurNum still
        // names the message.
        if (point < 1) {
            PutMbf(Idx128 + HNum, 0);
            Idx128[HActive] = 0;
        }
        ok = Extend(Idx, k * 128) && WriteFileAt(Idx, k * 128, Idx128, 128);
    }
    if (!ok)
        log.Printf(*log.errorLevel, TLangTrans("Error writing message index record: msg %ld, area %s"),
                   (long)CurrentNumber, Owner.GetTag());
    return ok;
}

// Appends one message under the number after High. The base must be locked first: LockFiles
// supplies the counts that give the number, and UnlockFiles stores the raised ones.
int TPCBoardMsgArea::WriteMessage(TFidoMsg& msg) {
    // Brings the counts of an empty base into one form. A new base has Low 0 and High 0, which
    // become 1 and 0, so its first message gets number 1.
    if (Low < 0) Low = 0;
    if (High < Low - 1) High = Low - 1;
    if (Low == 0 && High <= Low) {
        Low = 1;
        High = 0;
    }
    const unsigned long number = (unsigned long)High + 1;
    CurrentNumber = number;
    msg.MsgNum = number;
    msg.AddEndKludges();

    std::string text;
    if (Owner.GetBase().Type == 4) {
        TAddressString o{TAddressX(msg.Orig)}, d{TAddressX(msg.Dest)};
        text += std::string("To: ") + d.GetString() + (char)kLineEnd;
        text += std::string("From: ") + o.GetString() + (char)kLineEnd;
    }
    const char* p = msg.GetTextStart();
    const unsigned long n = msg.GetTextLength();
    for (unsigned long i = 0; i < n; i++) {
        // CR LF becomes a single line mark, since the LF is skipped; an LF without a CR before it
        // is copied as it stands.
        if (p[i] == '\r') {
            text += (char)kLineEnd;
            if (i + 1 < n && p[i + 1] == '\n') i++;
        } else {
            text += p[i];
        }
    }
    // Rounds up to whole blocks; an empty text gives 0, and the message is then a header block
    // alone.
    size_t blocks = (text.size() + BlockSize - 1) / BlockSize;
    if (blocks > MaxTextBlocks) {
        // The header counts blocks in one byte: what does not fit is said, not lost in silence.
        log.Printf(*log.errorLevel, TLangTrans("PCB: message text cut to %u blocks: msg=%ld (%lu bytes), %s"),
                   MaxTextBlocks, (long)number, (unsigned long)text.size(), Owner.GetTag());
        blocks = MaxTextBlocks;
        text.resize(blocks * BlockSize);
    }
    // Fills the last block with spaces, which ReadText takes off again.
    text.resize(blocks * BlockSize, ' ');

    uint64_t offset = FileSize(Msg);
    // A write that stopped midway can leave the file at an odd length. Headers must start on a
    // block boundary, because the indexes of formats 6 and 8 hold block numbers and could not
    // point to one elsewhere.
    if (offset % BlockSize) {
        const uint64_t up = (offset + BlockSize - 1) / BlockSize * BlockSize;
        if (!Extend(Msg, up)) return 0;
        offset = up;
    }
    CurrentOffset = (long)offset;
    FillHeader(msg, number, (unsigned)blocks + 1);
    // The text first, then the header: a header is never on disk before the text it counts.
    if (!text.empty() && !WriteFileAt(Msg, offset + BlockSize, text.data(), (uint32_t)text.size())) {
        log.Printf(*log.errorLevel, TLangTrans("Error writing message text: %ld, area %s"), (long)number,
                   Owner.GetTag());
        return 0;
    }
    if (!WriteMessageHeader()) return 0;
    if (Format() == 7) {
        // The 64-byte record starts zeroed and repeats the number, both names and the status; the
        // offset is added by WriteIndexRecords.
        memset(Idx64, 0, sizeof Idx64);
        PutLe32(Idx64 + 4, (uint32_t)number);
        memcpy(Idx64 + 8, Header + HTo, 25);
        memcpy(Idx64 + 33, Header + HFrom, 25);
        Idx64[58] = Header[HStatus];
    } else if (Format() == 8) {
        // The format 8 record is a copy of the header, in which WriteIndexRecords then overwrites
        // bytes 108 to 117 with the block number, the signature and the message number.
        memcpy(Idx128, Header, sizeof Idx128);
    }
    if (!WriteIndexRecords()) return 0;
    // The counts move only after every write has succeeded. After a failure the number is free for
    // the next message.
    High++;
    Active++;
    HeaderChanged = 1;
    AddMsgNumber(number);
    return 1;
}

// Only the received flag is translated; for other bits the header and index are written back
// unchanged and the call succeeds. Setting it turns '*' into '+' and a space into '-', clearing
// does the reverse, and other status characters stay as they are.
int TPCBoardMsgArea::SetMessageAttr(unsigned long number, unsigned long bits, int clear) {
    if (!Position(number) || CurrentOffset <= 0 || !ReadMessageHeader()) return 0;
    if (bits & TFidoAttr::Received) {
        unsigned char& s = Header[HStatus];
        if (clear)
            s = s == '+' ? '*' : s == '-' ? ' ' : s;
        else
            s = s == '*' ? '+' : s == ' ' ? '-' : s;
    }
    if (!WriteMessageHeader()) return 0;
    // A format 6 index holds nothing but the block number, so there is no copy of the status to
    // update.
    if (Format() == 6) return 1;
    if (Format() == 7)
        Idx64[58] = Header[HStatus];
    else
        Idx128[HStatus] = Header[HStatus];
    return WriteIndexRecords();
}

// Clears the 'E' flag, so ReadHeader no longer reports the message as local. Only the format 8
// index has a copy of this flag to keep in step.
int TPCBoardMsgArea::MarkMessageSent(unsigned long number) {
    if (!Position(number) || CurrentOffset <= 0 || !ReadMessageHeader()) return 0;
    Header[HEcho] = ' ';
    if (!WriteMessageHeader()) return 0;
    if (Format() == 8) {
        Idx128[HEcho] = ' ';
        return WriteIndexRecords();
    }
    return 1;
}

// Changes the index alone: the header and text stay in the message file, and High and Low do not
// move, so the number is not given out again. A second call finds no offset and returns 0, which
// keeps Active from being lowered twice.
int TPCBoardMsgArea::DeleteMessage(unsigned long number) {
    if (!Position(number) || CurrentOffset <= 0) return 0;
    CurrentOffset = -CurrentOffset;
    if (!WriteIndexRecords()) return 0;
    HeaderChanged = 1;
    Active--;
    return 1;
}

void TPCBoardMsgArea::PackMessages(TMsgArea&) {
    log.Printf(*log.errorLevel, "TPCBoardMsgArea::PackMessages");
}

// The area is closed first so that no handle is open on the old names. The first rename that fails
// stops the rest and gives 0.
int TPCBoardMsgArea::RenameFiles(const char* newName) {
    Owner.Close();
    if (!Msg.Exist()) return 0;
    return RenameBaseFile(Msg, newName, "") && RenameBaseFile(Ndx, newName, ".ndx") &&
           RenameBaseFile(Idx, newName, ".idx");
}

// Serves both message headers and format 8 index records, as these share one layout; index adds
// the three fields that only the latter have. The dates and times are copied by length because
// they have no terminator.
void TPCBoardMsgArea::Dump(const unsigned char* r, bool index) {
    const std::string date((const char*)r + HDate, 8), time((const char*)r + HTime, 5),
        rtime((const char*)r + HReadTime, 5);
    char rdate[16];
    snprintf(rdate, sizeof rdate, "%ld", GetMbf(r + HReadDate));
    log.Printf(*log.normalLevel, "num=%ld status=%s ref=%ld blocks=%d date=%s %s read date=%s %s",
               GetMbf(r + HNum), Printable(r[HStatus], false).c_str(), GetMbf(r + HRef), (int)r[HBlocks],
               date.c_str(), time.c_str(), rdate, rtime.c_str());
    log.Printf(*log.normalLevel, "   from=%s to=%s subject=%s", GetPadded(r + HFrom, 25).c_str(),
               GetPadded(r + HTo, 25).c_str(), GetPadded(r + HSubject, 25).c_str());
    log.Printf(*log.normalLevel, "   hasreply=%s active=%s echo flag=%s file=%s%s%s inet=%s sendinet=%s",
               Printable(r[HHasReply], false).c_str(), Printable(r[HActive], true).c_str(),
               Printable(r[HEcho], false).c_str(), Printable(r[HFile], true).c_str(),
               Printable(r[HFile + 1], true).c_str(), Printable(r[HFile + 2], true).c_str(),
               Printable(r[HInet], false).c_str(), Printable(r[HSendInet], false).c_str());
    if (index)
        log.Printf(*log.normalLevel, "   IdxPoint=%ld IdxCheck=%hd CurNum5=%ld (0x%lX)", GetMbf(r + IdxPoint),
                   (short)GetLe16(r + IdxCheck), (long)GetLe32(r + IdxCurNum),
                   (unsigned long)GetLe32(r + IdxCurNum));
}

void TPCBoardMsgArea::PrintAreaInfo() {
    Abort.Pump();
    log.Printf(*log.normalLevel, TLangTrans("PCBoard message area (%s, %s)"), Owner.GetTag(),
               Owner.GetPath());
    log.Printf(*log.normalLevel, TLangTrans("High / Low / Active msgs: %ld / %ld / %ld"), High, Low, Active);
    // This is the span of numbers, deleted ones included, so it can be larger than Active.
    log.Printf(*log.normalLevel, TLangTrans("Messages (n=%ld):"), High - Low + 1);
    TFidoMsg scratch(log);
    for (long n = std::max(Low, 1L); n <= High && !Abort.IsAbortedPump(); n++) {
        if (!Position((unsigned long)n)) break;
        if (Format() == 6) {
            log.Printf(*log.normalLevel, "num=%ld IdxPoint=%ld", n, GetMbf(NdxRecord));
        } else if (Format() == 7) {
            log.Printf(*log.normalLevel, "num=%ld Offset=0x%lX MsgNum=%ld Status=%s", n,
                       (unsigned long)GetLe32(Idx64), (long)GetLe32(Idx64 + 4),
                       Printable(Idx64[58], false).c_str());
            log.Printf(*log.normalLevel, "From=%s To=%s Date=%hu", GetPadded(Idx64 + 33, 25).c_str(),
                       GetPadded(Idx64 + 8, 25).c_str(), (unsigned short)GetLe16(Idx64 + 59));
        } else {
            Dump(Idx128, true);
        }
        // Empty and deleted entries show their index record only, as there is no header to read.
        if (CurrentOffset <= 0) continue;
        // One message object serves the whole loop, so it is cleared and given the new number
        // before ReadHeader looks it up.
        scratch.Flush((unsigned long)n);
        if (!ReadHeader(scratch)) continue;
        Dump(Header, false);
        ReadText(scratch);
        // The text keeps its line ends in the dump; other controls in it are shown escaped.
        log.PutLines(*log.normalLevel, std::string(scratch.GetTextStart(), scratch.GetTextLength()).c_str());
    }
}
