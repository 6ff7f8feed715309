// Log files and trace logs.
#include "util/logfile.h"

#include "platform/msgbox.h"
#include "platform/profile.h"
#include "platform/rundir.h"
#include "platform/sharedseg.h"
#include "util/strings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <unistd.h>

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
    // Only a missing file is created: a log that is there but cannot be opened is never emptied.
    // Another program may create it between the two tries; then its file is opened.
    for (int attempt = 0; attempt < 3 && !file.IsOpen(); ++attempt) {
        if (file.Open(TZazFile::ReadWrite, TZazFile::DenyNone, TZazFile::OpenExisting)) break;
        if (file.GetErrorNumber() != ENOENT) break;
        if (file.Open(TZazFile::ReadWrite, TZazFile::DenyNone, TZazFile::CreateNew)) break;
        if (file.GetErrorNumber() != EEXIST) break;
    }
    if (!file.IsOpen()) {
        ReportUncreatableLog(file.GetName());
        return 0;
    }
    // Several programs may write one log: every write goes to the end of the file as it is then.
    const int flags = fcntl(file.GetHandle(), F_GETFL);
    if (flags < 0 || fcntl(file.GetHandle(), F_SETFL, flags | O_APPEND) != 0) {
        file.Close();
        ReportUncreatableLog(file.GetName());
        return 0;
    }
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
    return WriteLines(buffer, n);
}

// One write(2) per call, so that the lines of programs sharing the file meet only at line ends.
// A short write (a full disk) is finished if it can be; a line it leaves cut is ended before the
// next lines, so they start on a line of their own.
int TLogFile::WriteLines(const char* bytes, size_t n) {
    if (!file.IsOpen()) return 0;
    std::string joined;
    if (lineCut) {
        joined.assign("\r\n").append(bytes, n);
        bytes = joined.data();
        n = joined.size();
    }
    size_t done = 0;
    while (done < n) {
        const ssize_t r = ::write(file.GetHandle(), bytes + done, n - done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        done += size_t(r);
    }
    if (done > 0) lineCut = bytes[done - 1] != '\n';
    return done == n;
}

// Stores one whole line in the buffer: LF and a lone CR become CR LF. The buffer only ever holds
// whole lines; a line longer than the buffer goes to the file by itself.
void TLogFile::Put(const char* bytes, unsigned n) {
    std::string line;
    line.reserve(n + 8);
    for (unsigned i = 0; i < n; ++i) {
        const char c = bytes[i];
        if (c == '\n' && (i == 0 || bytes[i - 1] != '\r')) line += '\r';
        line += c;
        if (c == '\r' && (i + 1 == n || bytes[i + 1] != '\n')) line += '\n';
    }
    if (used + line.size() > BufferSize) WriteBuffer();
    if (line.size() > BufferSize) {
        WriteLines(line.data(), line.size());
        return;
    }
    std::memcpy(buffer + used, line.data(), line.size());
    used += unsigned(line.size());
}

int TLogFile::PutOneLine(const TLogLevel& level, const char* text, unsigned len) {
    if (!level.enabled || !file.IsOpen()) return 0;
    std::string line;
    if (text) {
        char prefixCopy[sizeof prefix];
        szcopy(prefixCopy, SetTimeString(level, timeMode), sizeof prefixCopy);
        if (char* tab = std::strchr(prefixCopy, '\t')) *tab = ' ';
        line.assign(prefixCopy);
        line.append(text, len);
    }
    line += '\n';
    Put(line.data(), unsigned(line.size()));
    // A killed program loses no line: each one goes to the file as it is written. Only the sync to
    // the disk waits for the timer.
    WriteBuffer();
    if (!timer.IsArmed()) timer.SetTimeoutSec(WriteOutSeconds);
    return 1;
}

// The lines of the last few seconds go to the disk, for a machine that goes down.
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
    static char result[kPathFieldSize];
    // The section of the server this program runs under, like every other setting of kazorin.ini.
    char rootText[4 * kPathFieldSize]; // roomy, so that a root too long is seen, not cut
    GetPrivateProfileString(kazplat::ServerName().c_str(), "Root", "", rootText, sizeof rootText,
                            "kazorin.ini");
    std::string root = rootText;
    while (!root.empty() && (root.back() == '\\' || root.back() == '/'))
        root.pop_back();
    // Without a root the trace goes below the current directory, not to the top of the file system.
    std::string path = (root.empty() ? std::string("log/") : root + "/log/") + (name ? name : "");
    if (path.size() >= sizeof result) path.clear(); // a path that does not fit is refused, never cut
    szcopy(result, path.c_str(), sizeof result);
    return result;
}
