// The translation index: the table, the "language.idx" file and compiling it from the text file.
#include "util/langindex.h"

#include "platform/clock.h"
#include "platform/dosfile.h"
#include "util/checksum.h"
#include "util/endian.h"
#include "util/file.h"
#include "util/log.h"
#include "util/path.h"
#include "util/strings.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

namespace {

// Accepts the stored index only when its header passes the check value and its language, text size
// and text time match the open text file. A refusal can leave header and table partly filled, so
// OpenLangIndex clears both before it compiles.
int ReadIndex(XFile& f, const TLangOptions& options, XFile& text, TLangIndex& table,
              TLangIndexHeader& header) {
    unsigned char raw[TLangIndexHeader::Size];
    if (f.Read(raw, sizeof raw) != sizeof raw) return 0;
    header.Load(raw);
    // Tested before the other fields are used, so a header that fails never decides how much is
    // allocated or read.
    if (header.ComputeCrc() != header.crc) return 0;
    // Case counts here, unlike in the strcasecmp of Compile, so a language code written in another
    // case leads to compiling again.
    if (std::strncmp(header.language, options.language, sizeof header.language) != 0) return 0;
    if (header.fileSize != uint32_t(text.GetSize()) || header.fileTime != uint32_t(text.GetTime())) return 0;
    // Bounds the buffer below to 3000 entries of 8 bytes, 24000 bytes.
    if (header.entries > TLangIndex::MaxEntries) return 0;
    if (!table.SetCount(header.entries)) return 0;
    std::vector<unsigned char> buf(size_t(header.entries) * 8);
    if (!buf.empty() && f.Read(buf.data(), unsigned(buf.size())) != buf.size()) return 0;
    for (unsigned i = 0; i < header.entries; ++i) {
        // Entry i takes eight bytes, the CRC and then the position: entry 2 has them at bytes 16
        // and 20. WriteIndex must keep the same layout.
        table[i].crc = GetLe32(&buf[i * 8]);
        table[i].position = int32_t(GetLe32(&buf[i * 8 + 4]));
    }
    return 1;
}

// -1 when the index's directory cannot be made, 0 when the file cannot be written, 1 when written.
int WriteIndex(XLogBase& log, const char* indexPath, const TLangIndex& table,
               const TLangIndexHeader& header) {
    TPath where;
    if (!where.SetPath(nullptr, indexPath, 1) || !where.CreatePath()) return -1;
    // Written beside the index and renamed over it, so a reader never sees half a file.
    std::string tmp = std::string(indexPath) + ".tmp";
    XFile f(tmp.c_str());
    if (!f.Open(1, 2, 4)) {
        log.Printf(0, "Error creating language index file: %s", indexPath);
        return 0;
    }
    unsigned char raw[TLangIndexHeader::Size];
    header.Store(raw);
    std::vector<unsigned char> buf(size_t(table.GetCount()) * 8);
    for (unsigned i = 0; i < table.GetCount(); ++i) {
        PutLe32(&buf[i * 8], table[i].crc);
        PutLe32(&buf[i * 8 + 4], uint32_t(table[i].position));
    }
    // An empty table is written as the bare 34-byte header, which ReadIndex takes back with no
    // entries.
    bool ok = f.Write(raw, sizeof raw) && (buf.empty() || f.Write(buf.data(), unsigned(buf.size())));
    // Close runs even after a failed write and has to come before the rename; its own result
    // counts as part of the write.
    ok = f.Close() && ok;
    if (ok) ok = kazplat::DosReplace(tmp.c_str(), indexPath) == 0;
    if (!ok) {
        log.Printf(0, "Error writing language index file: %s", indexPath);
        f.Remove();
        kazplat::DosRemove(tmp.c_str());
    }
    return ok;
}

} // namespace

uint32_t LangCrc32(const void* data, unsigned n, uint32_t crc) {
    TCrc32C c;
    // With the default 0 the register starts with all bits set. Passing the result of one block in
    // with the next lets LangFileCrc chain its lines without joining them in memory.
    c.SetRegister(~crc); // goes on from an earlier value
    c.Update(data, n);
    return c.GetCrc();
}

