// The queue window's row commands by name, so that a server nobody sits at can be run in full from
// outside ("[Hold(2:280/1)]" on the topic "Vesk"). Each acts on the entry of its address or logs why
// it cannot; the toggles of the window become plain settings, so a repeated command changes nothing.
#include "engine/outbound.h"
#include "engine/queuewin.h"

#include <strings.h>

namespace {

struct TRowCommand {
    const char* name;
    unsigned id;
};

constexpr TRowCommand kRowCommands[] = {
    {"Immediate", CM_QFORCEIMMEDIATE},    {"Hold", CM_QFORCEHOLD},    {"Normal", CM_QRESETFORCED},
    {"ResetCounters", CM_QRESETCOUNTERS}, {"CallNext", CM_QCALLNEXT}, {"RescanMail", CM_QRESCANMAIL},
    {"DeleteMail", CM_DELETEITEM},
};

} // namespace

TOutbound::TQueueCommandResult TOutbound::QueueCommand(const char* name, const char* argument) {
    const TRowCommand* command = nullptr;
    for (const TRowCommand& c : kRowCommands)
        if (name && strcasecmp(name, c.name) == 0) command = &c;
    if (!command) return TQueueCommandResult::NotQueueCommand;
    TAddressX address;
    if (argument) address.ParseAddress(argument);
    if (!argument || !*argument || address.IsBadNumber() || (address.Net == 0 && address.Node == 0)) {
        log.Printf(1, "Vesk: %s needs a node address, not \"%s\"", command->name, argument ? argument : "");
        return TQueueCommandResult::Refused;
    }
    TAddressString text(address);
    TQueueAddress* entry = FindAddress(address);
    if (!entry) {
        log.Printf(1, "Vesk: %s: %s is not in the outbound queue", command->name, text.GetString());
        return TQueueCommandResult::Refused;
    }
    switch (command->id) {
    case CM_QFORCEIMMEDIATE:
        if (entry->Forced & TQueAttr::Immediate)
            entry->ResetDialCounters();
        else
            entry->ForceImmediate();
        break;
    case CM_QFORCEHOLD:
        if (!(entry->Forced & TQueAttr::Hold)) entry->ForceHold();
        break;
    case CM_DELETEITEM:
        // Files a line is sending now cannot go; the sysop tries again after the call.
        if (entry->IsInUse()) {
            log.Printf(1, "Vesk: DeleteMail: %s is in a call now", text.GetString());
            return TQueueCommandResult::Refused;
        }
        DeleteNodeMail(*this, *entry, TDeleteQueueOptions{});
        break;
    default:
        entry->CmSelectedItemCommand(command->id);
        break;
    }
    const TQueueAddress* after = FindAddress(address);
    log.Printf("Queue: %s %s, state %s", command->name, text.GetString(),
               after ? after->GetStateName() : "removed");
    return TQueueCommandResult::Done;
}
