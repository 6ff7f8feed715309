// A temporary folder for INI tests, with the Windows directory and the run directory inside it.
#include "initemp.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

TIniTempDir::TIniTempDir() {
    // One run directory per test program, made before anything maps the shared segment.
    static char run[32] = "";
    if (!run[0]) {
        strcpy(run, "/tmp/kazinirunXXXXXX");
        if (!mkdtemp(run)) throw std::runtime_error("mkdtemp");
        setenv("XDG_RUNTIME_DIR", run, 1);
        atexit([] {
            std::string cmd = std::string("rm -rf '") + run + "'";
            if (system(cmd.c_str()) != 0) return;
        });
    }
    char tmpl[] = "/tmp/kaziniXXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    dir = tmpl;
    setenv("KAZORIN_HOME", (dir + "/home").c_str(), 1);
}

TIniTempDir::~TIniTempDir() {
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) return;
}

std::string TIniTempDir::Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void TIniTempDir::Write(const std::string& name, const std::string& text) const {
    std::ofstream(Path(name), std::ios::binary) << text;
}
