// Log files and trace logs.
#include "util/logfile.h"

#include "util/strings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

namespace {

// Told once for all programs: the other programs' logs would fail the same way.
void ReportUncreatableLog(const char* name) {
    TLogSharedData& shared = LogSharedData();
    if (shared.logFileBoxShown) return;
    shared.logFileBoxShown = 1;
    std::fprintf(stderr, "Unable to create log file: %s\n", name ? name : "");
}

} // namespace

TLogFile::TLogFile(const char* name, TTimeMode mode) : TLogWrite(mode), timer(*this, 1.0f) {
    if (name) OpenFile(name);
}

TLogFile::~TLogFile() {
    CloseFile();
}

int TLogFile::OpenFile(const char* name) {
    CloseFile();
    if (name) file.SetName(name);
    if (!file.GetName()[0]) return 0;
    if (!file.Open(TZazFile::ReadWrite, TZazFile::DenyNone, TZazFile::OpenExisting)) {
        // Only a missing file is created: a log that is there but cannot be opened is never emptied.
        file.Open(TZazFile::ReadWrite, TZazFile::DenyNone, TZazFile::CreateNew);
    }
    if (!file.IsOpen()) {
        ReportUncreatableLog(file.GetName());
        return 0;
    }
    file.Seek(0, TZazFile::ToEnd);
    lastByte = 0;
    Put("\n", 1); // every run starts on a fresh line
    return 1;
}

int TLogFile::CloseFile() {
    timer.DisableTimeout();
    if (!file.IsOpen()) return 0;
    int written = WriteBuffer();
    return file.Close() && written;
}

int TLogFile::WriteBuffer() {
    if (!used) return 1;
    unsigned n = used;
    used = 0;
    return file.IsOpen() && file.Write(buffer, n) == n;
}

// Stores bytes in the buffer; LF becomes CR LF (unless the text already had the CR).
void TLogFile::Put(const char* bytes, unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
        char c = bytes[i];
        if (used + 2 > BufferSize) WriteBuffer();
        if (c == '\n' && lastByte != '\r') buffer[used++] = '\r';
        buffer[used++] = c;
        lastByte = c;
    }
}

int TLogFile::PutOneLine(const TLogLevel& level, const char* text, unsigned len) {
    if (!level.enabled || !file.IsOpen()) return 0;
    if (text) {
        char prefixCopy[sizeof prefix];
        szcopy(prefixCopy, SetTimeString(level, timeMode), sizeof prefixCopy);
        if (char* tab = std::strchr(prefixCopy, '\t')) *tab = ' ';
        Put(prefixCopy, unsigned(std::strlen(prefixCopy)));
        Put(text, len);
    }
    Put("\n", 1);
    if (!timer.IsArmed()) timer.SetTimeoutSec(WriteOutSeconds);
    return 1;
}

// A crashed program loses at most the lines of the last few seconds: the buffer goes to the file and
// the file to the disk.
void TLogFile::TimerNotifyTimeout(TTimerClient*) {
    if (!file.IsOpen()) return;
    WriteBuffer();
    file.FlushSystemBuffers();
}

TLogFileTrace::TLogFileTrace(const char* name, TTimeMode mode) : TLogWrite(mode), TLogFile(nullptr, mode) {
    szcopy(path, GetTraceFileName(name), sizeof path);
    OpenFile(path);
}

namespace {

// The server name this program runs under (inherited through the environment).
std::string ServerNameOfProgram() {
    const char* s = std::getenv("KAZORIN_SERVER");
    return (s && *s) ? std::string(s) : std::string("Kazorin");
}

// The Windows directory: $KAZORIN_HOME, else $XDG_CONFIG_HOME/kazorin, else ~/.config/kazorin.
std::string WindowsDirectory() {
    if (const char* h = std::getenv("KAZORIN_HOME"); h && *h) return h;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) return std::string(x) + "/kazorin";
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.config/kazorin";
}

std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// One value of an INI file, sections and keys compared without regard to case.
std::string ReadIniValue(const std::string& file, const std::string& section, const std::string& key) {
    FILE* f = std::fopen(file.c_str(), "r");
    if (!f) return "";
    char line[512];
    bool inSection = false;
    std::string value;
    while (std::fgets(line, sizeof line, f)) {
        std::string l = Trim(line);
        if (!l.empty() && l.back() == '\n') l.pop_back();
        l = Trim(l);
        if (l.empty() || l[0] == ';') continue;
        if (l[0] == '[') {
            size_t e = l.find(']');
            inSection =
                e != std::string::npos && strcasecmp(Trim(l.substr(1, e - 1)).c_str(), section.c_str()) == 0;
            continue;
        }
        size_t eq = l.find('=');
        if (inSection && eq != std::string::npos &&
            strcasecmp(Trim(l.substr(0, eq)).c_str(), key.c_str()) == 0) {
            value = Trim(l.substr(eq + 1));
            break;
        }
    }
    std::fclose(f);
    return value;
}

} // namespace

const char* TLogFileTrace::GetTraceFileName(const char* name) {
    static char result[100];
    std::string root = ReadIniValue(WindowsDirectory() + "/kazorin.ini", ServerNameOfProgram(), "Root");
    if (root.size() > 99) root.clear();
    while (!root.empty() && (root.back() == '\\' || root.back() == '/'))
        root.pop_back();
    // Without a root the trace goes below the current directory, not to the top of the file system.
    std::string path = (root.empty() ? std::string("log/") : root + "/log/") + (name ? name : "");
    if (path.size() > 99) path.clear(); // a path that does not fit is refused, never cut
    szcopy(result, path.c_str(), sizeof result);
    return result;
}
