// Subfield records and kludge lines.
#include "util/kludge.h"

#include "platform/codepage.h"
#include "util/strings.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The header is 8 bytes: LoID at 0, HiID at 2, DatLen at 4. DatLen counts the data alone, so the
// next record starts HeaderSize + DatLen further on.
void PutHeader(unsigned char* out, uint16_t loId, uint16_t hiId, uint32_t datLen) {
    PutLe16(out, loId);
    PutLe16(out + 2, hiId);
    PutLe32(out + 4, datLen);
}

// What may follow the block at the end of a text: line ends, blanks and zero bytes.
bool IsTrailingByte(char c) {
    return c == '\r' || c == '\n' || c == ' ' || c == 0;
}

} // namespace

// ---- subfields

TSubFields::TSubFields(TLogWrite& log, unsigned int size) : TLogOwner(log), Buffer(size, 0) {}

void TSubFields::Flush() {
    Buffer.Empty();
    Current = -1;
}

// The current offset is forgotten first, since it refers to the old content. A failed GetBuffer
// leaves an empty list, not half of one.
int TSubFields::Read(TMemBuffer& in, unsigned long n) {
    Current = -1;
    if (!in.GetBuffer(Buffer, n)) {
        Buffer.Empty();
        return 0;
    }
    return Buffer.GetEndOfData() == n;
}

int TSubFields::Write(TMemBuffer& out) const {
    return out.PutBuffer(Buffer);
}

// The checks subtract from what remains instead of adding to offset, so a huge DatLen cannot wrap
// round; offset > length must come first for the same reason. With length 20 and offset 12, 8
// bytes remain: the header fits and DatLen must be 0. An offset equal to length gives null, which
// is how the walks over the records end.
unsigned char* TSubFields::GetRecord(unsigned long offset) const {
    const unsigned long length = GetLength();
    if (offset > length || length - offset < HeaderSize) return nullptr;
    unsigned char* r = At(offset);
    if (GetDatLen(r) > length - offset - HeaderSize) return nullptr;
    return r;
}

// Running off the end sets Current back to -1, so the call after a null starts again at the first
// record.
unsigned char* TSubFields::NextField() {
    unsigned long next = 0;
    if (Current >= 0) next = (unsigned long)Current + HeaderSize + GetDatLen(At((unsigned long)Current));
    unsigned char* r = GetRecord(next);
    Current = r ? (long)next : -1;
    return r;
}

// A match becomes the current record, so further calls with fromStart 0 step through several
// records with the same LoID.
unsigned char* TSubFields::FindField(unsigned short loId, int fromStart) {
    if (fromStart) Current = -1;
    while (unsigned char* r = NextField())
        if (GetLoID(r) == loId) return r;
    return nullptr;
}

unsigned char* TSubFields::AddField(unsigned short loId) {
    if (GetRoom() < HeaderSize) return nullptr;
    unsigned char header[HeaderSize];
    PutHeader(header, loId, 0, 0);
    // Taken before the write, because GetLength moves on with it.
    const unsigned long offset = GetLength();
    if (!Buffer.PutBlock(header, HeaderSize)) return nullptr;
    Current = (long)offset;
    return At(offset);
}

unsigned char* TSubFields::AddField(unsigned short loId, const char* text) {
    if (!text) return nullptr;
    const unsigned long n = strlen(text);
    // Header and text are checked together, so a text that does not fit leaves no empty record
    // behind.
    if (GetRoom() < HeaderSize + n) return nullptr;
    if (!AddField(loId)) return nullptr;
    return AddFieldData(text, n);
}

unsigned char* TSubFields::AddFieldData(const void* data, unsigned long n) {
    if (Current < 0) return nullptr;
    unsigned char* r = At((unsigned long)Current);
    // Only the last record can grow: data after a middle record would land inside the next one.
    if ((unsigned long)Current + HeaderSize + GetDatLen(r) != GetLength()) return nullptr;
    if (GetRoom() < n) return nullptr;
    if (n && !Buffer.PutBlock(data, n)) return nullptr;
    r = At((unsigned long)Current);
    // DatLen is raised only after the data is in, so the record does not claim bytes that were not
    // written.
    PutHeader(r, GetLoID(r), GetHiID(r), GetDatLen(r) + (uint32_t)n);
    return r;
}

