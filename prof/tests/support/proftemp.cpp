// Test support: temporary INI folders, golden files and a capturing log.
#include "proftemp.h"

#include "tools/testkit/scratch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>

namespace {
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
} // namespace

TProfTempDir::TProfTempDir() {
    // One run directory per test program, made before anything maps the shared segment; a child
    // started by a test inherits it.
    static kaztest::TPrivateRunDirectory run;
    dir = kaztest::MakeScratchDir("kazprof");
    if (dir.empty()) throw std::runtime_error("mkdtemp");
    setenv("KAZORIN_HOME", (dir + "/home").c_str(), 1);
}

TProfTempDir::~TProfTempDir() {
    kaztest::RemoveTree(dir);
}

std::string TProfTempDir::Read(const std::string& name) const {
    return ReadAll(Path(name));
}

void TProfTempDir::Write(const std::string& name, const std::string& text) const {
    std::ofstream(Path(name), std::ios::binary) << text;
}

int TProfTempDir::Mode(const std::string& name) const {
    struct stat st;
    if (stat(Path(name).c_str(), &st) != 0) return -1;
    return int(st.st_mode & 0777);
}

std::string Golden(const std::string& name) {
    return ReadAll(std::string(KAZ_TEST_SOURCE_DIR) + "/golden/" + name);
}

void ExpectGolden(const std::string& actual, const std::string& name) {
    if (getenv("KAZ_UPDATE_GOLDEN")) {
        std::ofstream(std::string(KAZ_TEST_SOURCE_DIR) + "/golden/" + name, std::ios::binary) << actual;
        return;
    }
    EXPECT_EQ(actual, Golden(name)) << "golden file " << name;
}
