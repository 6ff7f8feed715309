// Fuzz target of the private profile calls: the input becomes an INI file, whose sections, keys and
// values are all listed and read, and which is then changed and read again: a key written must read
// back.
#include "platform/profile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const char* kFile = "fuzz.ini";

std::string Home() {
    static std::string dir = [] {
        char tmpl[] = "/tmp/kfuzz-ini-XXXXXX";
        const char* d = mkdtemp(tmpl);
        std::string s = d ? d : "/tmp";
        setenv("KAZORIN_HOME", s.c_str(), 1);
        return s;
    }();
    return dir;
}

// The NUL-separated names of a list call.
std::vector<std::string> Names(const char* section) {
    std::vector<char> buf(4096);
    int n = GetPrivateProfileString(section, nullptr, "", buf.data(), int(buf.size()), kFile);
    std::vector<std::string> out;
    for (int i = 0; i < n && i < int(buf.size());) {
        std::string name(buf.data() + i);
        if (name.empty()) break;
        i += int(name.size()) + 1;
        out.push_back(name);
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = Home() + "/" + kFile;
    if (FILE* f = fopen(path.c_str(), "wb")) {
        fwrite(data, 1, size, f);
        fclose(f);
    }
    char value[300];
    std::vector<std::string> sections = Names(nullptr);
    for (size_t s = 0; s < sections.size() && s < 50; ++s) {
        for (const std::string& key : Names(sections[s].c_str())) {
            GetPrivateProfileString(sections[s].c_str(), key.c_str(), "", value, sizeof value, kFile);
            GetPrivateProfileString(sections[s].c_str(), key.c_str(), "", value, 3, kFile);
            GetPrivateProfileInt(sections[s].c_str(), key.c_str(), 0, kFile);
        }
    }
    // What was written reads back.
    const std::string first = sections.empty() ? "New" : sections[0];
    if (WritePrivateProfileString(first.c_str(), "Key", "Value", kFile)) {
        GetPrivateProfileString(first.c_str(), "Key", "", value, sizeof value, kFile);
        if (std::string(value) != "Value") abort();
    }
    if (WritePrivateProfileString("Other", "A", "B", kFile)) {
        GetPrivateProfileString("Other", "A", "", value, sizeof value, kFile);
        if (std::string(value) != "B") abort();
    }
    if (sections.size() > 1) WritePrivateProfileString(sections[1].c_str(), nullptr, nullptr, kFile);
    Names(nullptr);
    remove(path.c_str());
    return 0;
}