// Builds the record in one of three ways: in place at the end of the content, through a small
// stack copy, or in separate writes. Five bytes with the zero byte give a total of 14 and a DatLen
// of 6.
unsigned char* TSubFields::AddFieldBytes(unsigned short loId, const void* data, unsigned long n, bool zero) {
    const unsigned long total = HeaderSize + n + (zero ? 1 : 0);
    // The room check covers the whole record, and the in-place branch below relies on it, as it
    // writes without any check of its own.
    if (GetRoom() < total || (n && !data)) return nullptr;
    const unsigned long offset = GetLength();
    unsigned char small[HeaderSize + 256];
    // In-place building works only when the write position stands at the end of the content,
    // because SkipCur then moves that position over the new record.
    if (Buffer.GetPosition() == offset) {
        // Room was checked: the record is built in place at the end of the content.
        unsigned char* r = (unsigned char*)Buffer.GetPointer(offset);
        PutHeader(r, loId, 0, (uint32_t)(total - HeaderSize));
        if (n) memcpy(r + HeaderSize, data, n);
        if (zero) r[HeaderSize + n] = 0;
        Buffer.SkipCur((long)total);
    } else if (total <= sizeof small) {
        // Most records are short lines: one write of the whole record.
        PutHeader(small, loId, 0, (uint32_t)(total - HeaderSize));
        if (n) memcpy(small + HeaderSize, data, n);
        if (zero) small[HeaderSize + n] = 0;
        if (!Buffer.PutBlock(small, total)) return nullptr;
    } else {
        // Reached by records over 264 bytes in total, which means more than 255 bytes of data when
        // a zero byte follows.
        unsigned char header[HeaderSize];
        PutHeader(header, loId, 0, (uint32_t)(total - HeaderSize));
        const unsigned char nul = 0;
        if (!Buffer.PutBlock(header, HeaderSize) || (n && !Buffer.PutBlock(data, n)) ||
            (zero && !Buffer.PutBlock(&nul, 1))) {
            // Takes back whatever part was written. The header already states the full length, so
            // a partial record would make GetRecord return null there and end every later walk at
            // that point.
            Buffer.SkipHead(-(long)(GetLength() - offset));
            return nullptr;
        }
    }
    Current = (long)offset;
    return At(offset);
}

// Marks every match in place and keeps its DatLen, which walks still need to step over it. No
// offset changes until Compact.
void TSubFields::RemoveField(unsigned short loId) {
    for (unsigned long offset = 0; unsigned char* r = GetRecord(offset); offset += HeaderSize + GetDatLen(r))
        if (GetLoID(r) == loId) PutHeader(r, loId, Removed, GetDatLen(r));
}

// Kept records are copied aside first because the buffer is emptied before it is refilled. Records
// after a dropped one move to lower offsets, and the offsets a TKludge holds in its Lines are not
// adjusted.
void TSubFields::Compact() {
    std::vector<unsigned char> kept;
    for (unsigned long offset = 0; unsigned char* r = GetRecord(offset); offset += HeaderSize + GetDatLen(r))
        if (GetHiID(r) != Removed) kept.insert(kept.end(), r, r + HeaderSize + GetDatLen(r));
    Buffer.Empty();
    if (!kept.empty()) Buffer.PutBlock(kept.data(), kept.size());
    Current = -1;
}

// ---- views of a record

const char* TSubFieldInfo::GetName() const {
    const TSubFieldName* table = GetNameTable();
    if (!table) return "No name table";
    // The table is consulted only for records with HiID 0; any other value, Removed included, gets
    // this fixed text.
    if (TSubFields::GetHiID(Record) != 0) return "HiID";
    for (; table->Name; table++)
        if (table->LoID == TSubFields::GetLoID(Record)) return table->Name;
    return "Unknown";
}

char* TSubFieldInfo::GetAsString(char* out, unsigned int size) const {
    if (!out || size == 0) return out;
    MemToStr(out, TSubFields::GetData(Record), TSubFields::GetDatLen(Record), size);
    return out;
}

char* TSubFieldInfo::GetAsPrintableString(char* out, unsigned int size) const {
    if (!out || size == 0) return out;
    const unsigned char* data = TSubFields::GetData(Record);
    const uint32_t n = TSubFields::GetDatLen(Record);
    unsigned used = 0;
    // An escape takes 4 characters and the terminator one more. With size 10 the last pass starts
    // at used 4, an escape brings it to 8, and the terminator goes to out[8]. A size below 6 gives
    // an empty string.
    for (uint32_t i = 0; i < n && size - used > 5; i++) {
        if (data[i] >= 0x20) {
            out[used++] = (char)data[i];
        } else {
            snprintf(out + used, size - used, "<%02x>", data[i]);
            used += 4;
        }
    }
    out[used] = 0;
    OemToAnsi(out, out); // message bytes are in the OEM set
    return out;
}

