// Received files: where each one is written while a session runs (straight to the inbound folder,
// or resumable in the restart folder with its record in restart.x), the move of complete files to
// the inbound folder after the session, and the tosser starter.
#include "engine/engine.h"

#include "prof/registry.h"
#include "prof/statefiles.h"
#include "util/addrlist.h"
#include "util/ini.h"
#include "util/stringtable.h"
#include "util/xferfile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <strings.h>
#include <sys/stat.h>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr unsigned MaxPath = 255;
constexpr int Uniques = 999;
// The partial file's own name stays short, so that its path in the restart folder fits.
constexpr unsigned KeyChars = 79;
constexpr int ShowNormal = 5;      // SW_SHOW
constexpr int ShowMinNoActive = 7; // SW_SHOWMINNOACTIVE

bool FileInfo(const std::string& path, unsigned long& size, unsigned long& time) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    size = (unsigned long)st.st_size;
    time = (unsigned long)st.st_mtime;
    return true;
}

bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

bool MakeFolder(const std::string& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    return fs::is_directory(dir, ec);
}

// A free name for base in dir: base itself, else its stem's end replaced (an eight-character stem)
// or extended by a number 1 to 999, the extension kept. Empty when none is free.
std::string FreeName(const std::string& dir, const std::string& base) {
    if (!Exists(dir + "/" + base)) return base;
    size_t dot = base.rfind('.');
    std::string stem = dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
    std::string ext = dot == std::string::npos || dot == 0 ? std::string() : base.substr(dot);
    for (int n = 1; n <= Uniques; ++n) {
        std::string number = std::to_string(n);
        std::string s = stem.size() >= 8 && stem.size() <= 8 + number.size()
                            ? stem.substr(0, 8 - number.size()) + number
                            : stem + number;
        std::string name = s + ext;
        if (!Exists(dir + "/" + name)) return name;
    }
    return std::string();
}

// A restart file's name is its key in restart.x: what could end the key ('='), start a section or
// a comment ('[', ';' first) or be trimmed from it (leading blanks) becomes '_'. The record keeps
// the name the remote sent, and the file gets that name again in the inbound folder.
std::string RestartKeyName(std::string name) {
    for (char& c : name)
        if (c == '=') c = '_';
    size_t i = 0;
    for (; i < name.size() && name[i] == ' '; ++i)
        name[i] = '_';
    if (i == 0 && !name.empty() && (name[0] == '[' || name[0] == ';')) name[0] = '_';
    return name;
}

std::string Quoted(const std::string& program) {
    return program.find_first_of(" \t") == std::string::npos ? program : "\"" + program + "\"";
}

} // namespace

std::string TKazorinEngine::UniqueInboundPath(const char* remoteName) {
    std::string inbound = site.InboundDirectory();
    std::string base = kazlink::SafeBaseName(remoteName);
    if (inbound.empty() || base.empty() || !MakeFolder(inbound)) return std::string();
    std::string name = FreeName(inbound, base);
    if (name.empty()) return std::string();
    std::string path = inbound + "/" + name;
    if (path.size() > MaxPath) {
        log.Printf(1, "Path longer than %u bytes refused: %s", MaxPath, path.c_str());
        return std::string();
    }
    return path;
}