// ---- TLangIndex

int TLangIndex::Add(uint32_t crc, int32_t position) {
    // Tested before the size limit, so a repeated CRC is reported as a duplicate even when the
    // table is full. Compile relies on the flag to tell the two reasons for a 0 apart.
    if (Find(crc) >= 0) {
        duplicate = 1;
        return 0;
    }
    duplicate = 0;
    if (entries.size() >= MaxEntries) return 0;
    if (entries.size() == entries.capacity()) {
        // Rounds the needed size up to a multiple of GrowBy: an empty table gives (0 + 1 + 499) /
        // 500 * 500 = 500, and one with 500 entries gives 1000.
        size_t want = (entries.size() + 1 + GrowBy - 1) / GrowBy * GrowBy;
        entries.reserve(want > MaxEntries ? MaxEntries : want);
    }
    entries.push_back({crc, position});
    return 1;
}

int TLangIndex::SetCount(unsigned n) {
    if (n > MaxEntries) return 0;
    // Swapping with an empty vector gives the old memory back, which clear() would keep as
    // capacity.
    std::vector<TEntry>().swap(entries);
    entries.resize(n);
    return 1;
}

long TLangIndex::Find(uint32_t crc) const {
    // The entries stand in the order they were added, not sorted by CRC, so the search has to be
    // linear.
    for (const TEntry& e : entries)
        if (e.crc == crc) return e.position;
    return -1;
}

void TLangIndex::Clear() {
    std::vector<TEntry>().swap(entries);
    duplicate = 0;
}

// ---- TLangIndexHeader

void TLangIndexHeader::Store(unsigned char* out) const {
    // The fields are stored one by one because language ends at byte 10: a plain copy of the
    // struct would bring in the padding that aligns fileSize.
    std::memcpy(out, language, sizeof language);
    PutLe32(out + 10, fileSize);
    PutLe32(out + 14, fileTime);
    PutLe32(out + 18, lines);
    PutLe32(out + 22, strings);
    PutLe32(out + 26, entries);
    PutLe32(out + 30, crc);
}

void TLangIndexHeader::Load(const unsigned char* in) {
    std::memcpy(language, in, sizeof language);
    // Ensures a terminator, whatever the tenth byte of the file holds, so language can be used as
    // a string.
    language[sizeof language - 1] = 0;
    fileSize = GetLe32(in + 10);
    fileTime = GetLe32(in + 14);
    lines = GetLe32(in + 18);
    strings = GetLe32(in + 22);
    entries = GetLe32(in + 26);
    crc = GetLe32(in + 30);
}

uint32_t TLangIndexHeader::ComputeCrc() const {
    // The header is stored first so that the bytes checked are those of the disk layout. The sum
    // stops at byte 30, before crc itself, so it does not matter what crc holds at this point.
    unsigned char raw[Size];
    Store(raw);
    return LangCrc32(raw, 30);
}

// ---- Check value of the text file

uint32_t LangFileCrc(XFile& f, TLangProgress* progress) {
    // Each line is added to the running CRC without its line end, so changing between CR LF and LF
    // keeps the value. Comments are left out, which lets the header carry the value in a "Crc:"
    // line without altering it.
    f.Seek(0);
    uint32_t crc = 0;
    int lineNo = 0;
    for (;;) {
        std::string line;
        int c;
        bool any = false;
        while ((c = f.GetByte()) >= 0) {
            any = true;
            if (c == '\n') break;
            if (c != '\r') line.push_back(char(c));
        }
        // No byte at all means the end of the file; an empty line has at least its line end and
        // goes on.
        if (!any) break;
        // Counts comments and empty lines too, so the number shown is the real line of the file.
        ++lineNo;
        if (progress) progress->Update(lineNo);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        if (!line.empty() && line[0] != '#') crc = LangCrc32(line.data(), unsigned(line.size()), crc);
        // A last line without a line end has been added by now; only then does the loop stop.
        if (c < 0) break;
    }
    return crc;
}

