// The queue's commands that take an address, by name, so that a server nobody sits at can be run in
// full from outside ("[Hold(2:280/1)]", "[Poll(2:280/1)]" on the topic "Vesk"). One table holds
// them all: each row says how its argument is read and what is done with the address. Each acts on
// its address or logs why it cannot; the toggles of the window become plain settings, so a repeated
// command changes nothing.
#include "engine/outbound.h"
#include "engine/queuewin.h"
#include "util/strings.h"

#include <cstring>
#include <string>
#include <strings.h>
#include <sys/stat.h>

namespace {

using TResult = TOutbound::TQueueCommandResult;

// How a command reads its argument.
enum class TArgument : uint8_t {
    // The whole argument is the address of an entry the queue already holds.
    Entry,
    // An address, then what the command takes. Without an argument the command is the menu's,
    // which asks for the address in a dialog: the caller runs that.
    AddressFirst,
};

struct TCall {
    const char* name;
    TAddressX address;
    TQueueAddress* entry; // Entry commands only
    std::string rest;     // AddressFirst commands only: what follows the address
};

struct TAddressCommand {
    const char* name;
    TArgument argument;
    TResult (*run)(TOutbound& queue, TCall& call);
};

void Refuse(TOutbound& queue, const char* format, const std::string& text) {
    queue.GetLog().Printf(TDebugBasic().GetLogLevel(1), format, ShowControls(text.c_str()).c_str());
}

// A list command's file is queued by a rescan of the address's own layout.
TResult RescanListed(TOutbound& queue, const TAddress& address) {
    TQueueAddress* entry = queue.FindOrAddAddress(address);
    if (!entry) return TResult::Refused;
    queue.RescanAddress(*entry, TQueAttr::Zaz);
    return TResult::Done;
}

TResult SendFile(TOutbound& queue, TCall& call) {
    const std::string& path = call.rest;
    struct stat st {};
    if (path[0] != '/' || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        Refuse(queue, "Vesk: no such file to send: %s", path);
        return TResult::Refused;
    }
    TSendFile file;
    if (!file.SetLocalName(call.address, path.c_str())) {
        queue.GetLog().Printf(TDebugBasic().GetLogLevel(1), "Vesk: path longer than %u characters: %s",
                              TSendFile::PathSize - 1, ShowControls(path.c_str()).c_str());
        return TResult::Refused;
    }
    TZazOutbound& lists = queue.GetZazOutbound();
    std::vector<TSendFile> files;
    lists.ReadSendList(call.address, files);
    for (const TSendFile& f : files)
        if (f == file) return TResult::Done; // already listed
    if (!lists.WriteSendList(call.address, {file})) {
        queue.GetLog().Printf(TDebugBasic().GetLogLevel(1),
                              "Vesk: SendFiles %s not queued: send.x not written", path.c_str());
        return TResult::Refused;
    }
    return RescanListed(queue, call.address);
}

// The file name, then its password after a blank.
TResult RequestFile(TOutbound& queue, TCall& call) {
    std::string name = call.rest, password;
    size_t blank = call.rest.find_first_of(" \t");
    if (blank != std::string::npos) {
        name = call.rest.substr(0, blank);
        size_t p = call.rest.find_first_not_of(" \t", blank);
        if (p != std::string::npos) password = call.rest.substr(p);
    }
    TRequestFile request;
    if (name.size() >= sizeof request.FileName || password.size() >= sizeof request.Password) {
        queue.GetLog().Printf(TDebugBasic().GetLogLevel(1), "Vesk: request name longer than %u characters",
                              unsigned(sizeof request.FileName - 1));
        return TResult::Refused;
    }
    request.Set(name.c_str(), password.c_str());
    if (!queue.GetZazOutbound().WriteRequestList(call.address, {request})) {
        queue.GetLog().Printf(TDebugBasic().GetLogLevel(1),
                              "Vesk: RequestFiles %s not queued: send.x not written", name.c_str());
        return TResult::Refused;
    }
    return RescanListed(queue, call.address);
}

// A list command names what to send or request after the address.
TResult NeedsFile(TOutbound& queue, TCall& call, TResult (*run)(TOutbound&, TCall&)) {
    if (call.rest.empty()) {
        queue.GetLog().Printf(TDebugBasic().GetLogLevel(1), "Vesk: %s needs a file after the address",
                              call.name);
        return TResult::Refused;
    }
    return run(queue, call);
}

constexpr TAddressCommand kAddressCommands[] = {
    {"Immediate", TArgument::Entry,
     [](TOutbound&, TCall& c) {
         if (c.entry->Forced & TQueAttr::Immediate)
             c.entry->ResetDialCounters();
         else
             c.entry->ForceImmediate();
         return TResult::Done;
     }},
    {"Hold", TArgument::Entry,
     [](TOutbound&, TCall& c) {
         if (!(c.entry->Forced & TQueAttr::Hold)) c.entry->ForceHold();
         return TResult::Done;
     }},
    {"Normal", TArgument::Entry,
     [](TOutbound&, TCall& c) {
         c.entry->ResetForced();
         return TResult::Done;
     }},
    {"ResetCounters", TArgument::Entry,
     [](TOutbound&, TCall& c) {
         c.entry->ResetDialCounters();
         return TResult::Done;
     }},
    {"CallNext", TArgument::Entry,
     [](TOutbound&, TCall& c) {
         c.entry->CallNext();
         return TResult::Done;
     }},
    {"RescanMail", TArgument::Entry,
     [](TOutbound&, TCall& c) {
         c.entry->RescanMail();
         return TResult::Done;
     }},
    {"DeleteMail", TArgument::Entry,
     [](TOutbound& q, TCall& c) {
         // Files a line is sending now cannot go; the sysop tries again after the call.
         if (c.entry->IsInUse()) {
             q.GetLog().Printf(1, "Vesk: DeleteMail: %s is in a call now",
                               TAddressString(c.address).GetString());
             return TResult::Refused;
         }
         DeleteNodeMail(q, *c.entry, TDeleteQueueOptions{});
         return TResult::Done;
     }},
    // What follows the address is not used by a poll.
    {"Poll", TArgument::AddressFirst,
     [](TOutbound& q, TCall& c) { return q.PollAddress(c.address) ? TResult::Done : TResult::Refused; }},
    {"SendFiles", TArgument::AddressFirst, [](TOutbound& q, TCall& c) { return NeedsFile(q, c, SendFile); }},
    {"RequestFiles", TArgument::AddressFirst,
     [](TOutbound& q, TCall& c) { return NeedsFile(q, c, RequestFile); }},
};

// The whole argument as the address of an entry in the queue; null with the reason logged.
TQueueAddress* FindEntry(TOutbound& queue, TCall& call, const char* argument) {
    if (argument) call.address.ParseAddress(argument);
    if (!argument || !*argument || call.address.IsBadNumber() ||
        (call.address.Net == 0 && call.address.Node == 0)) {
        queue.GetLog().Printf(1, "Vesk: %s needs a node address, not \"%s\"", call.name,
                              argument ? argument : "");
        return nullptr;
    }
    TQueueAddress* entry = queue.FindAddress(call.address);
    if (!entry)
        queue.GetLog().Printf(1, "Vesk: %s: %s is not in the outbound queue", call.name,
                              TAddressString(call.address).GetString());
    return entry;
}

// The address first, then for the lists what to send or request. A blank at either end is nobody's
// file name nor part of an address: such an argument is refused, never guessed at.
bool SplitAddressFirst(TOutbound& queue, TCall& call, const std::string& text) {
    if (strchr(" \t", text.front()) || strchr(" \t", text.back())) {
        queue.GetLog().Printf(TDebugBasic().GetLogLevel(1), "Vesk: %s: blank at an end of \"%s\"", call.name,
                              ShowControls(text.c_str()).c_str());
        return false;
    }
    const size_t cut = text.find_first_of(" \t");
    const std::string addressText = text.substr(0, cut);
    const size_t restAt = cut == std::string::npos ? std::string::npos : text.find_first_not_of(" \t", cut);
    call.rest = restAt == std::string::npos ? std::string() : text.substr(restAt);
    call.address.ParseAddress(addressText.c_str());
    if (call.address.IsBadNumber() || (call.address.Net == 0 && call.address.Node == 0)) {
        Refuse(queue, "Vesk: bad address \"%s\"", addressText);
        return false;
    }
    return true;
}

} // namespace

TOutbound::TQueueCommandResult TOutbound::QueueCommand(const char* name, const char* argument) {
    const TAddressCommand* command = nullptr;
    for (const TAddressCommand& c : kAddressCommands)
        if (name && strcasecmp(name, c.name) == 0) command = &c;
    if (!command) return TQueueCommandResult::NotQueueCommand;
    TCall call{command->name, TAddressX(), nullptr, std::string()};
    if (command->argument == TArgument::AddressFirst) {
        if (!argument || !*argument) return TQueueCommandResult::NotQueueCommand;
        return SplitAddressFirst(*this, call, argument) ? command->run(*this, call)
                                                        : TQueueCommandResult::Refused;
    }
    call.entry = FindEntry(*this, call, argument);
    if (!call.entry) return TQueueCommandResult::Refused;
    const TQueueCommandResult result = command->run(*this, call);
    if (result != TQueueCommandResult::Done) return result;
    const TQueueAddress* after = FindAddress(call.address);
    log.Printf("Queue: %s %s, state %s", command->name, TAddressString(call.address).GetString(),
               after ? after->GetStateName() : "removed");
    return result;
}
