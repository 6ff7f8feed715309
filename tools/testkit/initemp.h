// A temporary folder for tests of INI files, with the Windows directory ($KAZORIN_HOME) inside it
// and one private run directory for the whole test program.
#pragma once
#include "tools/testkit/files.h"
#include "tools/testkit/scratch.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#include <sys/stat.h>

namespace kaztest {

struct TIniTempDir {
    explicit TIniTempDir(const char* stem = "kazini") {
        // Made before anything maps the shared segment; a child started by a test inherits it.
        static TPrivateRunDirectory run;
        dir = MakeScratchDir(stem);
        if (dir.empty()) throw std::runtime_error("mkdtemp");
        setenv("KAZORIN_HOME", (dir + "/home").c_str(), 1);
    }
    ~TIniTempDir() { RemoveTree(dir); }
    TIniTempDir(const TIniTempDir&) = delete;
    TIniTempDir& operator=(const TIniTempDir&) = delete;

    std::string Path(const std::string& name) const { return dir + "/" + name; }
    std::string Read(const std::string& name) const { return ReadFile(Path(name)); }
    void Write(const std::string& name, const std::string& text) const {
        std::ofstream(Path(name), std::ios::binary) << text;
    }
    // Permission bits of a file, -1 when it is missing.
    int Mode(const std::string& name) const {
        struct stat st;
        if (stat(Path(name).c_str(), &st) != 0) return -1;
        return int(st.st_mode & 0777);
    }

    std::string dir;
};

} // namespace kaztest