// Reads the "Crc" value of the header, or returns 0 when there is none.
static int ReadHeaderCrc(XFile& f, uint32_t& value) {
    // Scans only the leading block of comments and empty lines; the first other line ends the
    // search. The value is left unset on 0, and Compile then goes on without comparing.
    f.Seek(0);
    char line[1000];
    for (;;) {
        int n = 0, c;
        bool any = false;
        while ((c = f.GetByte()) >= 0) {
            any = true;
            if (c == '\n') break;
            // Characters past the 999th are dropped, but the line is still read to its end so that
            // the next one starts in the right place.
            if (c != '\r' && n < int(sizeof line) - 1) line[n++] = char(c);
        }
        line[n] = 0;
        if (!any) return 0;
        while (n && (line[n - 1] == ' ' || line[n - 1] == '\t'))
            line[--n] = 0;
        if (n == 0) continue;
        if (line[0] != '#') return 0;
        const char* p = line + 1;
        while (*p == ' ' || *p == '\t')
            ++p;
        if (std::strncmp(p, "Crc:", 4) == 0) {
            p += 4;
            while (*p == ' ' || *p == '\t')
                ++p;
            if (!*p) continue;
            char* end = nullptr;
            // Decimal, the form in which Compile prints the value it computed.
            unsigned long v = std::strtoul(p, &end, 10);
            value = uint32_t(v);
            return 1;
        }
    }
}

// ---- Opening and compiling

static int Compile(XLogBase& log, XLogBase& diagnostics, XFile& text, const char* textPath,
                   const char* indexPath, const TLangOptions& options, TLangProgress* progress,
                   TLangIndex& table, TLangIndexHeader& header) {
    char crcText[16];
    diagnostics.Printf("Checking language file CRC: %s", textPath);
    // This pass and ReadHeaderCrc both move the file position; the reader below starts again with
    // its own Rewind.
    uint32_t computed = LangFileCrc(text, progress);
    std::snprintf(crcText, sizeof crcText, "%lu", static_cast<unsigned long>(computed));
    diagnostics.Printf("CRC=%s", crcText);
    uint32_t stored = 0;
    if (ReadHeaderCrc(text, stored) && stored != computed) {
        char old[16];
        std::snprintf(old, sizeof old, "%lu", static_cast<unsigned long>(stored));
        diagnostics.Printf("Bad CRC: old %s <> new %s", old, crcText);
        log.Printf(0, "Bad language translation file (CRC): %s (%s)", options.language, textPath);
        return 0;
    }
    log.Printf(2, "Compiling %s language translation file: %s (%s)", options.englishName, options.language,
               textPath);

    header.Clear();
    szcopy(header.language, options.language, sizeof header.language);
    // Size and time tie the index to this state of the text file: ReadIndex refuses it once either
    // differs.
    header.fileSize = uint32_t(text.GetSize());
    header.fileTime = uint32_t(text.GetTime());
    table.Clear();

    XLangString reader(diagnostics, text);
    reader.Rewind();
    char english[XLangString::TextSize];
    char translation[XLangString::TextSize];
    bool full = false;
    while (!full && reader.Read(XLangString::NextEnglish, english)) {
        if (progress) progress->Update(reader.GetLine());
        ++header.strings;
        // Must be taken over the same bytes as in Translate, the text after its escapes are
        // resolved and without the terminator, or the lookup finds nothing.
        uint32_t crc = LangCrc32(english, unsigned(std::strlen(english)));
        bool seen = false;
        for (;;) {
            // Noted before the read, so that Translate can start there and parse the whole item,
            // identifier included.
            long position = reader.Tell();
            if (!reader.Read(XLangString::NextTranslation, translation)) break;
            if (strcasecmp(reader.GetIdentifier(), options.language) != 0) continue;
            if (seen) {
                log.Printf(0, "Language %d: Duplicate translation: '%s'", reader.GetLine(), translation);
                continue;
            }
            // Set before the checks below, so an empty or refused translation still counts, and a
            // second one for the language is reported as a duplicate.
            seen = true;
            // Once the table is full, the remaining translations of this text are only read past;
            // the outer loop then stops.
            if (!translation[0] || full) continue;
            if (!SameFormatArguments(english, translation)) {
                log.Printf(0, "Language %d: Translation does not keep the arguments of '%s': '%s'",
                           reader.GetLine(), english, translation);
                continue;
            }
            if (!table.Add(crc, int32_t(position))) {
                if (table.IsDuplicate())
                    log.Printf(0, "Language %d: String CRC not unique: '%s'", reader.GetLine(), translation);
                else {
                    log.Printf(0, "Language %d: Too many strings! (n=%d)", reader.GetLine(),
                               int(table.GetCount()));
                    full = true;
                }
            }
        }
    }
    header.lines = uint32_t(reader.GetLine());
    header.entries = table.GetCount();
    // Has to come last, since it covers all the fields set above.
    header.crc = header.ComputeCrc();

    // Without its directory the translation stays off; a failed write still serves this run.
    return WriteIndex(log, indexPath, table, header) < 0 ? 0 : 1;
}

