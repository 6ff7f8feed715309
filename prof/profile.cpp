// The profile mechanism shared by every profile class: tags, value tables, flag lists and radio
// groups, and the files created for their owner only.
#include "prof/profile.h"

#include "platform/profile.h"
#include "util/addrlist.h"
#include "util/log.h"
#include "util/stringtable.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// Holds the helpers the profile classes build on: reading and writing tagged records and single
// entries, bringing fields into valid form, and creating files for their owner. Record fields have
// fixed widths, so much of the work is noticing text that did not fit: overlong paths are refused
// on reading, and tags that look cut are refused on writing. Refusals are logged; the path check
// uses the shared log pointer kept here, while the tag checks take a log from their caller.
TLogWrite* profileLog = nullptr;

// A full-width tag is the cut form of a longer key of the section when one starts with it.
const char* LongerKeyOf(TProfile& p, const char* section, const char* tag, bool& tagItself) {
    // Outlives the call because the result points into it; the next call on the same thread that
    // finds a longer key overwrites it.
    static thread_local std::string found;
    TStringList keys(1000, 1000);
    p.GetTagList(section, keys);
    unsigned n = unsigned(strlen(tag));
    const char* longer = nullptr;
    tagItself = false;
    for (unsigned i = 0; const char* key = keys.GetString(i); i++) {
        // No early exit: the caller needs to know both whether the tag itself exists and whether a
        // longer key does.
        if (szieq(key, tag))
            tagItself = true;
        else if (!longer && strlen(key) > n && sznicmp(key, tag, n) == 0) {
            found = key;
            longer = found.c_str();
        }
    }
    return longer;
}

} // namespace

TLogWrite& GetProfileLog() {
    return profileLog ? *profileLog : TLogWrite::GetNoLog();
}

void SetProfileLog(TLogWrite* log) {
    // The log is not owned, so it must live until another one or null is set.
    profileLog = log;
}

int GetPathText(TProfile& p, const char* section, const char* key, char* field, unsigned size) {
    std::string value(4 * size_t(size), '\0'); // roomy, so that a value too long is seen, not cut
    p.GetString(section, key, value.data(), unsigned(value.size()));
    value.resize(strlen(value.c_str()));
    // With size 100 the buffer takes 400 bytes: 99 characters fit with the terminator, 100 are
    // refused.
    if (value.size() < size) {
        szcopy(field, value.c_str(), size);
        return 1;
    }
    // Emptied instead of cut, since a shortened path could name a different file.
    field[0] = '\0';
    TLogWrite& log = GetProfileLog();
    log.Printf(*log.errorLevel, "Path longer than %u bytes refused: [%s] %s", size - 1,
               section ? section : "", key ? key : "");
    return 0;
}

int16_t ValidateValue(const TIntString* table, int value) {
    return table->FindValue(table->FindString(value));
}

void ValidateGroups(char* field, unsigned size) {
    TZazGroups g(field);
    g.Validate();
    szcopy(field, g.GetGroups(), size);
}

void ValidateLineTags(char* field, unsigned size) {
    TZazLineTags t(field);
    t.Validate();
    szcopy(field, t.GetTags(), size);
}

void ValidateNodelistFilter(char* field, unsigned size) {
    TNodelistFlagsFilter f(field);
    f.Validate();
    szcopy(field, f.GetFilter(), size);
}

void KeepOneFlag(int16_t* first, int16_t* last) {
    // The first set flag wins: 0,1,1 becomes 0,1,0. With none set the first is switched on: 0,0,0
    // becomes 1,0,0. The range includes last.
    int16_t* keep = first;
    for (int16_t* f = first; f <= last; f++) {
        if (*f) {
            keep = f;
            break;
        }
    }
    for (int16_t* f = first; f <= last; f++)
        *f = f == keep ? 1 : 0;
}

void GetTagName(TProfile& p, const char* prefix, TProfileTag& current, const char* tag, char* recTag,
                unsigned tagSize, char* name, unsigned nameSize) {
    current.Set(prefix, tag);
    szcopy(recTag, tag, tagSize);
    p.GetString(prefix, current.Tag, name, nameSize);
}

