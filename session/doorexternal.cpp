// The door's external programs: the port handed over or closed, the program started, and the line
// opened again once it has gone.
#include "session/door.h"

#include "platform/clock.h"
#include "platform/process.h"

#include <cstring>
#include <string>
#include <vector>

namespace kazdoor {

// ---- external programs

void TTolvernDoor::StartExternalApplication() {
    // False can mean the port is already closed or only that the program did not start, so the
    // fallback covers both: a kept descriptor is closed too before the line is opened again
    // without delay.
    if (DoStartExternalApplication()) return;
    CloseLine(0);
    CloseLastPortHandle();
    SetNextState(TState::PortOpened, 0);
}

bool TTolvernDoor::DoStartExternalApplication() {
    if (portOpen) {
        if (call.direction != CallNone) CallCompleted(kazlink::SessionFailure);
        // Only type 1 asks for the descriptor. A port that cannot keep one closes itself and
        // returns -1, and the branches below then treat the line as closed.
        keptHandle = external.portHandleType == 1 ? port.ReleaseKeepingHandle() : -1;
        // Taken before the close, so the logged gap covers both the close and the raising of DTR:
        // closing at tick 5000 and DTR up at 5120 gives 120 msec.
        const uint64_t closing = GetTickCount();
        if (external.portHandleType != 1) port.Close();
        if (keptHandle >= 0) {
            log.Printf("Line uninitialized, port handle left open (%d)", keptHandle);
        } else if (external.portHandleType == 2) {
            log.Printf(0, "Line closed, 32-bit port handle not available");
        } else if (line.useFossil) {
            if (port.RaiseDtrByFossil(line.fossilId))
                log.Printf("Line closed, DTR raised by FOSSIL (%ld msec gap)",
                           long(GetTickCount() - closing));
            else
                log.Printf(*log.errorLevel, "Line closed, unable to raise DTR");
        } else {
            log.Printf("Line closed");
        }
        portOpen = false;
        Tell(kazlink::CmdPortClosed);
        // Type 2 ends here with the port already closed and no program started; the caller reopens
        // the line.
        if (external.portHandleType == 2) return false;
    }
    std::string program, arguments;
    SplitProgramText(external.program, program, arguments);
    if (program.empty()) {
        log.Printf(0, "Bad Handshake Options ('program' is empty): %s", external.program.c_str());
        return false;
    }
    TExternalContext x;
    x.lineTag = line.tag;
    x.lineLetter = line.letter;
    x.portName = line.port;
    x.connectSpeed = call.connectSpeed;
    x.connectText = call.connectText;
    x.portHandleType = external.portHandleType;
    x.keptHandle = keptHandle;
    x.fossilId = line.useFossil ? line.fossilId : -1;
    x.itemTag = external.tag;
    // The remaining time is worked out only when the arguments use it.
    if (arguments.find("%T") != std::string::npos) x.mailOnlyRemaining = MailOnlyEventRemaining();
    std::vector<std::string> argv;
    std::string path = config.toolsDir.empty() ? site.toolFile(program) : config.toolsDir + "/" + program;
    if (!BuildExternalCommand(path, arguments, x, log, argv)) return false;
    int error = 0;
    pid_t pid = kazplat::StartProgram(
        argv, nullptr,
        [this](pid_t p, int) {
            // The exit of an earlier program does not match externalPid and leaves the state
            // alone.
            if (p == externalPid) NoteCreateProcessExit();
        },
        &error);
    if (!pid) {
        log.Printf(*log.errorLevel, "Unable to start %s (%s)", external.name.c_str(), std::strerror(error));
        return false;
    }
    externalPid = pid;
    SetState(TState::External);
    return true;
}

void TTolvernDoor::CloseLastPortHandle() {
    if (keptHandle >= 0) {
        port.CloseHandle(keptHandle);
        log.Printf("Last port handle closed (%d)", keptHandle);
        keptHandle = -1;
    }
    // With the port closed this also takes the door out of External, so a second end report, by
    // exit or by DDE, is only logged.
    if (!portOpen) SetState(TState::PortClosed);
}

void TTolvernDoor::NoteCreateProcessExit() {
    externalPid = 0;
    if (state != TState::External) {
        log.Printf(*log.errorLevel, "TKazorinDoor::NoteCreateProcessExit() M1");
        return;
    }
    if (external.action == 1) {
        if (external.reopenDelay)
            log.Printf("External application closed, line opening in %lu seconds", external.reopenDelay);
        else
            log.Printf("External application closed");
        CloseLastPortHandle();
        SetNextState(TState::PortOpened, external.reopenDelay);
    } else if (external.action == 6) {
        // The state stays External and the kept descriptor stays open until ExternalClosedDDE
        // runs.
        log.Printf("External application closed, waiting for DDE 'closed' command");
    } else {
        // Other actions reopen at once, whatever reopenDelay says.
        CloseLastPortHandle();
        SetNextState(TState::PortOpened, 0);
    }
}

void TTolvernDoor::ExternalClosedDDE() {
    if (state != TState::External) {
        log.Printf(*log.errorLevel, "TTolvernDoor::ExternalClosedDDE() X2");
        return;
    }
    // Without action 6 the program's exit reopens the line, so the command changes nothing here.
    if (external.action != 6) {
        log.Printf(*log.errorLevel, "TTolvernDoor::ExternalClosedDDE() X1");
        return;
    }
    log.Printf("External application closed (got DDE 'closed' command)");
    if (external.reopenDelay) log.Printf("Opening line in %lu seconds", external.reopenDelay);
    // The descriptor goes now, not after the wait: with a reopenDelay of 10 it is closed at once
    // and the line opens 10 seconds later.
    CloseLastPortHandle();
    SetNextState(TState::PortOpened, external.reopenDelay);
}

} // namespace kazdoor
