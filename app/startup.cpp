// The single-instance lock, the readiness flags, the components' bundle and the DDE server of the
// programs.
//
// Both the lock and the flags are locks on files of the run directory ("app-<id>.lock" and
// "app-<id>.ready"), taken with flock on a descriptor that no started program inherits. The kernel
// drops a lock when its process ends, however it ends, so neither can be left taken by a program
// that crashed or was killed.
#include "app/startup.h"
#include "app/frame.h"
#include "platform/dde.h"
#include "platform/rundir.h"
#include "prof/registry.h"
#include "util/cmdline.h"
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <sys/file.h>
#include <unistd.h>

namespace {
std::string AppFile(int id, const char* kind) {
    return kazplat::RunDirectory() + "/app-" + std::to_string(id) + "." + kind;
}

int OpenAppFile(int id, const char* kind, bool create) {
    std::string dir = kazplat::RunDirectory();
    if (dir.empty()) return -1;
    return open(AppFile(id, kind).c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
}

// A descriptor holding an exclusive lock on the file, or -1 when another process holds it.
int TakeLock(int id, const char* kind) {
    int fd = OpenAppFile(id, kind, true);
    if (fd < 0) return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool ValidId(int id) {
    return id > 0 && id < AppIdCount;
}
} // namespace

// ---- TZazAppMutex

TZazAppMutex::TZazAppMutex(int id) : appId(id) {
    if (id == AppIdNone) {
        owner = true;
        return;
    }
    if (!ValidId(id)) return; // no program uses such an id: never granted
    fd = TakeLock(id, "lock");
    owner = fd >= 0;
}

TZazAppMutex::~TZazAppMutex() {
    if (fd >= 0) close(fd);
}

// ---- TZazAppReady

TZazAppReady::TZazAppReady(int id, int owner) : appId(id), owner(owner != 0) {}

TZazAppReady::~TZazAppReady() {
    SayNo();
}

void TZazAppReady::SayYes() {
    if (!owner || fd >= 0 || !ValidId(appId)) return;
    fd = TakeLock(appId, "ready");
}

void TZazAppReady::SayNo() {
    if (!owner || fd < 0) return;
    close(fd);
    fd = -1;
}

int TZazAppReady::IsReady() const {
    if (fd >= 0) return 1;
    if (!ValidId(appId)) return 0;
    int probe = OpenAppFile(appId, "ready", false);
    if (probe < 0) return 0;
    int ready = flock(probe, LOCK_SH | LOCK_NB) != 0 ? 1 : 0;
    close(probe);
    return ready;
}

// ---- TZazAppData

TZazAppData::TZazAppData(TZazFrameWindow& frame)
    : TLogOwner(frame.GetLog()), registry(TZazData::GetZazData()), frame(&frame),
      abortButton(&frame.GetAbortButton()), profilePaths(&registry->path), mailerProfile(&registry->mailer),
      nodelistProfile(&registry->nodelist), nodelistFind(frame.GetNodelistFind()),
      lineProfile(&registry->line), modemProfile(&registry->modem), nodeProfile(&registry->node),
      filesProfile(&registry->files), routeProfile(&registry->route), tossingProfile(&registry->tossing),
      mailPaths(), outboundSet(), akaList(&registry->akaList) {}

void TZazAppData::Initialize() {
    mailerProfile->GetData(mailPaths);
    mailerProfile->GetData(outboundSet);
    akaList->ReadAkas();
}

// ---- TZazDdeServer

TZazDdeServer::TZazDdeServer(TZazFrameWindow& frame)
    : TLogOwner(frame.GetLog()), TDdeServer(kazplat::ServerName().c_str(), frame.GetCmdOptions().name),
      frame(&frame) {
    // Refused executes and refused peers belong in the program's log, not only on standard error.
    SetProgramLog(TLogOwner::log);
}

int TZazDdeServer::XAdvStart(unsigned, const HCONV__*, const HSZ__*) {
    return 0;
}
void TZazDdeServer::XAdvStop(unsigned, const HCONV__*, const HSZ__*) {}
HDDEDATA TZazDdeServer::XAdvReq(unsigned, const HCONV__*, const HSZ__*, unsigned) {
    return nullptr;
}
int TZazDdeServer::XPoke(unsigned, const HCONV__*, const HSZ__*, const HDDEDATA__*) {
    return 0;
}
HDDEDATA TZazDdeServer::XRequest(unsigned, const HCONV__*, const HSZ__*) {
    return nullptr;
}

int TZazDdeServer::DispatchExecute(const HCONV__*, char* command, char*) {
    if (command && strcasecmp(command, "Show") == 0) {
        if (frame->IsIconic())
            frame->Show(SW_RESTORE);
        else
            frame->BringWindowToTop();
        return int(DDE_FACK);
    }
    TLogOwner::log.Printf(TDebugBasic().GetLogLevel(1), "TZazDdeServer::DispatchExecute: %s",
                          command ? command : "");
    return 0;
}