bool WriteTagName(TProfile& p, const char* prefix, TProfileTag& current, char* recTag, unsigned tagSize,
                  const char* name, TLogWrite& log) {
    unsigned n = unsigned(strlen(recTag));
    // Only a tag that fills its field can have been cut: with 30 bytes that is 29 characters.
    if (n && n == tagSize - 1) {
        // Read through this object under a longer tag, or the cut form of a record on file.
        bool last = strlen(current.Tag) > n && sznicmp(current.Tag, recTag, n) == 0;
        bool itself = false;
        const char* longer = last ? current.Tag : LongerKeyOf(p, prefix, recTag, itself);
        // A longer tag last used through this object is reason enough to refuse. A longer key
        // merely on file counts only when the short tag is no key itself, as otherwise it is a
        // record of its own.
        if (last || (longer && !itself)) {
            log.Printf(*log.errorLevel, "Cannot write %s record \"%s\": its tag is cut from \"%s\"", prefix,
                       recTag, longer);
            return false;
        }
    }
    current.Set(prefix, recTag);
    szcopy(recTag, current.Tag, tagSize);
    p.WriteString(prefix, current.Tag, name);
    return true;
}

bool IsCutEntryTag(TProfile& p, const char* section, const char* tag, unsigned tagSize, TLogWrite& log) {
    unsigned n = unsigned(strlen(tag));
    if (!n || n != tagSize - 1) return false;
    bool itself = false;
    const char* longer = LongerKeyOf(p, section, tag, itself);
    if (!longer || itself) return false;
    log.Printf(*log.errorLevel, "Cannot write [%s] entry \"%s\": its tag is cut from \"%s\"", section, tag,
               longer);
    return true;
}

void GetEntry(TProfile& p, const char* section, const char* tag, char* recTag, unsigned tagSize, char* value,
              unsigned valueSize) {
    TLockProfile lock(p);
    szcopy(recTag, tag, tagSize);
    if (tag && *tag)
        p.GetString(section, tag, value, valueSize);
    else
        szcopy(value, "", valueSize);
}

void WriteEntry(TProfile& p, const char* section, const char* recTag, unsigned tagSize, const char* value,
                TLogWrite& log) {
    TLockProfile lock(p);
    // An empty tag writes nothing and logs nothing; a cut one is logged by IsCutEntryTag.
    if (!*recTag || IsCutEntryTag(p, section, recTag, tagSize, log)) return;
    p.WriteString(section, recTag, value);
}

void GetFlagListText(TProfile& p, const char* section, const char* key, char* text, unsigned size) {
    p.GetString(section, key, text, size);
}

int CreateOwnerOnlyFile(const char* fullPath) {
    if (!fullPath || !*fullPath) return 0;
    std::string path = kazplat::ProfileFilePath(fullPath);
    if (path.empty()) return 0;
    if (access(path.c_str(), F_OK) == 0) return 1;
    size_t slash = path.rfind('/');
    // A file directly under the root has its slash at 0, leaving no directory to create.
    if (slash != std::string::npos && slash > 0) kazplat::CreateDirectories(path.substr(0, slash));
    // Mode 0600 applies from the moment of creation, before any content is written; O_EXCL leaves
    // alone a file that appeared since the check.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return errno == EEXIST ? 1 : 0;
    close(fd);
    return 1;
}

int TSecretProfile::BaseWriteEntry(const char* section, const char* key, const char* value) {
    // Removing a key or section needs no file, so none is made for it.
    if (key && value) CreateOwnerOnlyFile(GetFullPath());
    return TProfile::BaseWriteEntry(section, key, value);
}

int TSecretSmartProfile::Lock() {
    // Nested locks skip this. It runs before the base class locks, so that a new file starts out
    // with owner-only permissions.
    if (GetLockCount() == 0) CreateOwnerOnlyFile(GetFullPath());
    return TSmartProfile::Lock();
}