const char* TSubFieldString::GetField(unsigned short loId) {
    // Cleared first, so a missing record gives an empty text and not the previous one. The
    // returned pointer is to this object's own array, which the next call overwrites.
    Text[0] = 0;
    if (const unsigned char* r = Fields.FindField(loId, 1))
        MemToStr(Text, TSubFields::GetData(r), TSubFields::GetDatLen(r), sizeof Text);
    return Text;
}

// ---- one kind of kludge

TKludge::TKludge(TKludges& set, unsigned short loId, const char* keyword, int skipBlanks, int skipColons)
    : Fields(set.GetSubFields()), LoID(loId), SkipBlanks((int16_t)(skipBlanks != 0)),
      SkipColons((int16_t)(skipColons != 0)) {
    szcopy(Keyword, keyword, sizeof Keyword);
    KeywordLength = (unsigned)strlen(Keyword);
    // Runs up to and including KeywordLength, so the terminator is copied too.
    for (unsigned i = 0; i <= KeywordLength; i++)
        UpperKeyword[i] = AsciiUpper(Keyword[i]);
    // Must stay last: AddKludge reads the keyword, its length and its upper-case form to fill the
    // look-up tables.
    set.AddKludge(this);
}

// The keyword "--- " gives a BareLength of 3. A keyword without trailing blanks gets 0, as it
// already matches a line holding nothing else.
void TKludge::AllowBare() {
    unsigned n = KeywordLength;
    while (n > 0 && Keyword[n - 1] == ' ')
        n--;
    BareLength = n < KeywordLength ? n : 0;
}

bool TKludge::IsBareLine(const char* text, unsigned length) const {
    if (!BareLength || length != BareLength) return false;
    for (unsigned i = 0; i < length; i++)
        if (AsciiUpper(text[i]) != UpperKeyword[i]) return false;
    return true;
}

int TKludge::AddLine(const char* text) {
    // An empty string is dropped here and counts as success, even for a kind that allows the bare
    // keyword; only the overload with a length can add an empty line.
    if (!text || !*text) return 1;
    return AddLine(text, (unsigned)strlen(text));
}

int TKludge::AddLine(const char* text, unsigned int length) {
    if (!text) return 1;
    // With both flags set, blanks and colons are skipped in any mixture, so ": : x" becomes "x".
    while (length > 0 && ((SkipBlanks && *text == ' ') || (SkipColons && *text == ':'))) {
        text++;
        length--;
    }
    // An empty line is dropped, except by a kind whose keyword may stand alone: it keeps the line.
    if (length == 0 && !BareLength) return 1;
    // The added zero byte makes DatLen the text length plus one. TKludgeLines::GetNext insists on
    // that byte, and it lets an empty line be a record with a DatLen of 1.
    unsigned char* r = Fields.AddFieldBytes(LoID, text, length, true);
    if (!r) return 0;
    // The offset is stored, not the pointer, and each later read looks the record up again.
    const unsigned long offset = Fields.GetOffset(r);
    // A line of another kind in between does not drop the earlier lines: a message whose kludges
    // interleave (Via lines between other kludges) keeps all of them when written back.
    if (Lines.Add((uint32_t)offset) < 0) return 0;
    return 1;
}

const char* TKludge::GetText() const {
    TKludgeLines lines(*this);
    return lines.GetNext();
}

int TKludge::AddLines(TSubFields& other, unsigned short loId) {
    // Forgets this kind's line offsets only; the records themselves stay in Fields.
    Flush();
    // Only the records there now: the other list may be our own, which grows as lines are added.
    const unsigned long end = other.GetLength();
    for (unsigned long offset = 0; offset < end;) {
        const unsigned char* r = other.GetRecord(offset);
        if (!r) break;
        // Worked out before AddLine, which may append to the same list while r is in use.
        const unsigned long next = offset + TSubFields::HeaderSize + TSubFields::GetDatLen(r);
        if (TSubFields::GetLoID(r) == loId) {
            const char* data = (const char*)TSubFields::GetData(r);
            unsigned length = TSubFields::GetDatLen(r);
            // One closing zero byte is left off because AddLine puts its own after the text.
            if (length > 0 && data[length - 1] == 0) length--;
            if (length > 0 && !AddLine(data, length)) return 0;
        }
        offset = next;
    }
    return 1;
}