int TKazorinEngine::GetInboundFile(TReceiveFile& file, int direct, bool* tooLong) {
    if (tooLong) *tooLong = false;
    std::string inbound = site.InboundDirectory();
    std::string base = kazlink::SafeBaseName(file.RemoteName);
    if (base.empty()) {
        log.Printf(1, "Received file name refused: %s", file.RemoteName);
        return 0;
    }
    if (inbound.empty() || restartDir.empty()) return 0;
    // Refused before it comes: received into the restart folder, it could not be moved on.
    std::string here = inbound + "/" + base;
    if (here.size() > MaxPath) {
        log.Printf(1, "Path longer than %u bytes refused: %s", MaxPath, here.c_str());
        if (tooLong) *tooLong = true;
        return 0;
    }
    if (direct) {
        // Requests and service files are read by name: a fresh one never overwrites an older one.
        std::string path = UniqueInboundPath(base.c_str());
        return !path.empty() && file.SetLocalName(path.c_str(), 0);
    }
    unsigned long size = 0, time = 0;
    if (FileInfo(here, size, time) && size == file.Size && time == file.Time)
        return file.SetLocalName(here.c_str(), size);

    TProfileFullPath paths(restartDir.c_str());
    TInboundProfile restart(paths);
    TStringList keys(3000, 3000);
    if (restart.GetTagList(TInboundProfile::File(), keys)) {
        for (unsigned i = 0; const char* key = keys.GetString(i); ++i) {
            TInboundFileOptions record;
            restart.GetData(record, key);
            if (strcasecmp(record.RemoteName, file.RemoteName) != 0 || uint32_t(record.Size) != file.Size ||
                uint32_t(record.Time) != file.Time)
                continue;
            std::string part = restartDir + "/" + key;
            unsigned long partSize = 0, partTime = 0;
            if (kazlink::SafeBaseName(key) == key && FileInfo(part, partSize, partTime))
                return file.SetLocalName(part.c_str(), partSize);
            TLockProfile lock(restart);
            restart.WriteString(TInboundProfile::File(), key, nullptr);
        }
    }
    if (!MakeFolder(restartDir)) return 0;
    // The local name is a key of restart.x: a long remote name gets a shorter local one; the
    // record keeps the name the remote sent.
    std::string local = RestartKeyName(base);
    if (local.size() > KeyChars) {
        size_t dot = local.rfind('.');
        std::string ext =
            dot != std::string::npos && local.size() - dot <= 10 ? local.substr(dot) : std::string();
        local = local.substr(0, KeyChars - ext.size() - 4) + ext;
    }
    local = FreeName(restartDir, local);
    if (local.empty()) return 0;
    std::string path = restartDir + "/" + local;
    if (path.size() > MaxPath) {
        log.Printf(1, "Path longer than %u bytes refused: %s", MaxPath, path.c_str());
        if (tooLong) *tooLong = true;
        return 0;
    }
    TInboundFileOptions record{};
    snprintf(record.LocalName, sizeof record.LocalName, "%s", local.c_str());
    record.Size = int32_t(file.Size);
    record.Time = int32_t(file.Time);
    snprintf(record.RemoteName, sizeof record.RemoteName, "%s", file.RemoteName);
    {
        TLockProfile lock(restart);
        if (!restart.WriteData(record)) {
            const int err = errno;
            log.Printf(1, "Received file %s refused: restart.x not written (%s)", base.c_str(),
                       strerror(err ? err : EIO));
            return 0;
        }
    }
    return file.SetLocalName(path.c_str(), 0);
}

void TKazorinEngine::MoveToInbound() {
    if (restartDir.empty()) return;
    TProfileFullPath paths(restartDir.c_str());
    TInboundProfile restart(paths);
    TStringList keys(3000, 3000);
    if (restart.GetTagList(TInboundProfile::File(), keys))
        for (unsigned i = 0; const char* key = keys.GetString(i); ++i)
            MoveToInbound(key);
    // Notes of files the tosser has taken away since are dropped.
    TStringList secure(3000, 3000);
    if (!restart.GetTagList(TInboundProfile::Secure(), secure)) return;
    const std::string inbound = site.InboundDirectory();
    for (unsigned i = 0; const char* name = secure.GetString(i); ++i)
        if (!Exists(inbound + "/" + name)) restart.NoteSecureFile(name, 0, 0, nullptr);
}

void TKazorinEngine::MoveToInbound(const char* key, const char* secureFrom) {
    if (restartDir.empty() || !key) return;
    TProfileFullPath paths(restartDir.c_str());
    TInboundProfile restart(paths);
    std::string part = restartDir + "/" + key;
    unsigned long size = 0, time = 0;
    if (kazlink::SafeBaseName(key) != key || !FileInfo(part, size, time)) {
        TLockProfile lock(restart);
        restart.WriteString(TInboundProfile::File(), key, nullptr);
        return;
    }
    TInboundFileOptions record;
    restart.GetData(record, key);
    if (size != (unsigned long)uint32_t(record.Size)) return; // incomplete: kept for a resume
    std::string target = UniqueInboundPath(record.RemoteName);
    std::error_code ec;
    if (!target.empty()) fs::rename(part, target, ec);
    if (target.empty() || ec) {
        log.Printf(1, "Unable to move file %s to INBOUND", record.RemoteName);
        return;
    }
    const std::string name = fs::path(target).filename().string();
    if (!secureFrom || !restart.NoteSecureFile(name.c_str(), size, time, secureFrom))
        restart.NoteSecureFile(name.c_str(), 0, 0, nullptr);
    TLockProfile lock(restart);
    restart.WriteString(TInboundProfile::File(), key, nullptr);
}

