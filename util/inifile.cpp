// The in-memory INI engine: section index, lazily loaded sections, changes in memory and the
// rewrite of the whole file under its write lock.
#include "util/inifile.h"

#include "platform/profile.h"
#include "util/langtrans.h"
#include "util/strings.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace {

// The limit holds for lines read and lines written: NextLine cuts to it and Apply cuts a new
// "key=value" to it, so an entry held in memory is not shortened again when the file is read back.
constexpr size_t kMaxLine = 999;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view TrimRight(std::string_view s) {
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

std::string_view Trim(std::string_view s) {
    s = TrimRight(s);
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    return s;
}

// One rule for the index and the section loader: trimmed at both ends, "[" ... "]".
bool IsHeader(std::string_view line) {
    // "  [Ports] " is a header, while "[Ports] ; note" is not, because its last character is no
    // bracket. "[]" passes with an empty name.
    std::string_view t = Trim(line);
    return t.size() >= 2 && t.front() == '[' && t.back() == ']';
}

// Call it only on a line IsHeader accepted, otherwise size() - 2 can wrap. Blanks inside the
// brackets stay part of the name.
std::string_view HeaderName(std::string_view line) {
    std::string_view t = Trim(line);
    return t.substr(1, t.size() - 2);
}

// The line starting at pos (without its LF or CR LF, cut to the longest line kept); pos moves on.
std::string_view NextLine(const std::string& text, size_t& pos) {
    size_t lf = text.find('\n', pos);
    size_t end = lf == std::string::npos ? text.size() : lf;
    std::string_view line(text.data() + pos, end - pos);
    // pos moves past the whole line before the line is cut, so the rest of an overlong line is
    // skipped and not taken for the next one. A last line without LF moves pos to the end, which
    // ends the callers' loops.
    pos = lf == std::string::npos ? text.size() : lf + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kMaxLine) line = line.substr(0, kMaxLine);
    return line;
}

// The lengths are compared first, as the views have no terminating NUL and "Port" must not match
// the start of "Ports". Case is ignored.
bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && sznicmp(a.data(), b.data(), unsigned(a.size())) == 0;
}

// Everything before the first "=" is the key, blanks included. The result points into the line and
// is valid only while that line is unchanged.
std::string_view KeyOf(const std::string& line) {
    return std::string_view(line).substr(0, line.find('='));
}

bool BadKeyStart(const char* key) {
    while (IsBlank(*key))
        ++key;
    return *key == '[' || *key == ';';
}

// One change as WriteEntry received it. Without a key it deletes the section, with a key but no
// value it deletes the key, and with both it sets the key.
struct TOp {
    std::string section;
    std::optional<std::string> key, value;
};

} // namespace

struct TSmartProfileSection {
    std::string name;
    int state = 1; // 1: known from the file, 2: lines in memory
    bool changed = false;
    // Position of the header line in the image's content, used by LoadSection while state is 1. It
    // means something only for the text that BuildIndex scanned.
    size_t headerOffset = 0;
    std::vector<std::string> lines;
    // Where the next key lookup starts, and whether no key repeats (-1: not known yet).
    size_t hint = 0;
    int unique = -1;
};

// The image of one file: its text, the sections indexed from it, the stamp that text belongs to,
// and the changes not yet saved. DoLock brings the image up to date, the entry methods work on it,
// and DoUnlock saves it if anything is pending.
class TSmartProfileImp : public TLogOwner {
public:
    TSmartProfileImp(TSmartProfile& o, TLogWrite& log) : TLogOwner(log), owner(o) {}

    int DoLock();
    void DoUnlock();
    int SaveChanges();
    int GetEntry(const char* section, const char* key, char* buf, unsigned size);
    int GetEntries(const char* section, char* buf, unsigned size);
    int WriteEntry(const char* section, const char* key, const char* value);

