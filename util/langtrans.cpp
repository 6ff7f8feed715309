// Translation of user-visible texts: the one translator of the program, the header of translation
// files, the string reader, and the check that a translation keeps its English text's arguments.
#include "util/langtrans.h"

#include "platform/codepage.h"
#include "util/file.h"
#include "util/langindex.h"
#include "util/log.h"
#include "util/strings.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

namespace {

// The translator of this program: one per process, built the same way in every program.
struct TLanguageTranslator {
    int active = 0;
    TLangOptions options;
    // Stays open while a translation is active: the table holds only positions, and Translate
    // reads the text itself from here.
    XFile textFile;
    char indexPath[XFile::NameSize] = {};
    TLangIndex table;
    TLangIndexHeader header;
    // Shared by all TLangTrans objects and overwritten by each translation, so a result must be
    // copied before the next one.
    char text[XLangString::TextSize] = {};
    XLogBase diagnostics; // switched off: the reader's lines are not shown
    TInfoDialog dialog;
    TLangProgress* progress = &dialog;

    TLanguageTranslator() { diagnostics.enabled = 0; }
};

TLanguageTranslator& Translator() {
    // Built on the first call, so it also exists for code that runs while other static objects are
    // being constructed.
    static TLanguageTranslator t;
    return t;
}

bool IsAlnum(int c) {
    // Compares ASCII ranges directly, so the result does not depend on the locale and the -1 of
    // the end of the file is simply false.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool IsBlank(int c) {
    return c == ' ' || c == '\t';
}
bool IsOctal(int c) {
    return c >= '0' && c <= '7';
}

// Reads one line of at most size - 1 characters (the rest of a longer line is skipped); CR is dropped.
// Returns -1 at the end of the file.
int ReadHeaderLine(XFile& f, char* buf, int size) {
    // An empty line returns 0 and only a read without a single byte returns -1, so a last line
    // without a line end is still delivered.
    int n = 0, c;
    bool any = false;
    while ((c = f.GetByte()) >= 0) {
        any = true;
        if (c == '\n') break;
        if (c == '\r') continue;
        if (n < size - 1) buf[n++] = char(c);
    }
    buf[n] = 0;
    return (!any && c < 0) ? -1 : n;
}

void StripTrailing(char* s) {
    size_t n = std::strlen(s);
    while (n && (s[n - 1] == ' ' || s[n - 1] == '\t'))
        s[--n] = 0;
}

// Reads the language records of the header; 1 for each complete record passed to add.
template <class Add> void ReadHeader(XFile& f, Add add) {
    char line[1000];
    // A "Language" line starts a record, and the next one or the end of the header closes it. From
    // "# Language: de" come the key "Language" and the value "de". Keys before the first
    // "Language" line are thrown away by its Clear.
    TLangOptions current;
    bool started = false;
    while (ReadHeaderLine(f, line, sizeof line) >= 0) {
        StripTrailing(line);
        if (!line[0]) continue;
        // The first line that is neither empty nor a comment ends the header, so the texts are not
        // searched for keys.
        if (line[0] != '#') break;
        const char* p = line + 1;
        while (*p == ' ' || *p == '\t')
            ++p;
        const char* colon = std::strchr(p, ':');
        // Ordinary comments have no colon or nothing before it. Only the first colon splits, so a
        // value may contain more of them.
        if (!colon || colon == p) continue;
        std::string key(p, size_t(colon - p));
        const char* value = colon + 1;
        while (*value == ' ' || *value == '\t')
            ++value;
        if (!*value) continue;
        if (key == "Language") {
            // A record lacking one of its four fields is dropped without a message.
            if (started && current.IsComplete()) add(current);
            current.Clear();
            started = true;
            szcopy(current.language, value, sizeof current.language);
        } else if (key == "English name") {
            szcopy(current.englishName, value, sizeof current.englishName);
        } else if (key == "Native name") {
            szcopy(current.nativeName, value, sizeof current.nativeName);
        } else if (key == "Translator" || key == "Translators") {
            szcopy(current.translators, value, sizeof current.translators);
        }
    }
    if (started && current.IsComplete()) add(current);
}

// One printf conversion, as far as the arguments it takes are concerned.
struct TConversion {
    char kind;      // 'i' integer, 'f' floating, 's' string, 'p' pointer, '*' a width or precision
    // Two characters at most, as in "ll"; the third stays zero, so strcmp can compare the
    // modifiers.
    char length[3]; // length modifier
};

// Splits a format into its argument-taking conversions; 0 for a conversion we do not accept.
int ParseFormat(const char* f, std::vector<TConversion>& out) {
    // Example: "%-*.3ld" gives two entries, '*' for the width and then 'i' with length "l"; the
    // precision 3 takes no argument. "100%% of %s" gives one entry, 's'.
    for (const char* p = f; *p; ++p) {
        if (*p != '%') continue;
        ++p;
        if (*p == '%') continue;
        // The test of *p is needed because strchr also finds the terminator, which would let the
        // loop run past the end of the text.
        while (*p && std::strchr("-+ #0'", *p))
            ++p;
        // A width or precision: a number, or "*", which takes an argument.
        auto skipNumber = [&] {
            if (*p == '*') {
                out.push_back({'*', {}});
                ++p;
            }
            while (*p >= '0' && *p <= '9')
                ++p;
        };
        skipNumber();
        // In "%1$s" the digits have been skipped as a width, so the '$' shows up here.
        if (*p == '$') return 0; // positional arguments are not used by the system
        if (*p == '.') {
            ++p;
            skipNumber();
        }
        TConversion c{0, {}};
        int n = 0;
        while (*p && std::strchr("hlLqjzt", *p) && n < 2)
            c.length[n++] = *p++;
        switch (*p) {
        case 'd':
        case 'i':
        case 'o':
        case 'u':
        case 'x':
        case 'X':
        // A char is passed as an int, so 'c' belongs with the integers. A translation may
        // therefore turn "%d" into "%x", but not into "%ld", because the length is compared as
        // well.
        case 'c':
            c.kind = 'i';
            break;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            c.kind = 'f';
            break;
        case 's':
            c.kind = 's';
            break;
        case 'p':
            c.kind = 'p';
            break;
        default:
            // Leaving here at the end of the text also keeps the loop's ++p from stepping over the
            // terminator.
            return 0; // %n, an unknown letter or the end of the text
        }
        out.push_back(c);
    }
    return 1;
}

int MulDiv(int a, int b, int c) {
    // Rounds to the nearest whole number, halves away from zero: 2 * 100 / 3 is (200 + 1) / 3 =
    // 67, and 1 * 100 / 8 is (100 + 4) / 8 = 13. The product is formed in long long so that it
    // cannot overflow an int.
    if (c == 0) return -1;
    long long v = (long long)a * b;
    long long half = (c > 0 ? c : -c) / 2;
    long long r = v >= 0 ? (v + half) / c : (v - half) / c;
    return int(r);
}

} // namespace

