// A temporary folder for INI tests, with the Windows directory and the run directory inside it.
#include "initemp.h"

#include "tools/testkit/scratch.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

TIniTempDir::TIniTempDir() {
    // One run directory per test program, made before anything maps the shared segment.
    static kaztest::TPrivateRunDirectory run;
    dir = kaztest::MakeScratchDir("kazini");
    if (dir.empty()) throw std::runtime_error("mkdtemp");
    setenv("KAZORIN_HOME", (dir + "/home").c_str(), 1);
}

TIniTempDir::~TIniTempDir() { kaztest::RemoveTree(dir); }

std::string TIniTempDir::Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void TIniTempDir::Write(const std::string& name, const std::string& text) const {
    std::ofstream(Path(name), std::ios::binary) << text;
}
