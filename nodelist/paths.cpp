// Paths and file searches of the nodelist jobs.
#include "nodelist/paths.h"

#include "platform/dospath.h"

#include <cctype>
#include <cstring>
#include <strings.h>

std::string JoinNodelistPath(const char* dir, const char* name) {
    std::string out = dir ? dir : "";
    if (!out.empty() && out.back() != '/' && out.back() != '\\') out += '/';
    out += name ? name : "";
    if (out.size() > kNodelistMaxPath) return std::string();
    return out;
}

bool IsDayExtension(const char* ext) {
    return ext[0] == '.' && isdigit((unsigned char)ext[1]) && isdigit((unsigned char)ext[2]) &&
           isdigit((unsigned char)ext[3]) && ext[4] == 0;
}

std::string ExtensionOf(const std::string& name) {
    size_t slash = name.find_last_of("/\\");
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
    return name.substr(dot);
}

std::string BaseOf(const std::string& name) {
    return name.substr(0, name.size() - ExtensionOf(name).size());
}

namespace {
std::string LastComponent(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
std::string DirectoryOf(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}
} // namespace

bool QualifiesFor(const std::string& configured, const std::string& fileName) {
    std::string want = LastComponent(configured);
    std::string name = LastComponent(fileName);
    if (ExtensionOf(want) == ".999") {
        std::string ext = ExtensionOf(name);
        return IsDayExtension(ext.c_str()) && strcasecmp(BaseOf(name).c_str(), BaseOf(want).c_str()) == 0;
    }
    return strcasecmp(name.c_str(), want.c_str()) == 0;
}

std::vector<TNodelistFile> FindNodelistFiles(const std::string& configured) {
    std::vector<TNodelistFile> found;
    if (configured.empty()) return found;
    std::string pattern = configured;
    bool any = ExtensionOf(LastComponent(configured)) == ".999";
    if (any) pattern = BaseOf(configured) + ".*";
    kazplat::DosFindData f;
    std::string dir = DirectoryOf(configured);
    for (int r = kazplat::DosFindFirst(pattern.c_str(), 0, f); r == 0; r = kazplat::DosFindNext(f)) {
        if (f.attrib & kazplat::kDosAttrDirectory) continue;
        if (!QualifiesFor(configured, f.name)) continue;
        found.push_back({dir + f.name, f.name, f.size, f.mtime});
    }
    return found;
}