    bool open = false;
    // Kept in the order they were made, apart from the sections they already changed, so that they
    // can be replayed when the file's newer text replaces the image.
    std::vector<TOp> pending;

private:
    void BuildIndex();
    TSmartProfileSection* ReadToMemory(const char* name);
    void LoadSection(TSmartProfileSection& s);
    size_t FindIndex(std::string_view name) const;
    // Applies one change to the image; whether anything changed.
    bool Apply(const TOp& op);
    std::string Compose();
    void Error(const char* format, const char* a = "", const char* b = "") {
        log.Printf(*log.errorLevel, format, a, b);
    }

    TSmartProfile& owner;
    std::string path;
    bool recorded = false;
    kazplat::FileStamp recordedStamp;
    std::string content;
    std::vector<std::unique_ptr<TSmartProfileSection>> sections;
    // The first "sorted" sections are in name order, ignoring case, and can be searched by halves.
    // Sections added by Apply follow them in order of creation.
    size_t sorted = 0;
    bool incomplete = false;
    unsigned lineCount = 0;
    unsigned long entriesCalls = 0, entryCalls = 0, writeCalls = 0;
};

void TSmartProfileImp::BuildIndex() {
    entriesCalls = entryCalls = writeCalls = 0;
    lineCount = 0;
    sections.clear();
    incomplete = false;
    size_t pos = 0;
    while (pos < content.size()) {
        size_t begin = pos;
        std::string_view line = NextLine(content, pos);
        lineCount++;
        if (!IsHeader(line)) continue;
        auto s = std::make_unique<TSmartProfileSection>();
        s->name = std::string(HeaderName(line));
        s->headerOffset = begin;
        sections.push_back(std::move(s));
    }
    // Compose writes the sections in this order, so a file with [b], [A], [c] is rewritten as [A],
    // [b], [c]. The stable sort leaves sections of equal name in file order.
    std::stable_sort(sections.begin(), sections.end(), [](const auto& a, const auto& b) {
        return szicmp(a->name.c_str(), b->name.c_str()) < 0;
    });
    sorted = sections.size();
}

size_t TSmartProfileImp::FindIndex(std::string_view name) const {
    std::string key(name);
    size_t low = 0, high = sorted;
    while (low < high) {
        size_t mid = low + (high - low) / 2;
        int c = szicmp(key.c_str(), sections[mid]->name.c_str());
        if (c == 0) return mid;
        if (c < 0)
            high = mid;
        else
            low = mid + 1;
    }
    for (size_t i = sorted; i < sections.size(); i++)
        if (szicmp(key.c_str(), sections[i]->name.c_str()) == 0) return i;
    return std::string::npos;
}

// The returned pointer survives the adding of other sections, since the vector holds owning
// pointers, but not the erasing of its own section or a new BuildIndex.
TSmartProfileSection* TSmartProfileImp::ReadToMemory(const char* name) {
    if (!name) return nullptr;
    size_t i = FindIndex(name);
    if (i == std::string::npos) return nullptr;
    LoadSection(*sections[i]);
    return sections[i].get();
}

void TSmartProfileImp::LoadSection(TSmartProfileSection& s) {
    // Lines in memory may already carry changes, so a loaded section must not be read from content
    // again.
    if (s.state == 2) return;
    size_t pos = s.headerOffset;
    NextLine(content, pos); // the header itself
    while (pos < content.size()) {
        std::string_view line = NextLine(content, pos);
        if (IsHeader(line)) break;
        line = TrimRight(line);
        // Only key lines are kept. As Compose writes from these lines, comments and empty lines
        // inside a section do not survive a rewrite.
        if (line.empty() || line.front() == ';' || line.find('=') == std::string_view::npos) continue;
        s.lines.emplace_back(line);
    }
    s.state = 2;
    s.unique = -1;
}