// The copies carry no zero byte: "abc" is stored here with DatLen 4 and written to the other list
// with 3. Empty lines are skipped.
int TKludge::WriteKludge(TSubFields& other, unsigned short loId) const {
    TKludgeLines lines(*this);
    while (const char* text = lines.GetNext()) {
        if (!*text) continue;
        if (!other.AddField(loId, text)) return 0;
    }
    return 1;
}

unsigned TKludge::FormatLine(const char* text, unsigned length, char* line) const {
    // Keyword, blank and text in at most LineSize - 2 characters, then the CR; a longer text is
    // cut, and a text ends at a zero byte inside its record.
    constexpr unsigned room = LineSize - 2;
    unsigned t = (unsigned)strnlen(text, length);
    if (t == 0 && BareLength) {
        memcpy(line, Keyword, BareLength); // the keyword alone, as it came
        line[BareLength] = '\r';
        return BareLength + 1;
    }
    unsigned n = KeywordLength < room ? KeywordLength : room;
    memcpy(line, Keyword, n);
    if (SkipBlanks && n < room) line[n++] = ' ';
    // n is at most room here, so the subtraction cannot wrap. A 10-character keyword and a blank
    // leave 298 - 11 = 287 characters for the text; with the CR the line is 299 bytes. No zero
    // byte is added.
    if (t > room - n) t = room - n;
    memcpy(line + n, text, t);
    n += t;
    line[n++] = '\r';
    return n;
}

// Stops at the first failed write; lines already put in the buffer stay there.
int TKludge::WriteKludge(TMemBuffer& out) const {
    if (!Lines.GetN()) return 1;
    TKludgeLines lines(*this);
    while (const char* text = lines.GetNext()) {
        char line[LineSize];
        if (!out.PutBlock(line, FormatLine(text, lines.GetLength(), line))) return 0;
    }
    return 1;
}

const char* TKludgeLines::GetNext() {
    if (Index >= Kludge.Lines.GetN()) {
        Index = 0;
        return nullptr;
    }
    const unsigned char* r = Kludge.Fields.GetRecord(Kludge.Lines[Index]);
    // A missing record counts as length 0. The test below checks r before it reads the LoID, and n
    // before it reads the last byte.
    const uint32_t n = r ? TSubFields::GetDatLen(r) : 0;
    // The records may have gone (the subfields were flushed): end rather than read garbage.
    if (!r || TSubFields::GetLoID(r) != Kludge.LoID || n == 0 || TSubFields::GetData(r)[n - 1] != 0) {
        Index = 0;
        return nullptr;
    }
    Index++;
    Length = n - 1;
    return (const char*)TSubFields::GetData(r);
}

// ---- the set

TKludges::TKludges(TSubFields& fields, unsigned int capacity)
    : Fields(fields), Capacity(capacity), Kludges(new TKludge*[capacity ? capacity : 1]) {
    // AddKludge measures this array with strlen, so it must start out as an empty string.
    FirstChars[0] = 0;
}

TKludges::~TKludges() {
    delete[] Kludges;
}

void TKludges::AddKludge(TKludge* kludge) {
    // A kind beyond the capacity is ignored without any sign to the caller.
    if (!kludge || Count >= Capacity) return;
    if (Count < 64 && kludge->GetKeywordLength() > 0) {
        // The bit number is the kind's index in Kludges, so the bits must be set before Count goes
        // up.
        const uint64_t bit = uint64_t(1) << Count;
        ByFirst[(unsigned char)kludge->UpperKeyword[0]] |= bit;
        // A one-character keyword fits whatever comes second, so its bit goes into every BySecond
        // entry; Short serves lines of just one character.
        if (kludge->GetKeywordLength() == 1) {
            Short |= bit;
            for (uint64_t& m : BySecond)
                m |= bit;
        } else {
            BySecond[(unsigned char)kludge->UpperKeyword[1]] |= bit;
        }
    }
    Kludges[Count++] = kludge;
    const char first = kludge->GetKeyword()[0];
    if (!first) return;
    // Both cases are entered so that the first-character test ignores case. For a character
    // without case both are equal, and memchr stops the second entry.
    for (char c : {AsciiUpper(first), AsciiLower(first)}) {
        size_t n = strlen(FirstChars);
        if (!memchr(FirstChars, c, n) && n < FirstCharsSize) {
            FirstChars[n] = c;
            FirstChars[n + 1] = 0;
            IsFirstChar[(unsigned char)c] = true;
        }
    }
}