// The arguments must agree in number, order, kind and length, because printf takes them by
// position from what the caller passed for the English text. Compile uses this to keep a
// translation out of the index, and Translate asks again before showing one.
int SameFormatArguments(const char* english, const char* translation) {
    std::vector<TConversion> a, b;
    if (!english || !translation) return 0;
    if (!ParseFormat(translation, b)) return 0;
    // An English text such as "Done 50%" is no valid format. Its translation passes only if it has
    // no '%' at all and no conversion was found before the bad one.
    if (!ParseFormat(english, a)) return std::strchr(translation, '%') == nullptr && a.empty();
    if (a.size() != b.size()) return 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].kind != b[i].kind || std::strcmp(a[i].length, b[i].length) != 0) return 0;
    return 1;
}

// ---- TLangTrans

TLangTrans::TLangTrans(const char* text, TAs as) : show(text) {
    if (!text) return;
    TLanguageTranslator& t = Translator();
    const char* source = text;
    if (t.active && TLanguageTranslation::Translate(text, t.text, sizeof t.text)) source = t.text;
    // Without a translation or OEM conversion nothing is copied and show stays on the caller's
    // text, which must then outlive this object.
    if (source != text || as == AsOem) {
        size_t n = std::strlen(source) + 1;
        // A private copy, so that several translated texts can be used in one call although they
        // all pass through the shared buffer.
        owned = new char[n];
        std::memcpy(owned, source, n);
        // Converts in the copy, leaving the caller's text and the shared buffer as they were.
        if (as == AsOem) AnsiToOem(owned, owned);
        show = owned;
    }
}

TLangTrans::~TLangTrans() {
    delete[] owned;
}

// ---- TLangOptions, TLangArray

void TLangOptions::Clear() {
    // Emptying the first character is enough, since the fields are read as strings and IsComplete
    // looks only at that character.
    language[0] = englishName[0] = nativeName[0] = translators[0] = 0;
}