// This holds no lock on the file; it only makes the image current. The file's write lock is taken
// in SaveChanges, which therefore compares the stamps once more.
int TSmartProfileImp::DoLock() {
    path = kazplat::ProfileFilePath(owner.GetFullPath());
    if (path.empty()) {
        Error("TSmartProfileImp::DoLock() no usable file name: %s", owner.GetFullPath());
        return 0;
    }
    kazplat::FileStamp now = kazplat::GetFileStamp(path);
    if (!now.exists) {
        // O_EXCL leaves a file alone that another program created since the stamp was taken. A
        // failure here is not reported, because the read below fails too if there is still no
        // file.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) ::close(fd);
    } else if (recorded && now == recordedStamp) {
        open = true; // unchanged since we last read or wrote it: the image stands
        return 1;
    }
    std::string text;
    kazplat::FileStamp stamp;
    if (int err = kazplat::ReadProfileFile(path, text, &stamp)) {
        Error("TSmartProfileImp::DoLock() cannot read %s: %s", path.c_str(), strerror(err));
        return 0;
    }
    if (!recorded || !(stamp == recordedStamp)) {
        content = std::move(text);
        BuildIndex();
        // The stamp that came with the text is recorded, not the earlier "now", since the file may
        // have changed between the two calls.
        recordedStamp = stamp;
        recorded = true;
        for (const TOp& op : pending) // changes of ours that no save has carried yet
            Apply(op);
    }
    open = true;
    return 1;
}

void TSmartProfileImp::DoUnlock() {
    if (!open) return;
    if (!pending.empty()) SaveChanges();
    // The image closes even if the save failed. The changes then stay pending, and the next
    // DoUnlock or the destructor tries again.
    open = false;
}

// Gives 1 once the file is written. Each failure leaves pending untouched, and only EEXIST leads
// to another of the five attempts.
int TSmartProfileImp::SaveChanges() {
    if (path.empty()) return 0;
    for (int attempt = 0; attempt < 5; attempt++) {
        kazplat::ProfileWriteLock lock;
        if (int err = lock.Acquire(path)) {
            Error("TSmartProfileImp::SaveChanges() cannot lock %s: %s", path.c_str(), strerror(err));
            return 0;
        }
        std::string current;
        kazplat::FileStamp stamp;
        if (int err = lock.Read(current, &stamp)) {
            Error("TSmartProfileImp::SaveChanges() cannot read %s: %s", path.c_str(), strerror(err));
            return 0;
        }
        if (!(stamp == recordedStamp)) {
            // Another program wrote the file since we read it: keep theirs and apply ours.
            content = std::move(current);
            BuildIndex();
            // If we set port=2 while another program added host=a, the file gets both. If both set
            // the same key, our value wins, being applied last.
            for (const TOp& op : pending)
                Apply(op);
        }
        if (incomplete) {
            Error("TSmartProfileImp::SaveChanges() incomplete image of %s not written", path.c_str());
            return 0;
        }
        std::string text = Compose();
        kazplat::FileStamp written;
        int err = lock.Replace(text, &written);
        if (err == EEXIST) continue; // created by another program meanwhile
        if (err) {
            Error("TSmartProfileImp::SaveChanges() cannot write %s: %s", path.c_str(), strerror(err));
            return 0;
        }
        // The old text can go only now: Compose has loaded every section, so no header offset into
        // it is needed any more.
        content = std::move(text);
        recordedStamp = written;
        recorded = true;
        pending.clear();
        for (auto& s : sections)
            s->changed = false;
        return 1;
    }
    return 0;
}

std::string TSmartProfileImp::Compose() {
    TLangTrans head("*** Kazorin INI File ***");
    TLangTrans tail("*** End of File ***");
    std::string out = "\r\n; ";
    out += head.GetString();
    out += "\r\n\r\n";
    for (auto& s : sections) {
        // Sections never used so far must be loaded here, or they would be written empty. The
        // content they were indexed from must still be in place.
        LoadSection(*s);
        out += "[" + s->name + "]\r\n";
        for (const std::string& line : s->lines)
            out += line + "\r\n";
        out += "\r\n";
    }
    // The closing line falls under the last section when the file is read again; its leading ";"
    // makes LoadSection skip it.
    out += "; ";
    out += tail.GetString();
    out += "\r\n\r\n";
    return out;
}

