// Test support: the test kit's temporary INI folder, golden files, and a log that keeps its lines.
#pragma once
#include "tools/testkit/capturelog.h"
#include "tools/testkit/initemp.h"

#include <string>

struct TProfTempDir : kaztest::TIniTempDir {
    TProfTempDir() : kaztest::TIniTempDir("kazprof") {}
};

// The bytes of prof/tests/golden/<name>.
std::string Golden(const std::string& name);
// Expects the bytes of a golden file; with KAZ_UPDATE_GOLDEN set in the environment it writes them.
void ExpectGolden(const std::string& actual, const std::string& name);
