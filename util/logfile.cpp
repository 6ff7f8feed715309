// Log files and trace logs.
#include "util/logfile.h"

#include "platform/msgbox.h"
#include "platform/profile.h"
#include "platform/rundir.h"
#include "platform/sharedseg.h"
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
    {
        kazplat::SharedLock lock;
        if (shared.logFileBoxShown) return;
        shared.logFileBoxShown = 1;
    }
    MessageBox(nullptr, name ? name : "", "Unable to create log file", MB_OK);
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

const char* TLogFileTrace::GetTraceFileName(const char* name) {
    static char result[100];
    // The section of the server this program runs under, like every other setting of kazorin.ini.
    char rootText[100];
    GetPrivateProfileString(kazplat::ServerName().c_str(), "Root", "", rootText, sizeof rootText,
                            "kazorin.ini");
    std::string root = rootText;
    while (!root.empty() && (root.back() == '\\' || root.back() == '/'))
        root.pop_back();
    // Without a root the trace goes below the current directory, not to the top of the file system.
    std::string path = (root.empty() ? std::string("log/") : root + "/log/") + (name ? name : "");
    if (path.size() > 99) path.clear(); // a path that does not fit is refused, never cut
    szcopy(result, path.c_str(), sizeof result);
    return result;
}
