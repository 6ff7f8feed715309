// Small file helpers for tests: whole-file reads and executable shell scripts.
#pragma once
#include <fstream>
#include <sstream>
#include <string>

#include <sys/stat.h>

namespace kaztest {

// The whole content of a file, "" when it cannot be read.
inline std::string ReadFile(const std::string& path) {
    std::stringstream s;
    s << std::ifstream(path, std::ios::binary).rdbuf();
    return s.str();
}

// Writes an executable /bin/sh script dir/name with the given body; returns its path.
inline std::string WriteScript(const std::string& dir, const std::string& name, const std::string& body) {
    std::string path = dir + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0755);
    return path;
}

} // namespace kaztest
