// Test support: a temporary INI folder with the Windows and run directories inside it, golden files,
// and a log that keeps its lines.
#pragma once
#include "tools/testkit/capturelog.h"

#include <string>
#include <vector>

struct TProfTempDir {
    TProfTempDir();
    ~TProfTempDir();
    std::string Read(const std::string& name) const;
    void Write(const std::string& name, const std::string& text) const;
    std::string Path(const std::string& name) const { return dir + "/" + name; }
    // Permission bits of a file, -1 when it is missing.
    int Mode(const std::string& name) const;

    std::string dir;
};

// The bytes of prof/tests/golden/<name>.
std::string Golden(const std::string& name);
// Expects the bytes of a golden file; with KAZ_UPDATE_GOLDEN set in the environment it writes them.
void ExpectGolden(const std::string& actual, const std::string& name);

