// A small distribution for the installer's tests: files, an install.ini naming them, and scratch
// folders for the root, the configuration and the desktop menu.
#pragma once
#include "tools/testkit/files.h"
#include "tools/testkit/scratch.h"
#include "util/checksum.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace installtest {

// Creates missing parent folders and replaces an existing file. Binary mode keeps the "\r\n" of
// the ini texts as given.
inline void Write(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string Crc(const std::string& path) {
    TFileCrc32 crc;
    crc.Calculate(path.c_str());
    return crc.GetText();
}

// Every file below dir, as paths relative to it.
inline std::set<std::string> Listing(const std::string& dir) {
    // Being a set, the result does not depend on directory order. Only regular files count, so
    // empty folders go unnoticed, and a missing dir sets ec and gives an empty set.
    std::set<std::string> files;
    std::error_code ec;
    for (auto& e : std::filesystem::recursive_directory_iterator(dir, ec))
        if (e.is_regular_file()) files.insert(std::filesystem::relative(e.path(), dir).string());
    return files;
}

class TDistribution {
public:
    TDistribution() : scratch("kazinst") {
        dist = scratch / "dist";
        root = scratch / "root";
        home = scratch / "home";
        data = scratch / "data";
        config = scratch / "config";
        // Only home is made in advance; root, data and config are left for the installer to
        // create, so tests can check that they are absent.
        std::filesystem::create_directories(home);
        // The 1 overwrites values from an earlier distribution in the same process. Programs
        // started later inherit these variables.
        setenv("KAZORIN_HOME", home.c_str(), 1);
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        Write(dist + "/vesk", "#!/bin/sh\nexit 0\n");
        // The tests expect the installed copy to be executable, so the source needs the bit, which
        // Write does not set.
        std::filesystem::permissions(dist + "/vesk", std::filesystem::perms(0755));
        Write(dist + "/readme.txt", "Read me.\n");
        Write(dist + "/areafix.txt", "AreaFix help.\n");
        Write(dist + "/zaz.ini", "[System]\n");
        Write(dist + "/install.exe", "old installer\n");
        Write(dist + "/system.dat", "system file\n");
        Write(dist + "/install.html", "<html><body>Help</body></html>\n");
        sections["File"] = {{"bin/vesk", "vesk The mail server"},
                            {"readme.txt", "readme.txt"},
                            {"doc\\areafix.txt", "areafix.txt AreaFix help"},
                            {"ini/example/zaz.ini", "zaz.ini Example configuration"},
                            {"install.exe", "install.exe The installer"},
                            {"system.dat", "system.dat A system file"},
                            {"nothing", "   "}};
        // The source folder is one that does not exist, so a run relying on it instead of the
        // start folder would fail.
        sections["General"] = {{"Name", "Kazorin"}, {"SourceDir", "/nonexistent/source"}, {"RootDir", root}};
        sections["System"] = {{"system.dat", "1"}};
        // Computed from the file itself, so vesk must be written before this line.
        sections["Crc32"] = {{"bin/vesk", Crc(dist + "/vesk")}};
        sections["AskReplace"] = {{"readme.txt", "1"}};
        WriteIni();
    }

    void WriteIni() {
        std::string text;
        // Only these five sections are written, in this order; one added to the map under another
        // name has no effect. A listed section that is missing comes out empty.
        for (const char* s : {"General", "File", "System", "Crc32", "AskReplace"}) {
            text += std::string("[") + s + "]\r\n";
            for (auto& [k, v] : sections[s])
                text += k + "=" + v + "\r\n";
        }
        Write(dist + "/install.ini", text);
    }

    std::string KazorinIni() const { return kaztest::ReadFile(home + "/kazorin.ini"); }

    kaztest::TScratchDir scratch;
    std::string dist, root, home, data, config;
    // Pairs in a vector keep the entries in the order given, which a map of keys would not.
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> sections;
};

} // namespace installtest