int TLangOptions::IsComplete() const {
    return language[0] && englishName[0] && nativeName[0] && translators[0];
}

int TLangArray::AddLanguage(const TLangOptions& options) {
    // A language over the limit is logged and not stored; the 0 keeps it out of the count of
    // ReadLangArray.
    if (count >= MaxLanguages) {
        log.Printf(0, "Too many languages! Language ignored: %s", options.language);
        return 0;
    }
    langs[count++] = options;
    return 1;
}

void TLangArray::Sort(int byEnglishName) {
    // A stable sort keeps languages whose names differ only in case in their earlier order.
    std::stable_sort(langs, langs + count, [byEnglishName](const TLangOptions& a, const TLangOptions& b) {
        return byEnglishName ? strcasecmp(a.englishName, b.englishName) < 0
                             : strcasecmp(a.language, b.language) < 0;
    });
}

int TLangArray::FindLanguage(const char* language) const {
    if (!language) return -1;
    for (int i = 0; i < count; ++i)
        if (strcasecmp(langs[i].language, language) == 0) return i;
    return -1;
}

int TLangArray::GetLanguage(TLangOptions& options, const char* language) const {
    int i = FindLanguage(language);
    if (i < 0) {
        // Clearing on failure keeps the caller from going on with the options of an earlier
        // language.
        options.Clear();
        return 0;
    }
    options = langs[i];
    return 1;
}

// ---- XLangString

int XLangString::Get() {
    int c;
    // A character given back comes first. It was counted in position when it was read from the
    // file, so position does not move again.
    if (pushed >= 0) {
        c = pushed;
        pushed = -1;
    } else {
        c = file.GetByte();
        if (c < 0) return -1;
        ++position;
    }
    if (c == '\n' && counting) ++line;
    return c;
}

// Holds one character only. A negative value is ignored, so a caller may hand back the end of the
// file, and a line end takes its count back because Get will count it again.
void XLangString::Unget(int c) {
    if (c < 0) return;
    pushed = c;
    if (c == '\n' && counting) --line;
}

int XLangString::Rewind() {
    // A character left from the old place must not appear at the new one.
    pushed = -1;
    position = 0;
    line = 0;
    return file.Seek(0);
}

// Reads a quoted part after its opening quote; appends to text. 0 on an error (reported).
int XLangString::ReadQuoted(char* text, unsigned& len, bool& first, bool& noTranslation) {
    unsigned partStart = len;
    for (;;) {
        int c = Get();
        if (c < 0) {
            log.Printf("ReadStr %d: Unexpected EOF", line);
            return 0;
        }
        // Every CR in the file is dropped, so CR LF reads like LF; a CR in the text needs the
        // escape \r.
        if (c == '\r') continue;
        if (c == '"') break;
        if (c == '\\') {
            int e = Get();
            // Skips the CR of a CR LF, so that a backslash at the end of a line is seen as
            // followed by '\n'.
            while (e == '\r')
                e = Get();
            if (e < 0) {
                log.Printf("ReadStr %d: Unexpected EOF", line);
                return 0;
            }
            if (e == '\n') continue; // the quoted part goes on on the next line
            if (e == '"' || e == '#' || e == '%' || e == '\\') {
                c = e;
            } else if (e == 'a') {
                c = 7;
            } else if (e == 'e') {
                c = 27;
            } else if (e == 'n') {
                c = 10;
            } else if (e == 'r') {
                c = 13;
            } else if (e == 't') {
                c = 9;
            } else if (IsOctal(e)) {
                unsigned v = 0;
                // Takes all the octal digits that follow, not just three, and keeps the low eight
                // bits: \101 gives 65, while \1013 gives 65 * 8 + 3 = 523, which becomes 11.
                while (IsOctal(e)) {
                    v = (v * 8 + unsigned(e - '0')) & 0xFF;
                    e = Get();
                }
                // The character that ended the number is part of the text or the closing quote and
                // has to be read again.
                Unget(e);
                c = int(v);
            } else {
                log.Printf("ReadStr %d: Illegal escape sequence: '\\%c'", line, e);
                // An unknown escape is reported and left out; the text goes on after it.
                continue;
            }
        }
        // Tested before the store, so the text holds at most MaxChars characters and then its
        // terminator.
        if (len >= MaxChars) {
            log.Printf("ReadStr %d: Line too long!!", line);
            return 0;
        }
        text[len++] = char(c);
    }
    text[len] = 0;
    if (first) {
        // Only the first quoted part is compared, so the marker is not recognized in a later part
        // or across a join.
        first = false;
        noTranslation = std::strcmp(text + partStart, "No translation") == 0;
    }
    return 1;
}