TKludge* TKludges::FindKludge(const char* text, unsigned int length) const {
    if (!length) return nullptr;
    // Only the kinds whose first two characters fit are compared, in the order added.
    uint64_t candidates = ByFirst[(unsigned char)AsciiUpper(text[0])];
    candidates &= length > 1 ? BySecond[(unsigned char)AsciiUpper(text[1])] : Short;
    while (candidates) {
        // The lowest set bit is the kind added earliest, so when several keywords fit, the first
        // one added wins. The next line clears that bit: binary 1010 becomes 1000.
        const unsigned i = (unsigned)__builtin_ctzll(candidates);
        candidates &= candidates - 1;
        const TKludge* kind = Kludges[i];
        // The length must be tested first, because StartsLine reads the keyword's full length from
        // the text without a bound.
        if (kind->GetKeywordLength() <= length && kind->StartsLine(text)) return Kludges[i];
        if (kind->IsBareLine(text, length)) return Kludges[i];
    }
    // Kinds beyond the first 64 are not in the tables.
    for (unsigned i = 64; i < Count; i++) {
        const TKludge* kind = Kludges[i];
        const unsigned k = kind->GetKeywordLength();
        // An empty keyword would match every line, so k > 0 keeps it out; in the first 64 it has
        // no bits in the tables.
        if ((k > 0 && k <= length && kind->StartsLine(text)) || kind->IsBareLine(text, length))
            return Kludges[i];
    }
    return nullptr;
}

// Empties each kind's list of offsets; the records stay in the subfields until those are flushed.
void TKludges::Flush() {
    for (unsigned i = 0; i < Count; i++)
        Kludges[i]->Flush();
}

bool TKludges::IsKludgeLine(const char* line, unsigned length) const {
    return length > 0 && IsFirstChar[(unsigned char)*line] && FindKludge(line, length);
}

unsigned int TKludges::ParseText(const char* text, unsigned int length) {
    unsigned pos = 0;
    while (pos < length) {
        // The zero byte is tested separately because strchr would find the terminator of
        // FirstChars and report a match.
        if (!text[pos] || !strchr(FirstChars, text[pos])) break;
        const char* cr = (const char*)memchr(text + pos, '\r', length - pos);
        unsigned lineLength = cr ? (unsigned)(cr - (text + pos)) : length - pos;
        // A zero byte ends the message text, so it ends the line and the reading too.
        if (const char* nul = (const char*)memchr(text + pos, 0, lineLength)) {
            // Shortening length ends the loop after this line. The zero byte itself is not counted
            // in the result.
            lineLength = (unsigned)(nul - (text + pos));
            length = pos + lineLength;
            cr = nullptr;
        }
        unsigned next = pos + lineLength;
        if (cr) {
            next++;
            if (next < length && text[next] == '\n') next++;
        }
        TKludge* kludge = FindKludge(text + pos, lineLength);
        // pos still stands at the start of this line, so the result covers only the lines taken.
        // The same holds when AddLine fails below.
        if (!kludge) break;
        // A keyword standing alone is shorter than the keyword: nothing follows it.
        const unsigned k = kludge->GetKeywordLength() < lineLength ? kludge->GetKeywordLength() : lineLength;
        if (!kludge->AddLine(text + pos + k, lineLength - k)) break;
        pos = next;
    }
    return pos;
}

unsigned int TKludges::ParseTextAtStart(TMemBuffer& buffer) {
    Flush();
    const unsigned n = ParseText(buffer.GetPointer(buffer.GetReadMark()), (unsigned)buffer.GetUnread());
    return (unsigned)buffer.SkipTail(n);
}