// ---- TMarrokStarter

TMarrokStarter::TMarrokStarter(TKazorinEngine& engine)
    : XLogOwner(engine.GetLog()), engine(engine), timer(*this, 1.0f), process(engine.GetLog()) {}

void TMarrokStarter::StartTosser(int seconds) {
    if (seconds <= 0)
        Start();
    else
        timer.SetTimeoutSec((unsigned long)seconds);
}

std::string TMarrokStarter::WaitingFor(TProfile& tossing,
                                       const std::function<bool(const TAddress&)>& isFree) {
    TLockProfile lock(tossing);
    for (const char* section : {TTossingProfile::PktOut(), TTossingProfile::XmailOut()}) {
        TStringList keys(100, 100);
        if (!tossing.GetTagList(section, keys)) continue;
        for (unsigned i = 0; const char* key = keys.GetString(i); ++i) {
            // "from,to": the node it waits for is the second address.
            char value[100] = {};
            tossing.GetString(section, key, value, sizeof value);
            const char* comma = strchr(value, ',');
            if (!comma || !comma[1]) continue;
            TAddressX to;
            to.ParseAddress(comma + 1);
            if (!to.IsBadNumber() && isFree(to)) return comma + 1;
        }
    }
    return std::string();
}

void TMarrokStarter::StartForReleased(const TAddressList& released) {
    if (!released.GetItemsInContainer()) return;
    StartForFree([&](const TAddress& a) { return released.Find(a) != TAddressList::NotFound; });
}

void TMarrokStarter::StartForFree(const std::function<bool(const TAddress&)>& isFree) {
    if (engine.IsShuttingDown()) return;
    TZazData* data = TZazData::GetZazData();
    if (!data) return;
    const std::string node = WaitingFor(data->tossing, isFree);
    if (node.empty()) return;
    log.Printf("Mail for %s waited for its session to end: the tosser packs it", node.c_str());
    pack = 1;
    // An armed start stays as it is: releases one after another never put it off.
    if (!timer.IsArmed()) StartTosser(TKazorinEngine::TosserDelaySeconds);
}

void TMarrokStarter::TimerNotifyTimeout(TTimerClient*) {
    Start();
}

void TMarrokStarter::NoteCreateProcessExit() {
    // What the run attached is in the outbound now: the queue shows and calls it without waiting
    // for a semaphore the sysop may not have set.
    if (!engine.IsShuttingDown()) engine.GetSite().PostFrameCommand(TKazorinEngine::CmRescanOutbound);
    if (!again) return;
    again = 0;
    if (engine.IsShuttingDown()) return; // asked to close: the next start tosses what is left
    Start();
}

std::string TMarrokStarter::CommandLine(const std::string& program, const TEngineSite::TTosser& o) {
    if (o.internal) {
        int vovir = o.vovirEnabled;
        std::string t = Quoted(program) + " -RM";
        t += o.toss ? " -T" : "";
        t += o.scan ? " -S" : "";
        t += o.bad ? " -B" : "";
        t += o.net ? " -N" : "";
        t += o.maint ? " -M" : "";
        t += o.power ? " -P" : "";
        t += o.vovirMail && vovir ? " -GE" : "";
        t += o.vovirConf && vovir ? " -GC" : "";
        return t;
    }
    if (o.external) return o.externalCommand;
    return std::string();
}

void TMarrokStarter::Start() {
    timer.DisableTimeout();
    if (process.IsActive()) {
        // The files that asked for this start may have come after the running toss looked at the
        // inbound: without a second run they would wait for the next session.
        if (!again) log.Printf("Tosser still running: it starts again when it ends");
        again = 1;
        return;
    }
    again = 0;
    TEngineSite::TTosser options = engine.GetSite().TosserOptions();
    // Every job but maintenance and the PowerBBS export ends by packing; toss needs no inbound mail.
    if (pack && options.internal &&
        !(options.toss || options.scan || options.bad || options.net ||
          (options.vovirEnabled && (options.vovirMail || options.vovirConf))))
        options.toss = 1;
    pack = 0;
    std::string command = CommandLine(engine.GetSite().ProgramFile("marrok"), options);
    if (command.empty()) return;
    if (options.internal)
        process.Execute(command.c_str(), ShowNormal, "Internal Tosser", this);
    else
        process.Execute(command.c_str(), ShowMinNoActive, "External Tosser", this);
}
