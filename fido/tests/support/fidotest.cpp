// Test helpers of the message library.
#include "fidotest.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), (std::streamsize)bytes.size());
}

std::vector<std::string> ListDir(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.emplace_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

// The shared segment and configuration of the tests live in scratch folders, never in the user's.
kaztest::TPrivateRunDirectory runDirectory;
struct THome {
    THome() {
        if (!runDirectory.Path().empty()) setenv("KAZORIN_HOME", runDirectory.Path().c_str(), 1);
        setenv("KAZORIN_SERVER", "FidoTest", 1);
    }
} home;

} // namespace
