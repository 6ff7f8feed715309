// What every profile class stands on: the current tag and section of a record type, reading and
// writing a tagged record's tag and display name, value tables, flag lists, radio groups of flags,
// the normalisers of group, line-tag and nodelist-flag fields, and profiles whose files hold secrets.
#pragma once
#include "util/file.h"
#include "util/inifile.h"
#include "util/strings.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

class TLogWrite;

// The current tag and section of one record type of a profile object. Every tagged read or write
// sets them; the setup lists use them to delete the record last read.
struct TProfileTag {
    static constexpr unsigned TagSize = 80;
    static constexpr unsigned SectionSize = 90;
    char Tag[TagSize];
    char Section[SectionSize];

    // Tag := tag, or "@" when empty; Section := prefix followed by Tag.
    const char* Set(const char* prefix, const char* tag) {
        return TProfile::SetTag(prefix, tag, Tag, TagSize, Section, SectionSize);
    }
};

// Pins the declared order of an option record's fields: the setup dialogs transfer them in that
// order, so a field moved by accident must stop the build.
constexpr bool FieldsInOrder(std::initializer_list<size_t> offsets) {
    size_t last = 0;
    bool first = true;
    for (size_t o : offsets) {
        if (!first && o <= last) return false;
        last = o;
        first = false;
    }
    return true;
}

// Where plain profiles (which have no log of their own) report what they refuse; discards by default.
TLogWrite& GetProfileLog();
void SetProfileLog(TLogWrite* log);

// value := FindValue(FindString(value)): a value outside the table becomes the table's first one.
int16_t ValidateValue(const TIntString* table, int value);

// Normalisers of text fields holding group letters, line tags and nodelist flag filters.
void ValidateGroups(char* field, unsigned size);
void ValidateLineTags(char* field, unsigned size);
void ValidateNodelistFilter(char* field, unsigned size);
template <unsigned N> void ValidateGroups(char (&f)[N]) {
    ValidateGroups(f, N);
}
template <unsigned N> void ValidateLineTags(char (&f)[N]) {
    ValidateLineTags(f, N);
}
template <unsigned N> void ValidateNodelistFilter(char (&f)[N]) {
    ValidateNodelistFilter(f, N);
}

// Keeps exactly one flag of the consecutive 16-bit flags first..last: the first that is set, or the
// first of the run when none is.
void KeepOneFlag(int16_t* first, int16_t* last);

// Reading a tagged record's head: the current tag and section are set (an empty tag gives "@"), the
// record's tag becomes the given tag cut to its field (empty stays empty), and the display name is
// read from the index section under the full current tag.
void GetTagName(TProfile& p, const char* prefix, TProfileTag& current, const char* tag, char* recTag,
                unsigned tagSize, char* name, unsigned nameSize);

// Writing a tagged record's head: the current tag and section are set from the record's tag, the
// record's tag becomes the current tag (so an empty one comes back as "@"), and the display name is
// written into the index. False, with nothing written and a line on the log, when the record's tag
// is the cut form of a longer one: writing it would store the record under another tag, beside the
// original or over an unrelated record.
bool WriteTagName(TProfile& p, const char* prefix, TProfileTag& current, char* recTag, unsigned tagSize,
                  const char* name, TLogWrite& log);

// The same refusal for a key-per-entry section, whose keys are the entries' tags.
bool IsCutEntryTag(TProfile& p, const char* section, const char* tag, unsigned tagSize, TLogWrite& log);

// Key-per-entry sections: an entry's tag is the key and its one text the value. Reading copies the
// tag (cut to its field) and reads the value under the full tag; a null or empty tag names no entry
// and reads an empty value. Writing stores the value under the record's tag; an empty tag or a cut
// one (logged) writes nothing.
void GetEntry(TProfile& p, const char* section, const char* tag, char* recTag, unsigned tagSize, char* value,
              unsigned valueSize);
void WriteEntry(TProfile& p, const char* section, const char* recTag, unsigned tagSize, const char* value,
                TLogWrite& log);
template <class R> void GetEntry(TProfile& p, const char* section, R& rec, const char* tag) {
    GetEntry(p, section, tag, rec.Tag, sizeof rec.Tag, rec.Value, sizeof rec.Value);
}
template <class R> void WriteEntry(TProfile& p, const char* section, const R& rec, TLogWrite& log) {
    WriteEntry(p, section, rec.Tag, sizeof rec.Tag, rec.Value, log);
}

// One word of a flag list and the flag it stands for.
template <class R> struct TFlagWord {
    const char* Word;
    int16_t R::*Flag;
};

// A flag is set when its word occurs anywhere in the value (a plain substring search).
void GetFlagListText(TProfile& p, const char* section, const char* key, char* text, unsigned size);
template <class R, size_t N>
void GetFlagList(TProfile& p, const char* section, const char* key, R& rec, const TFlagWord<R> (&words)[N]) {
    char text[200];
    GetFlagListText(p, section, key, text, sizeof text);
    for (const TFlagWord<R>& w : words)
        rec.*w.Flag = strstr(text, w.Word) ? 1 : 0;
}

// The words of the set flags in field order, joined by single blanks (empty when none is set).
template <class R, size_t N>
void WriteFlagList(TProfile& p, const char* section, const char* key, const R& rec,
                   const TFlagWord<R> (&words)[N]) {
    char text[200] = "";
    for (const TFlagWord<R>& w : words) {
        if (!(rec.*w.Flag)) continue;
        szcat(text, " ", sizeof text);
        szcat(text, w.Word, sizeof text);
    }
    LeaveOneSpace(text);
    p.WriteString(section, key, text);
}

// Reading and writing fields, bounded by the field's own size.
template <unsigned N> int GetText(TProfile& p, const char* section, const char* key, char (&field)[N]) {
    return p.GetString(section, key, field, N);
}
// A path field: a value longer than the field (255 bytes) is refused, not cut into another path;
// the field is then empty and the profile log names the limit. 0 when refused.
int GetPathText(TProfile& p, const char* section, const char* key, char* field, unsigned size);
template <unsigned N> int GetPathText(TProfile& p, const char* section, const char* key, char (&field)[N]) {
    return GetPathText(p, section, key, field, N);
}
inline int16_t GetInt16(TProfile& p, const char* section, const char* key, int def = 0) {
    return int16_t(p.GetInt(section, key, def));
}

// Creates a missing file readable and writable by its owner only; existing files keep their mode.
// 1 when the file exists afterwards.
int CreateOwnerOnlyFile(const char* fullPath);

// Plain and in-memory profiles of files that hold passwords: their files are created readable by
// their owner only, whichever write creates them.
class TSecretProfile : public TProfile {
public:
    TSecretProfile(TProfileFullPath& path, const char* fileName) : TProfile(path, fileName) {}
    int BaseWriteEntry(const char* section, const char* key, const char* value) override;
};

class TSecretSmartProfile : public TSmartProfile {
public:
    TSecretSmartProfile(TLogWrite& log, TProfileFullPath& path, const char* fileName)
        : TSmartProfile(log, path, fileName) {}
    // The engine creates a missing file when it is first locked; ours is made owner-only before.
    int Lock() override;
};