// NextEnglish looks for the next string without an identifier. The other modes want an item such
// as de: "Datei" and fail on an empty line, which is how Compile learns that the translations of
// one text have ended. AtPosition first moves to a position noted by Compile and leaves the line
// count alone.
int XLangString::Read(TMode mode, char* text, long at) {
    text[0] = 0;
    counting = mode != AtPosition;
    if (mode == AtPosition) {
        pushed = -1;
        if (!file.Seek(at)) return 0;
        position = at;
    }
    for (;;) {
        bool translation = false;
        identifier[0] = 0;
        // Between items.
        int c;
        for (;;) {
            c = Get();
            if (c < 0) return 0;
            if (c == '\r' || IsBlank(c)) continue;
            if (c == '\n') {
                if (mode != NextEnglish) {
                    // Given back so that the next read for an English text skips it and the line
                    // is counted once.
                    Unget(c);
                    log.Printf("ReadStr %d: NL '%s'", line, text);
                    return 0;
                }
                continue;
            }
            if (c == '#') {
                // Takes the line end along with the comment, so a comment line between
                // translations does not end the group.
                while ((c = Get()) >= 0 && c != '\n') {
                }
                continue;
            }
            break;
        }
        if (IsAlnum(c)) {
            // Identifier up to ':'.
            char id[64];
            unsigned n = 0;
            bool bad = false;
            for (;;) {
                if (c < 0) {
                    log.Printf("ReadStr %d: Unexpected EOF", line);
                    return 0;
                }
                if (c == ':') break;
                // Letters, digits and spaces may stand in an identifier; a tab or line end before
                // the colon makes it bad.
                if (!IsAlnum(c) && c != ' ') bad = true;
                if (n < sizeof id - 1) id[n++] = char(c);
                if (bad || n >= sizeof identifier) break;
                c = Get();
            }
            id[n] = 0;
            if (bad || n >= sizeof identifier) {
                // A line end taken by mistake is given back, which keeps the line count right for
                // the next read.
                if (c == '\n') Unget(c);
                log.Printf("ReadStr %d: Bad identifier: '%s'", line, id);
                return 0;
            }
            // The length was checked just above, so the terminator fits too.
            std::memcpy(identifier, id, n + 1);
            // Blanks may stand between the colon and the quote, but a line end there is a syntax
            // error.
            do
                c = Get();
            while (IsBlank(c) || c == '\r');
            if (c < 0) {
                log.Printf("ReadStr %d: Unexpected EOF", line);
                return 0;
            }
            if (c != '"') {
                if (c == '\n') Unget(c);
                log.Printf("ReadStr %d: Syntax error", line);
                return 0;
            }
            translation = true;
        } else if (c != '"') {
            log.Printf("ReadStr %d: Syntax error", line);
            return 0;
        }
        // A string: quoted parts joined, with blanks and at most one line end between them.
        unsigned len = 0;
        bool first = true, noTranslation = false;
        for (;;) {
            if (!ReadQuoted(text, len, first, noTranslation)) {
                text[0] = 0;
                return 0;
            }
            // One line end may separate parts: "ab" and "cd" on successive lines give "abcd". A
            // second line end closes the string, so an English text needs an empty line between it
            // and the string before it.
            int lineEnds = 0;
            for (;;) {
                c = Get();
                if (c == '\r' || IsBlank(c)) continue;
                if (c == '\n' && lineEnds == 0) {
                    ++lineEnds;
                    continue;
                }
                break;
            }
            if (c == '"') continue;
            if (c < 0) {
                log.Printf("ReadStr %d: Unexpected EOF", line);
                text[0] = 0;
                return 0;
            }
            // The character belongs to the next item, or is the empty line that ends the group.
            Unget(c);
            if (c == '\n')
                log.Printf("ReadStr %d: O.K. '%s' NL '%s'", line, identifier, text);
            else {
                const char next[2] = {char(c), 0};
                log.Printf("ReadStr %d: O.K. '%s' Char '%s'", line, identifier, next);
            }
            break;
        }
        if (mode == NextEnglish && translation) continue; // a stray translation is not an English text
        if (mode != NextEnglish && !translation) {
            log.Printf("ReadStr %d: Syntax error", line);
            text[0] = 0;
            return 0;
        }
        // "No translation" succeeds with an empty text, which Compile leaves out of the table. As
        // an English text the same words stay as they are.
        if (translation && noTranslation) text[0] = 0;
        return 1;
    }
}

