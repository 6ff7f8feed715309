// Where the nodelist files lie: joining the configured folder and names, and finding the files a
// configured name stands for (a name ending in ".999" stands for every one with a day number).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Longest path the nodelist jobs hold; a longer one is refused with a log line, never cut.
constexpr size_t kNodelistMaxPath = 255;

// dir and name joined with one '/'; an empty dir leaves name as it is. "" when the result would be
// longer than kNodelistMaxPath.
std::string JoinNodelistPath(const char* dir, const char* name);

// Whether an extension (with its dot) is a dot and three digits.
bool IsDayExtension(const char* ext);

struct TNodelistFile {
    std::string path;
    std::string name; // the file's own name as stored
    int64_t size = 0;
    int64_t mtime = 0; // UTC seconds
};

// The files that qualify for a configured path: with the extension ".999" every file of that base
// name whose extension is a dot and three digits (any case), else the one named file when it
// exists. In the order the directory lists them.
std::vector<TNodelistFile> FindNodelistFiles(const std::string& configured);
// Whether a file qualifies for the configured path (the same rule, by name only).
bool QualifiesFor(const std::string& configured, const std::string& fileName);
// The extension of a name, with its dot ("" when none).
std::string ExtensionOf(const std::string& name);
// A name without its extension.
std::string BaseOf(const std::string& name);