int OpenLangIndex(XLogBase& log, XLogBase& diagnostics, XFile& text, const char* textPath,
                  const char* indexPath, const TLangOptions& options, TLangProgress* progress,
                  TLangIndex& table, TLangIndexHeader& header) {
    table.Clear();
    header.Clear();
    // Without a time there is no telling whether an index still belongs to the text.
    if (text.GetTime() == 0) {
        log.Printf(0, "Cannot get file time: %s", textPath);
        return 0;
    }
    XFile index(indexPath);
    if (index.Open(2, 1, 1)) {
        int valid = ReadIndex(index, options, text, table, header);
        // Closed before Compile may rename a new file over it.
        index.Close();
        if (valid) {
            log.Printf(2, "Opening %s language translation file: %s (%s)", options.englishName,
                       options.language, textPath);
            return 1;
        }
        table.Clear();
        header.Clear();
    }
    // The display opens only when compiling is needed; a valid index returns before this.
    if (progress) progress->Open(options);
    int r = Compile(log, diagnostics, text, textPath, indexPath, options, progress, table, header);
    if (progress) progress->Close();
    if (!r) {
        table.Clear();
        header.Clear();
    }
    return r;
}

// ---- Progress display

namespace {
TInfoDialogFactory infoDialogFactory = nullptr;
}

void TInfoDialog::SetWindowFactory(TInfoDialogFactory factory) {
    infoDialogFactory = factory;
}

void TInfoDialog::Open(const TLangOptions& o) {
    // With no factory installed window stays null, and Update and Close then do nothing, so
    // compiling works without a display.
    if (window || !infoDialogFactory) return;
    window = infoDialogFactory();
    if (!window) return;
    options = o;
    window->SetTitle("Compiling language index...");
    char text[100];
    std::snprintf(text, sizeof text, "%s / %s / %s", o.englishName, o.nativeName, o.language);
    window->SetItemText(101, text);
    window->SetItemText(102, "");
    window->SetItemText(103, "");
    // Zero lets the Update(0) below pass the time test at once.
    nextUpdate = 0;
    line = 0;
    lastLine[0] = 0;
    Update(0);
}

void TInfoDialog::Update(int n) {
    if (!window) return;
    line = n;
    uint64_t now = GetTickCount();
    // Texts change only after UpdateMs has passed: after a change at tick 1000 the next comes at
    // 1101 or later.
    if (now > nextUpdate) {
        nextUpdate = now + UpdateMs;
        char text[100];
        std::snprintf(text, sizeof text, "Line %d", n);
        if (n != 0 && std::strcmp(text, lastLine) != 0) {
            window->SetItemText(102, text);
            szcopy(lastLine, text, sizeof lastLine);
        }
        char spinText[2] = {Spinner[spin], 0};
        const char* shown = window->GetItemText(103);
        // Spinner repeats characters, so a step may look like the one before; the text is set only
        // when it differs.
        if (!shown || std::strcmp(shown, spinText) != 0) window->SetItemText(103, spinText);
        spin = (spin + 1) % 10;
    }
    // Outside the time test, so the window handles its messages on every call.
    window->DispatchMessages();
}

void TInfoDialog::Close() {
    // The window from the factory belongs to this object. Resetting the pointer makes a second
    // Close harmless and lets Open make a new window.
    delete window;
    window = nullptr;
}
