// Fuzz target of the in-memory INI engine: the input becomes an INI file, which is indexed, whose
// sections and keys are listed and read, and which is changed and saved once and read again: a key
// written must read back.
#include "util/inifile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string Folder() {
    static std::string dir = [] {
        char tmpl[] = "/tmp/kfuzz-smart-XXXXXX";
        const char* d = mkdtemp(tmpl);
        return std::string(d ? d : "/tmp");
    }();
    return dir;
}

std::vector<std::string> Names(TSmartProfile& p, const char* section) {
    std::vector<char> buf(4096);
    int n = p.BaseGetEntries(section, buf.data(), unsigned(buf.size()));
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
    const std::string path = Folder() + "/f.ini";
    if (FILE* f = fopen(path.c_str(), "wb")) {
        fwrite(data, 1, size, f);
        fclose(f);
    }
    std::string first;
    int written = 0;
    {
        TProfileFullPath dir(Folder().c_str());
        TSmartProfile smart(TLogWrite::GetNoLog(), dir, "f.ini");
        TLockProfile lock(smart);
        char value[300];
        std::vector<std::string> sections = Names(smart, nullptr);
        for (size_t s = 0; s < sections.size() && s < 50; ++s) {
            for (const std::string& key : Names(smart, sections[s].c_str())) {
                smart.BaseGetEntry(sections[s].c_str(), key.c_str(), value, sizeof value);
                smart.BaseGetEntry(sections[s].c_str(), key.c_str(), value, 2);
                smart.GetInt(sections[s].c_str(), key.c_str(), 0);
            }
        }
        first = sections.empty() ? "New" : sections[0];
        written = smart.WriteString(first.c_str(), "Key", "Value");
        if (sections.size() > 1) smart.WriteString(sections[1].c_str(), nullptr, nullptr);
        if (sections.size() > 2) smart.WriteString(sections[2].c_str(), "Key", nullptr);
    }
    {
        // What was saved reads back from the file.
        TProfileFullPath dir(Folder().c_str());
        TSmartProfile smart(TLogWrite::GetNoLog(), dir, "f.ini");
        TLockProfile lock(smart);
        Names(smart, nullptr);
        char value[300];
        smart.BaseGetEntry(first.c_str(), "Key", value, sizeof value);
        if (written && std::string(value) != "Value") abort();
    }
    remove(path.c_str());
    return 0;
}
