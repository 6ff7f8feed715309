// The door's handshakes and mail session: what the server is told as files go and come, the
// behaviour the server sets, and the handshake's outcome turned into the next state.
#include "session/door.h"

#include "engine/trace.h"
#include "session/protocols.h"

#include <string>
#include <utility>
#include <vector>

namespace kazdoor {

// ---- mail session

void TTolvernDoor::PokeSystemInfo(const std::string& remote, const std::string& local) {
    for (const auto& [name, text] :
         {std::pair{kazlink::PokeRemoteInfo, &remote}, std::pair{kazlink::PokeLocalInfo, &local}}) {
        // Checked again for each item, because the conversation may end between the two pokes.
        if (!IsConnected()) return;
        TDdeString i(name);
        // The transaction takes a writable pointer, hence the copy; size() + 1 sends the
        // terminating zero along with the text.
        std::string copy = *text;
        if (!ClientTransaction(XTYP_POKE, copy.data(), copy.size() + 1, i))
            log.Printf(*log.errorLevel, "Vesk refused %s", name);
    }
}

void TTolvernDoor::StartMailSession(const char* text) {
    // A second start is logged and dropped, so the file counts and text of the running session are
    // not reset halfway.
    if (sessionActive) {
        log.Printf(*log.errorLevel, "TTolvernDoor::StartMailSession() A");
        return;
    }
    sessionActive = true;
    filesSent = filesReceived = 0;
    // Null becomes an empty text, and anything longer is cut to 79 characters. GetStateString
    // shows this text for as long as the session is active.
    sessionText.assign(text ? text : "", 0, 79);
    if (!sessionText.empty()) log.Printf(2, "%s", sessionText.c_str());
    Tell(kazlink::CmdStartMailSession);
    ShowCurrentState();
}

void TTolvernDoor::MailSessionCompleted(int code) {
    if (!sessionActive) {
        log.Printf(*log.errorLevel, "TTolvernDoor::MailSessionCompleted() A");
        return;
    }
    // The server hears that sending is done before it hears that the session is completed. The
    // counts are logged here too, before the next session start zeroes them.
    SendingDone();
    log.Printf(2, code == kazlink::SessionSuccess ? "Mail session successful" : "Incomplete mail session");
    log.Printf(3, "%d files sent, %d files received", filesSent, filesReceived);
    sessionActive = false;
    sessionText.clear();
    Tell(kazlink::CmdMailSessionCompleted, code);
}

// False covers both a refusal and a missing conversation; the caller cannot tell them apart.
bool TTolvernDoor::StartSendingBatch() {
    return Execute(kazlink::CmdStartSending) == TAnswer::Acknowledged;
}

// Returns 1 with the entry filled in, 0 when no reply came, and -1 when a reply came but could not
// be parsed. Only the first marks the file as the server's own entry.
int TTolvernDoor::RequestSendFile(kazlink::TSendFileReply& out) {
    std::string reply;
    if (!Request(kazlink::RequestSendFile, reply)) return 0;
    if (!kazlink::ParseSendFileReply(reply.c_str(), out)) {
        BadReply(kazlink::RequestSendFile);
        return -1;
    }
    sendingServerEntry = true;
    return 1;
}

void TTolvernDoor::ReportEntrySent(int code) {
    sendingServerEntry = false;
    Tell(kazlink::CmdNotifyFileSent, code);
}

// Each sent file is noted locally, but the server is told only about the entry it handed out
// through RequestSendFile. ReportEntrySent clears the mark, so a following file from elsewhere is
// not reported as that entry.
void TTolvernDoor::NotifyFileSent(int code) {
    NoteFileSent(code);
    if (sendingServerEntry) ReportEntrySent(code);
}

void TTolvernDoor::SendingDone() {
    Tell(kazlink::CmdSendingDone);
}

bool TTolvernDoor::KeepSession() {
    return Ask(kazlink::CmdKeepSession);
}

bool TTolvernDoor::StartSend3() {
    return Ask(kazlink::CmdStartSend3);
}

void TTolvernDoor::StartReceiving() {
    Tell(kazlink::CmdStartReceiving);
}

int TTolvernDoor::QueryFile(const char* name, unsigned long size, unsigned long time, std::string& localPath,
                            unsigned long& offset) {
    std::string arg = kazlink::QueryFileArgument(name, size, time);
    Trace("%s %s", kazlink::RequestQueryFile, arg.c_str());
    std::string reply;
    if (!Request(std::string(kazlink::RequestQueryFile) + " " + arg, reply))
        return TMailSessionDoor::QueryRefused;
    // The skip answer is tested before parsing; otherwise a valid refusal of the file would have
    // to get through the parser for a path and offset.
    if (kazlink::IsQueryFileSkip(reply.c_str())) return TMailSessionDoor::QuerySkip;
    kazlink::TQueryFileReply place;
    if (!kazlink::ParseQueryFileReply(reply.c_str(), place)) {
        BadReply(kazlink::RequestQueryFile);
        return TMailSessionDoor::QueryRefused;
    }
    // The caller's path and offset are written only once the whole reply has parsed, so on a skip
    // or a refusal they keep their former values.
    localPath = place.localPath;
    offset = place.offset;
    return TMailSessionDoor::QueryTaken;
}

void TTolvernDoor::NotifyFileReceived(int code) {
    ++filesReceived;
    Tell(kazlink::CmdNotifyFileReceived, code);
}

void TTolvernDoor::ReceivingDone() {
    Tell(kazlink::CmdReceivingDone);
}

// ---- behaviour

void TTolvernDoor::SetBehaviour(const char* tag) {
    // At most 19 characters of the tag are kept, and null counts as empty, which is the default
    // behaviour.
    std::string next(tag ? tag : "", 0, 19);
    log.Printf(GetInoutSwitches().Behaviour, "Behaviour: %s -> %s",
               behaviour.empty() ? "<default behaviour>" : behaviour.c_str(),
               next.empty() ? "<default behaviour>" : next.c_str());
    // Stored before the options are read and the right to call is checked, so both steps run under
    // the new behaviour.
    behaviour = next;
    // The server is asked only while someone watches the behaviour changes.
    TLogLevel& traced = GetInoutSwitches().Behaviour;
    if (traced.enabled) log.Printf(traced, "Until Next Mail Only: %ld", MailOnlyEventRemaining());
    if (profiles) ReadOptions();
    CheckCanCall();
}

long TTolvernDoor::MailOnlyEventRemaining() {
    std::string reply;
    // 999 is the answer both when no reply comes and when the reply cannot be parsed. It is set
    // again after a failed parse, in case the parser had already changed the variable.
    unsigned long minutes = 999;
    if (Request(kazlink::RequestMailOnlyRemaining, reply) &&
        !kazlink::ParseMinutesReply(reply.c_str(), minutes)) {
        BadReply(kazlink::RequestMailOnlyRemaining);
        minutes = 999;
    }
    return long(minutes);
}

// ---- handshakes

void TTolvernDoor::RunSession(TState code) {
    // The protocols need an open comm object to work on; without either one the port object runs
    // the state itself.
    if (protocols && port.GetComm())
        protocols->Run(code);
    else
        port.RunSessionState(code);
}

void TTolvernDoor::StartHandshake() {
    if (call.direction == CallNone) {
        // A modem that answers by itself connected before the call began: keep the speed it reported.
        const long reported = call.connectSpeed;
        // StartCallIn goes through InitCall, which zeroes the connect speed. A modem that reported
        // 33600 would otherwise lose that figure and be given the configured line speed below.
        StartCallIn();
        call.connectSpeed = reported;
    }
    if (!call.connectSpeed) call.connectSpeed = config.line.Speed;
    if (call.direction == CallOut) {
        // Protocol 22 is tested first, so it wins even when Zmodem is not offered. With nothing
        // forced, the offer decides: Emsi if Zmodem is offered, FtsOutbound if not. The choice
        // runs from a later tick, while an inbound handshake starts at once.
        if (forcedProtocol == 22)
            SetNextState(TState::N, 0);
        else if (forcedProtocol == 21 || !zmodemOffered)
            SetNextState(TState::FtsOutbound, 0);
        else
            SetNextState(TState::Emsi, 0);
        return;
    }
    log.Printf("Starting session handshake (behaviour %s)",
               behaviour.empty() ? "<default behaviour>" : behaviour.c_str());
    RunSession(TState::SessionHandshake);
}

void TTolvernDoor::RemoteInfoReceived(const std::vector<std::string>& addresses, int pickup,
                                      const std::string& password) {
    TMailToResult r = SetMailTo(addresses, pickup, call.direction == CallOut, password, passwordOf, log);
    call.mailTo = r.mailTo;
    // The flag is only ever raised here, so a later good result cannot undo a wrong password.
    // InitCall clears it for the next call.
    if (r.wrongPassword) call.wrongPassword = true;
}

void TTolvernDoor::EmsiNotifySuccess(const std::string* received, const std::string* sent, bool record) {
    // Recorded before the password check, so a handshake that ends in a disconnect is written too.
    if (record && !emsiDataPath.empty())
        AppendEmsiData(emsiDataPath,
                       {call.direction == CallIn, line.tag, timeText(), call.address, received, sent}, log);
    if (call.wrongPassword) {
        log.Printf(*log.errorLevel, "Wrong remote password - disconnecting");
        // The call is completed here to report SessionStop. Left open, it would be found by
        // ModemInitialize, whose reset would end it as SessionFailure instead.
        CallCompleted(kazlink::SessionStop);
        SetNextState(TState::ModemInitialize, 0);
        return;
    }
    SetNextState(TState::Zmodem, 0);
}

void TTolvernDoor::EmsiNotifyFailure(const std::string* received, const std::string* sent, bool record) {
    if (record && !emsiDataPath.empty())
        AppendEmsiData(emsiDataPath,
                       {call.direction == CallIn, line.tag, timeText(), call.address, received, sent}, log);
    // The call is still open at this point; ModemInitialize notices that and ends it through
    // ModemReset.
    SetNextState(TState::ModemInitialize, 0);
}

void TTolvernDoor::DoHandshakeSuccess(const THandshakeItem& item) {
    // The item is copied for later use, since the External state may start only after the delay,
    // when the caller's item may be gone.
    external = item;
    switch (item.action) {
    case 1:
    case 6:
        if (item.startDelay)
            log.Printf("External program starting in %lu seconds: %s", item.startDelay, item.tag.c_str());
        SetNextState(TState::External, item.startDelay);
        break;
    case 3:
        SetNextState(TState::ModemInitialize, item.startDelay);
        break;
    case 5:
        SetNextState(TState::SendFiles, item.startDelay);
        break;
    case 13:
        SetNextState(TState::Emsi, 0);
        break;
    case 14:
        SetNextState(TState::ZazBbs, 0);
        break;
    case 15:
        SetNextState(TState::FtsInbound, 0);
        break;
    case 16:
        SetNextState(TState::N, 0);
        break;
    default:
        log.Printf(*log.errorLevel, "Unknown action (%d): Handshake options '%s'", item.action,
                   item.tag.c_str());
        SetNextState(TState::ModemInitialize, 0);
        break;
    }
}

void TTolvernDoor::CmHandshakeInbound() {
    if (!IsModem() || IsCallInProgress()) {
        log.Printf("TTolvernDoor::CmHandshakeInbound()");
        return;
    }
    log.Printf("Starting inbound mail session");
    // The direction must be set before the handshake runs, because StartHandshake chooses between
    // the inbound and outbound paths by it. The state is only scheduled, so the handshake itself
    // starts from a tick.
    StartCallIn();
    SetNextState(TState::SessionHandshake, 0);
}

void TTolvernDoor::CmHandshakeOutbound() {
    if (!IsModem() || IsCallInProgress()) {
        log.Printf("TTolvernDoor::CmHandshakeOutbound()");
        return;
    }
    log.Printf("Starting outbound mail session");
    StartCallOut("");
    SetNextState(TState::SessionHandshake, 0);
}

} // namespace kazdoor