// Gives the number of characters copied, at most size - 1. A missing key and an empty value both
// give 0 and an empty buffer.
int TSmartProfileImp::GetEntry(const char* section, const char* key, char* buf, unsigned size) {
    entryCalls++;
    if (!buf || !size) return 0;
    buf[0] = 0;
    TSmartProfileSection* s = ReadToMemory(section);
    if (!s || !key) return 0;
    // Keys are mostly read in the order of their lines (a queue state of many thousand entries):
    // the search starts after the line found last. Only where no key repeats, so that the first
    // copy of a key still wins.
    if (s->unique < 0) {
        // Apply and LoadSection reset unique to -1, so this pass over the keys runs once after a
        // change, not for each lookup.
        std::unordered_set<std::string> seen;
        s->unique = 1;
        for (const std::string& line : s->lines) {
            std::string k(KeyOf(line));
            for (char& c : k)
                if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a'); // as SameText folds
            if (!seen.insert(std::move(k)).second) s->unique = 0;
        }
    }
    const size_t n = s->lines.size();
    const size_t start = s->unique && s->hint < n ? s->hint : 0;
    for (size_t k = 0; k < n; ++k) {
        // The search wraps round: with 4 lines and a start of 2 it visits 2, 3, 0, 1. An outdated
        // hint thus costs time but misses no key.
        const size_t i = start + k < n ? start + k : start + k - n;
        const std::string& line = s->lines[i];
        if (!SameText(KeyOf(line), key)) continue;
        s->hint = i + 1;
        // The first "=" divides the line, so "path=a=b" gives the value "a=b".
        size_t eq = line.find('=');
        std::string_view value = std::string_view(line).substr(eq + 1);
        size_t n = std::min<size_t>(value.size(), size - 1);
        memcpy(buf, value.data(), n);
        buf[n] = 0;
        return int(n);
    }
    return 0;
}

// Fills buf with the keys, each ended by a NUL, and one more NUL after the last. The result counts
// the keys' own NULs but not the final one.
int TSmartProfileImp::GetEntries(const char* section, char* buf, unsigned size) {
    entriesCalls++;
    if (!buf || !size) return 0;
    buf[0] = 0;
    TSmartProfileSection* s = ReadToMemory(section);
    if (!s) return 0;
    size_t pos = 0, room = size - 1; // one byte for the final NUL
    for (const std::string& line : s->lines) {
        if (pos >= room) break;
        std::string_view k = KeyOf(line);
        // With size 7, room is 6: "ab" takes 3 bytes, then "cde" gets min(3, 6 - 3 - 1) = 2 and is
        // stored as "cd". The check of pos above keeps this subtraction from wrapping.
        size_t n = std::min(k.size(), room - pos - 1);
        memcpy(buf + pos, k.data(), n);
        buf[pos + n] = 0;
        pos += n + 1;
    }
    buf[pos] = 0;
    return int(pos);
}

bool TSmartProfileImp::Apply(const TOp& op) {
    TSmartProfileSection* s = ReadToMemory(op.section.c_str());
    if (s) s->unique = -1;
    if (!s) {
        // Deleting from a section that does not exist reports no change, so WriteEntry records
        // nothing and no rewrite follows.
        if (!op.key || !op.value) return false; // nothing to delete
        auto fresh = std::make_unique<TSmartProfileSection>();
        fresh->name = op.section;
        fresh->state = 2;
        s = fresh.get();
        sections.push_back(std::move(fresh));
    } else if (!op.key) {
        size_t i = FindIndex(op.section);
        // With 5 sorted sections, erasing index 2 leaves 4 sorted. Erasing one of the later
        // additions leaves the count as it is.
        if (i < sorted) sorted--;
        sections.erase(sections.begin() + long(i));
        return true;
    }
    bool changed = false;
    for (auto it = s->lines.begin(); it != s->lines.end();) {
        if (SameText(KeyOf(*it), *op.key)) {
            it = s->lines.erase(it); // every copy, so the new value is the one found
            changed = true;
        } else {
            ++it;
        }
    }
    if (op.value) {
        std::string line = *op.key + "=" + *op.value;
        if (line.size() > kMaxLine) line.resize(kMaxLine);
        // A key that is set moves to the end of its section, and setting it to the value it
        // already has still counts as a change.
        s->lines.push_back(std::move(line));
        changed = true;
    }
    if (changed) s->changed = true;
    return changed;
}

