// DOS-style names on Linux: `\` and `/` both separate, an existing name is found whatever its case,
// directory searches take DOS wildcards and attributes, and drive letters or overlong paths are refused.
// Every function returns 0 on success or an errno value; nothing throws.
#pragma once
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

namespace kazplat {

// Longest path text accepted at this layer; longer ones are refused (ENAMETOOLONG), never cut.
constexpr size_t kDosMaxPath = 1023;

// Refusal for a path that names a drive ("C:\MAIL"): there are no drives on Linux.
constexpr int kDosErrDrive = ENODEV;

// DOS file attributes as reported by a directory search.
enum : unsigned {
    kDosAttrReadOnly = 0x01,
    kDosAttrHidden = 0x02,
    kDosAttrSystem = 0x04,
    kDosAttrLabel = 0x08,
    kDosAttrDirectory = 0x10,
    kDosAttrArchive = 0x20,
};

// Whether the text starts with a drive letter and a colon.
bool DosHasDrive(const char* path);

// The text with every `\` turned into `/`; refuses drive letters (kDosErrDrive), overlong texts
// (ENAMETOOLONG) and empty or null texts (ENOENT).
int DosToLinux(const char* dosPath, std::string& out);

// The Linux path of a DOS name. Each component that exists exactly is taken as it is; one that does
// not is looked up in its directory ignoring case (ASCII letters only). When the last component has
// no match it is kept as written, so the result can name a file to be created; a directory along the
// way that cannot be found gives ENOENT.
int DosResolve(const char* dosPath, std::string& out);

// A short text for a result of this layer, for log lines ("drive letters are not supported").
const char* DosErrorText(int err);

// DOS wildcard match ignoring case: `*` any run, `?` one character; a mask ending in ".*" also
// matches a name without extension, and "*.*" matches everything.
bool DosMatchWildcard(const char* mask, const char* name);

// One hit of a directory search, and what the search still has to offer.
struct DosFindData {
    std::string name;    // the entry's name as stored
    unsigned attrib = 0; // kDosAttr* bits
    int64_t size = 0;    // bytes
    int64_t mtime = 0;   // modification time, UTC seconds
    // Search state.
    std::string dir;
    std::vector<std::string> pending;
    size_t next = 0;
    unsigned wanted = 0;
};

// Starts a search for a DOS pattern ("OUT\*.PKT"). Plain files and read-only ones are always found;
// hidden (dot names), and directories only when their bits are asked for. "." and ".." are never
// reported. ENOENT when nothing matches.
int DosFindFirst(const char* pattern, unsigned attrib, DosFindData& find);
int DosFindNext(DosFindData& find);

int DosMkdir(const char* path);
int DosRmdir(const char* path);
int DosGetCwd(std::string& out);
int DosChdir(const char* path);

} // namespace kazplat