// ---- TLanguageTranslation

int TLanguageTranslation::SetTranslationFile(XLogBase& log, const char* textFile, const char* indexFile,
                                             const char* language, int progress) {
    TLangOptions options;
    // The result need not be tested: on failure the options are empty, and the other overload
    // returns 0 for an empty language after switching the old translation off.
    ReadLangOptions(options, textFile, language);
    return SetTranslationFile(log, textFile, indexFile, options, progress);
}

int TLanguageTranslation::SetTranslationFile(XLogBase& log, const char* textFile, const char* indexFile,
                                             const TLangOptions& options, int progress) {
    // Comes first, so that the old text file is closed before its object gets a new name, and a
    // failure below leaves no translation on.
    SetNoTranslation();
    TLanguageTranslator& t = Translator();
    if (!options.language[0]) return 0;
    t.options = options;
    t.textFile.SetName(textFile);
    if (!t.textFile.Open(2, 1, 1)) return 0;
    szcopy(t.indexPath, indexFile, sizeof t.indexPath);
    if (OpenLangIndex(log, t.diagnostics, t.textFile, textFile, indexFile, options,
                      progress ? t.progress : nullptr, t.table, t.header)) {
        // Set only once the table is usable, since Translate goes by this flag alone.
        t.active = 1;
        int strings = int(t.header.strings), entries = int(t.header.entries);
        if (strings == 0)
            log.Printf("No strings");
        else if (entries >= strings)
            log.Printf("%d strings, all translated", strings);
        else
            log.Printf("%d strings, %d translations (%d%%)", strings, entries, MulDiv(entries, 100, strings));
        return 1;
    }
    log.Printf(0, "No translations available for %s language", options.englishName);
    t.textFile.Close();
    t.table.Clear();
    return 0;
}

void TLanguageTranslation::SetNoTranslation() {
    TLanguageTranslator& t = Translator();
    // Options keep their old contents, but GetLangOptions does not hand them out while active is
    // 0.
    t.active = 0;
    t.table.Clear();
    t.header.Clear();
    if (t.textFile.IsOpen()) t.textFile.Close();
}

int TLanguageTranslation::IsTranslation() {
    return Translator().active;
}

int TLanguageTranslation::GetLangOptions(TLangOptions& options) {
    TLanguageTranslator& t = Translator();
    if (!t.active) {
        options.Clear();
        return 0;
    }
    options = t.options;
    return 1;
}

int TLanguageTranslation::ReadLangArray(TLangArray& array, const char* textFile) {
    XFile f(textFile);
    if (!f.Open(2, 1, 1)) return 0;
    int added = 0;
    // Counts only the languages the array accepted; entries it already had stay in place.
    ReadHeader(f, [&](const TLangOptions& o) { added += array.AddLanguage(o); });
    f.Close();
    return added;
}

int TLanguageTranslation::ReadLangOptions(TLangOptions& options, const char* textFile, const char* language) {
    options.Clear();
    // Messages such as the one for too many languages are not shown for this temporary list.
    XLogBase quiet;
    quiet.enabled = 0;
    TLangArray list(quiet);
    if (ReadLangArray(list, textFile) == 0) return 0;
    if (!language) {
        // The list has not been sorted, so this is the first complete record in the file.
        options = list[0];
        return 1;
    }
    return list.GetLanguage(options, language);
}

int TLanguageTranslation::Translate(const char* text, char* out, unsigned size) {
    TLanguageTranslator& t = Translator();
    if (!t.active || !text || !size) return 0;
    // The table gives only a position; the text is read from the open file and parsed anew for
    // each call.
    long position = t.table.Find(LangCrc32(text, unsigned(std::strlen(text))));
    if (position < 0) return 0;
    char found[XLangString::TextSize];
    XLangString reader(t.diagnostics, t.textFile);
    // Read into a local buffer first, so out is untouched whenever the result is 0.
    if (!reader.Read(XLangString::AtPosition, found, position) || !found[0]) return 0;
    // A translation is a format string: one that would take other arguments is never shown.
    if (!SameFormatArguments(text, found)) return 0;
    szcopy(out, found, size);
    return 1;
}