// Works backwards in chunks of roughly 100 bytes and extends the block while each chunk's last run
// of kludge lines touches it. Say kludge lines of 30 bytes fill 120 to 300: the first chunk starts
// at 210, the next at 120, and the one before holds no kludge line, so offset is 120 and length
// 180. The offset counts from the read mark; both outputs are left unset when 0 is returned.
int TKludges::FindTextAtEnd(TMemBuffer& buffer, unsigned int& offset, unsigned int& length) {
    const char* text = buffer.GetPointer(buffer.GetReadMark());
    unsigned contentEnd = (unsigned)buffer.GetUnread();
    while (contentEnd > 0 && text[contentEnd - 1] == 0)
        contentEnd--;

    bool found = false, firstChunk = true;
    unsigned blockStart = contentEnd, blockEnd = contentEnd;
    unsigned scan = contentEnd;
    while (blockStart > 0) {
        // The chunk starts at the first line start within the 100 bytes before the scan position.
        unsigned chunk = 0;
        for (;;) {
            if (scan <= 100) {
                chunk = 0;
                break;
            }
            scan -= 100;
            // scan was above 100 before the subtraction, so these 100 bytes lie wholly inside the
            // text. Without a CR the line began earlier, and the search steps back another 100.
            const char* cr = (const char*)memchr(text + scan, '\r', 100);
            if (!cr) continue;
            unsigned ls = (unsigned)(cr - text) + 1;
            if (ls < contentEnd && text[ls] == '\n') ls++;
            // A line start at or beyond the block gives nothing new to examine, so the search goes
            // further back.
            if (ls >= blockStart) continue;
            chunk = ls;
            break;
        }
        // The last run of kludge lines in the chunk.
        bool any = false, inRun = false;
        unsigned runStart = 0, lastEnd = 0;
        for (unsigned p = chunk; p < blockStart;) {
            const char* cr = (const char*)memchr(text + p, '\r', blockStart - p);
            const unsigned lineLength = cr ? (unsigned)(cr - (text + p)) : blockStart - p;
            unsigned next = p + lineLength;
            if (cr) {
                next++;
                if (next < blockStart && text[next] == '\n') next++;
            }
            if (IsKludgeLine(text + p, lineLength)) {
                if (!inRun) runStart = p;
                inRun = any = true;
                lastEnd = next;
            } else {
                // The run is over, but runStart and lastEnd keep their values: the first chunk
                // still needs them to check what follows the run.
                inRun = false;
            }
            p = next;
        }
        if (!any) break;
        if (firstChunk) {
            // The block must end the text: only empty or blank lines may follow it.
            for (unsigned i = lastEnd; i < contentEnd; i++)
                if (!IsTrailingByte(text[i])) return 0;
            blockEnd = lastEnd;
            firstChunk = false;
        } else if (!inRun || lastEnd != blockStart) {
            // Some other line stands between this run and the block found so far, so the block
            // cannot grow.
            break;
        }
        found = true;
        blockStart = runStart;
        // Only a run that starts right at the chunk's beginning can continue in earlier text;
        // otherwise a line of another sort stands before it and the block is complete.
        if (runStart != chunk) break;
        scan = blockStart;
    }
    if (!found) return 0;
    offset = blockStart;
    length = blockEnd - blockStart;
    return 1;
}

unsigned int TKludges::ParseTextAtEnd(TMemBuffer& buffer) {
    // Done before the search, so a text without a block leaves no lines from an earlier message.
    Flush();
    unsigned offset, length;
    if (!FindTextAtEnd(buffer, offset, length)) return 0;
    const unsigned n = ParseText(buffer.GetPointer(buffer.GetReadMark() + offset), length);
    // Only the bytes actually parsed are cut out, which may be fewer than length if a line could
    // not be stored. It has to follow ParseText, which copies the lines into the records.
    if (n) buffer.RemoveAt(buffer.GetReadMark() + offset, n);
    return n;
}

int TKludges::WriteKludges(TMemBuffer& out) {
    // The lines are gathered and go to the buffer a few at a time, not one by one.
    char batch[4 * TKludge::LineSize];
    unsigned used = 0;
    // Lines go out grouped by kind, in the order the kinds were added, so interleaved kinds come
    // back sorted.
    for (unsigned i = 0; i < Count; i++) {
        const TKludge& kind = *Kludges[i];
        if (!kind.GetLineCount()) continue;
        TKludgeLines lines(kind);
        while (const char* text = lines.GetNext()) {
            // FormatLine needs up to 299 bytes and does not check for room, so a full LineSize
            // must be free. Of the 1200 bytes, used at 901 leaves 299, and the batch is written
            // out first.
            if (sizeof batch - used < TKludge::LineSize) {
                if (!out.PutBlock(batch, used)) return 0;
                used = 0;
            }
            used += kind.FormatLine(text, lines.GetLength(), batch + used);
        }
    }
    // Nothing left to write counts as success.
    return used ? out.PutBlock(batch, used) : 1;
}