// Gives 0 only for a refused name; deleting something absent gives 1. The change reaches the file
// later, through SaveChanges.
int TSmartProfileImp::WriteEntry(const char* section, const char* key, const char* value) {
    writeCalls++;
    if (!section) {
        Error("TSmartProfileImp::BaseWriteEntry() !SECTION");
        return 0;
    }
    // Names that would break the file's lines are refused; a value ends at a line break. A key line
    // starting with "[" or ";" would read back as a header or a comment.
    if (strpbrk(section, "\r\n]") || (key && (strpbrk(key, "\r\n=") || !*key || BadKeyStart(key)))) {
        Error("TSmartProfileImp::BaseWriteEntry() bad name [%s] %s", section, key ? key : "");
        return 0;
    }
    TOp op{section, std::nullopt, std::nullopt};
    if (key) op.key = std::string(key);
    if (value) {
        std::string v = value;
        op.value = v.substr(0, v.find_first_of("\r\n"));
    }
    // Recorded only after Apply has used it, since the move empties op.
    if (Apply(op)) pending.push_back(std::move(op));
    return 1;
}

// ---- TSmartProfile

TSmartProfile::TSmartProfile(TLogWrite& l, TProfileFullPath& p, const char* name)
    : TLogOwner(l), TProfile(p, name) {
    needsLock = 1;
}

TSmartProfile::TSmartProfile(TProfileFullPath& p, const char* name)
    : TSmartProfile(TLogWrite::GetNoLog(), p, name) {}

TSmartProfile::~TSmartProfile() {
    // SaveChanges works from the image's own path and does not need it to be open. If this try
    // fails as well, the changes are lost with the image.
    if (image && !image->pending.empty())
        image->SaveChanges(); // unbalanced locks or a save that failed: one more try
    delete image;
    image = nullptr;
}

int TSmartProfile::IsLocked() const {
    // The count alone is not enough: Lock raises it even when the file could not be read, and
    // BaseFlush closes the image while locks are held.
    return lockCount != 0 && image && image->open;
}

bool TSmartProfile::HasPendingChanges() const {
    return image && !image->pending.empty();
}

void TSmartProfile::DiscardPendingChanges() {
    if (image) image->pending.clear();
}

int TSmartProfile::Lock() {
    if (!image) image = new TSmartProfileImp(*this, log);
    // Counted before DoLock can fail, so a failed Lock needs its Unlock just like a successful
    // one. A nested Lock tries DoLock again if the image is not open.
    lockCount++;
    if (!image->open && !image->DoLock()) return 0;
    return 1;
}

int TSmartProfile::Unlock() {
    // A surplus Unlock is ignored, so the count cannot go below zero. From a depth of 3 the calls
    // give 2, 1 and 0, and only the last one saves.
    if (lockCount == 0) return 0;
    if (--lockCount == 0 && image) image->DoUnlock();
    return lockCount;
}

int TSmartProfile::BaseGetEntries(const char* section, char* buf, unsigned size) {
    TLockProfile lock(*this);
    if (!IsLocked()) {
        if (buf && size) buf[0] = 0;
        return 0;
    }
    return image->GetEntries(section, buf, size);
}

int TSmartProfile::BaseGetEntry(const char* section, const char* key, char* buf, unsigned size) {
    TLockProfile lock(*this);
    if (!IsLocked()) {
        if (buf && size) buf[0] = 0;
        return 0;
    }
    return image->GetEntry(section, key, buf, size);
}

int TSmartProfile::BaseWriteEntry(const char* section, const char* key, const char* value) {
    // A caller that writes many keys should hold its own lock around them; this one is then
    // nested, and the file is rewritten once at the end.
    TLockProfile lock(*this);
    if (!IsLocked()) return 0;
    return image->WriteEntry(section, key, value);
}

int TSmartProfile::BaseFlush() {
    // Saves and closes the image but leaves lockCount alone; the next Lock opens it again and
    // checks the file's stamp. The result is 1 even if the save failed, which HasPendingChanges
    // shows.
    if (IsLocked()) image->DoUnlock();
    return 1;
}
