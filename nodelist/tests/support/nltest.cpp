// Test support of the nodelist tests.
#include "nodelist/tests/support/nltest.h"

#include "platform/dosfile.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {
// The shared segment of every nodelist test program lies in a folder of its own.
kaztest::TPrivateRunDirectory privateRunDirectory;
} // namespace

TNlFixture::TNlFixture()
    : ini(scratch / "ini"), nl(scratch / "nl"),
      iniPath((fs::create_directories(scratch / "ini"), ini.c_str())), profile(iniPath), nodes(iniPath) {
    fs::create_directories(nl);
    TNodelistPathOptions o{};
    szcopy(o.Files, nl.c_str(), sizeof o.Files);
    szcopy(o.IndexName, "nodelist.idx", sizeof o.IndexName);
    profile.WriteData(o);
}

TNlFixture::~TNlFixture() = default;

void TNlFixture::Write(const std::string& name, const std::string& bytes) const {
    fs::path p = Path(name);
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

std::string TNlFixture::Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool TNlFixture::Exists(const std::string& name) const {
    return fs::exists(Path(name));
}

void TNlFixture::SetTime(const std::string& name, int64_t utc) const {
    kazplat::DosSetFileTime(Path(name).c_str(), utc);
}

std::vector<std::string> TNlFixture::List() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(nl))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void TNlFixture::AddNodelist(const char* tag, int type, const char* mainFile, const char* zones,
                             const char* diffFile, int enabled) {
    TNodelistOptions n{};
    szcopy(n.Tag, tag, sizeof n.Tag);
    szcopy(n.Name, tag, sizeof n.Name);
    n.Enabled = int16_t(enabled);
    szcopy(n.MainFile, mainFile, sizeof n.MainFile);
    szcopy(n.DiffFile, diffFile, sizeof n.DiffFile);
    n.Type = int16_t(type);
    szcopy(n.Zones, zones, sizeof n.Zones);
    profile.WriteData(n);
}

void TNlFixture::AddTranslation(const char* prefix, const char* value) {
    TPhoneTranslationOptions t{};
    szcopy(t.Tag, prefix, sizeof t.Tag);
    szcopy(t.Value, value, sizeof t.Value);
    profile.WriteData(t);
}

TNodelistHost TNlFixture::Host(TNodelistFind* finder) {
    return TNodelistHost{log, profile, finder, TNodelistAbort::None()};
}

std::string CrLf(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines)
        out += l + "\r\n";
    return out;
}

uint16_t Xmodem(const std::string& bytes) {
    uint16_t crc = 0;
    for (unsigned char c : bytes) {
        crc ^= uint16_t(c << 8);
        for (int i = 0; i < 8; ++i)
            crc = uint16_t(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

std::string WithCrc(const std::string& head, const std::vector<std::string>& lines) {
    std::string body = CrLf(lines);
    return head + " : " + std::to_string(Xmodem(body)) + "\r\n" + body + "\x1a";
}
