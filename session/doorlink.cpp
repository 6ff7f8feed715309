// The door's line link to the server: the conversation, the advises the server posts, and the
// executes and requests the door sends.
#include "session/door.h"

#include "nodelist/find.h"

#include <string>

namespace kazdoor {

// ---- the conversation

int TTolvernDoor::Hello() {
    // A live conversation is reused, so OpenLine can come through here at each opening without
    // starting a second advise loop.
    if (IsConnected()) return 1;
    if (!site.startServerAndWait()) {
        site.postQuit(1);
        return 0;
    }
    // Both the connection and the advise loop must succeed. If only the second fails, control
    // falls through to Disconnect, so no conversation without advises is left behind and
    // IsConnected cannot mislead a later Hello.
    if (Connect()) {
        TDdeString i(item.c_str());
        if (ClientTransaction(XTYP_ADVSTART, nullptr, 0, i)) {
            log.Printf("Connected to Vesk");
            Tell(kazlink::CmdTolvernReady);
            return 1;
        }
    }
    Disconnect();
    log.Printf(*log.errorLevel, "Unable to connect to Vesk");
    site.postQuit(1);
    return 0;
}

void TTolvernDoor::GoodBye() {
    if (!IsConnected()) return;
    TDdeString i(item.c_str());
    ClientTransaction(XTYP_ADVSTOP, nullptr, 0, i);
    if (Disconnect())
        log.Printf("Disconnected from Vesk");
    else
        log.Printf("Error disconnecting from Vesk");
}

void TTolvernDoor::XDisconnect(int sameInstance) {
    log.Printf("Vesk closed");
    site.postQuit(1);
    TDdeClient::XDisconnect(sameInstance);
}

int TTolvernDoor::XAdvData(unsigned, const HSZ__*, const HDDEDATA__* data) {
    TDdeXDataString text(data);
    // The data handle belongs to the DDE library during this callback, so the wrapper gives up
    // ownership before it goes out of scope.
    text.Disown();
    std::string name, argument;
    kazlink::ReadAdvise(text.GetText(), name, argument);
    // An advise without a name returns 0, not DDE_FACK. An unknown name is still acknowledged:
    // Advise only logs it.
    if (name.empty()) return 0;
    Advise(name, argument);
    return DDE_FACK;
}

void TTolvernDoor::Advise(const std::string& name, const std::string& argument) {
    using namespace kazlink;
    switch (FindPost(name)) {
    case PostOpenLine:
        // The line posts only fill the next-state slot. The port is opened or closed from a later
        // Tick, not inside the DDE callback.
        SetNextState(TState::PortOpened, 0);
        break;
    case PostCloseLine:
        SetNextState(TState::PortClosed, 0);
        break;
    case PostExit:
        StartTolvernShutdown();
        break;
    case PostCallPending:
        CallPending();
        break;
    case PostCallNotPending:
        CallNotPending();
        break;
    case PostBehaviour:
        SetBehaviour(argument.c_str());
        break;
    case PostExternalClosed:
        ExternalClosedDDE();
        break;
    case PostSendNextFile:
        sendNextFile();
        break;
    case PostInitNodelist:
        if (config.nodelist) config.nodelist->InitNodelist();
        break;
    case PostDeinitNodelist:
        if (config.nodelist) config.nodelist->DeinitNodelist();
        break;
    case PostNone:
        log.Printf(*log.errorLevel, "XAdvData %s", name.c_str());
        break;
    }
}

// Builds the name alone, or the name with the argument in brackets: an argument of "5" gives
// name(5). A missing conversation is kept apart from a refusal so that Tell can treat them
// differently.
TTolvernDoor::TAnswer TTolvernDoor::Execute(kazlink::TCommand command, const char* argument) {
    if (!IsConnected()) return TAnswer::NoConversation;
    std::string text = kazlink::CommandName(command);
    if (argument) text += std::string("(") + argument + ")";
    return ExecuteInfo(text.c_str()) ? TAnswer::Acknowledged : TAnswer::Refused;
}

// Without a conversation this does nothing and logs nothing, so callers need not check the link
// first.
void TTolvernDoor::Tell(kazlink::TCommand command, const char* argument) {
    if (Execute(command, argument) == TAnswer::Refused)
        log.Printf(*log.errorLevel, "Vesk refused %s", kazlink::CommandName(command));
}

void TTolvernDoor::BadReply(const char* request) {
    log.Printf(*log.errorLevel, "Vesk's reply to %s not understood", request);
}

// On failure the reply is left untouched; true means a data handle came back, not that its text
// makes sense, so callers parse it themselves.
bool TTolvernDoor::Request(const std::string& name, std::string& reply) {
    if (!IsConnected()) return false;
    TDdeString i(name.c_str());
    TDdeXDataString got(ClientTransaction(XTYP_REQUEST, nullptr, 0, i));
    if (!got.GetHandle()) return false;
    reply = got.GetText();
    return true;
}

} // namespace kazdoor
