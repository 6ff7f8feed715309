// A temporary folder for INI tests, with the Windows directory and the run directory inside it.
#pragma once
#include <string>

struct TIniTempDir {
    TIniTempDir();
    ~TIniTempDir();
    std::string Read(const std::string& name) const;
    void Write(const std::string& name, const std::string& text) const;
    std::string Path(const std::string& name) const { return dir + "/" + name; }

    std::string dir;
};
