// Test helpers of the message library.
#include "fidotest.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>

int TCaptureLog::PutOneLine(const TLogLevel&, const char* text, unsigned len) {
    Lines.emplace_back(text, len);
    return 1;
}

bool TCaptureLog::Has(const std::string& part) const {
    for (const std::string& l : Lines)
        if (l.find(part) != std::string::npos) return true;
    return false;
}

TScratchDir::TScratchDir() {
    const char* base = getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/kfido.XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back(0);
    if (mkdtemp(buf.data())) Dir = buf.data();
}

TScratchDir::~TScratchDir() {
    std::error_code ec;
    if (!Dir.empty()) std::filesystem::remove_all(Dir, ec);
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), (std::streamsize)bytes.size());
}

std::vector<std::string> ListDir(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.emplace_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

// Shared segment and configuration of the tests live in a scratch folder, never in the user's.
struct TIsolate {
    std::string Dir;
    pid_t Creator = getpid();
    TIsolate() {
        char run[] = "/tmp/kfido-run.XXXXXX";
        if (mkdtemp(run)) {
            Dir = run;
            setenv("XDG_RUNTIME_DIR", run, 1);
            setenv("KAZORIN_HOME", run, 1);
        }
        setenv("KAZORIN_SERVER", "FidoTest", 1);
    }
    ~TIsolate() {
        std::error_code ec;
        if (!Dir.empty() && getpid() == Creator) std::filesystem::remove_all(Dir, ec);
    }
} isolate;

} // namespace
