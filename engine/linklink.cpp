// The line link contract, kept by the line program's door and the server's engine alike.
//
// Conversation: service = the server name ("Kazorin" unless -S names another), topic "Vesk",
// CF_TEXT throughout. A line program connects, starts one advise loop on its line letter ("A" to
// "Z") and executes "[TolvernReady]". The tosser starts its loop on "Marrok"; any advise on that
// item means "Exit". Other programs may only execute "[ExternalClosed(X)]" and "[Show]".
//
// Execute (line to server): "[" name "]" or "[" name "(" argument ")" "]" and a NUL, at most 500
// bytes with the NUL (the sender cuts at 499 characters). Several commands may follow each other;
// a double quote toggles a stretch in which "]" does not end a command; the name ends at the first
// "("; a ")" right before "]" is dropped. Answer DDE_FACK, or 0 when refused; a run stops at the
// first refusal. Names match exactly, letter case included:
//   TolvernReady        -                 ready; mail events re-applied ("Behaviour" follows)
//   CanOpenPort         -                 0 while an external event holds the line
//   PortOpened          -                 line state 2
//   PortClosed          -                 line state 1
//   ExternalClosed      letter (outside)  advises "ExternalClosed" to that line; bad letter: 0
//   CanCall, CannotCall -                 whether the line takes calls
//   StartCallIn         -                 an answered call begins
//   StartCallOut        -                 the pending queue entry starts dialling
//   CallCompleted       session code      the call ends; "CallNotPending" follows
//   StartMailSession    -                 the session begins
//   MailSessionCompleted session code     received files to inbound, tosser 10 s later
//   StartSending        -                 a sending batch begins
//   KeepSession         -                 FACK while a service request program still runs
//   StartSend3          -                 FACK when a third batch follows
//   NotifyFileSent      1 sent, 2 skipped, 3 failed
//   SendingDone, StartReceiving, ReceivingDone
//   NotifyFileReceived  1 file, 2 mail packet
//   anything else       error "XExecute %s", 0
// Session codes: 1 busy, 2 no connect, 3 failure, 4 success, 5 stop. Decimal arguments are read up
// to the first non-digit; a missing one is 0.
//
// Request (line to server): item = name, or name, one blank and an argument (the server reads 499
// characters of it). The answer is CF_TEXT data whose length counts its NUL, or no data:
//   GetCallAddress                 "address\r\nphone\r\ndial\r\n"; none without a pending entry
//   GetSendFile                    "address,local path,remote name" (no CR LF); none at batch end.
//                                  Commas in the remote name are sent as '_'; a reader takes the
//                                  first and the last field and leaves the rest to the path.
//   QueryFile name, size, time     "local path\r\noffset\r\n"; none when a field is missing or no
//                                  place was found; "skip\r\n" when the file can never be placed
//                                  (its path would pass 255 bytes), so the protocol skips it.
//                                  Size and time are the last two fields, so a name may hold commas.
//   MailOnlyEventRemaining         "%lu": minutes to the line's next mail-only event, 999 for none
//   anything else                  none; error "XRequest() line=%s item=%s"
// The line reads a reply only whole: a reply past 1000 characters, a field missing, empty where it
// must not be, or past its size, counts as no data, and the line logs "Vesk's reply to %s not
// understood". An execute the server refuses that the line does not ask about is logged as
// "Vesk refused %s"; the line goes on as it would have.
//
// Poke (line to server): item "RemoteSystemInfo" then "LocalSystemInfo" (99 characters of the item
// are read), data the system information text with its NUL; FACK, or 0 and "XPoke() line=%s
// item=%s" for another item. The data carries the session password: it is never logged.
//
// Advise (server to line): the server stores the kind, posts on the line's item (0 for every loop:
// "DeinitNodelist" / "InitNodelist"), and the advise request that the post triggers at once reads
// the stored kind. Data = the kind's name, one blank and an argument when there is one, "\r\n", NUL.
// Kinds: 0 None, 1 OpenLine, 2 CloseLine, 3 Exit, 4 CallPending, 5 CallNotPending, 6 SendNextFile,
// 7 InitNodelist, 8 DeinitNodelist, 9 Behaviour [tag], 10 ExternalClosed. The line takes the text
// up to CR or LF, splits it at the first blank and acknowledges every advise that carries data.
//
// A line program whose conversation ends in a call or session has its open session completed and
// its call completed with code 3 (failure) by the server, so no entry stays "dialing".
#include "engine/linklink.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace kazlink {

namespace {

const char* const PostNames[PostKinds] = {
    "None",         "OpenLine",     "CloseLine",      "Exit",      "CallPending",    "CallNotPending",
    "SendNextFile", "InitNodelist", "DeinitNodelist", "Behaviour", "ExternalClosed",
};

const char* const CommandNames[CommandCount] = {
    "CanOpenPort",      "TolvernReady",         "PortOpened",     "PortClosed",         "ExternalClosed",
    "CanCall",          "CannotCall",           "StartCallIn",    "StartCallOut",       "CallCompleted",
    "StartMailSession", "MailSessionCompleted", "StartSending",   "KeepSession",        "StartSend3",
    "NotifyFileSent",   "SendingDone",          "StartReceiving", "NotifyFileReceived", "ReceivingDone",
};

// A reply cut at CR and LF into its lines, empty ones dropped.
std::vector<std::string> ReplyLines(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find_first_of("\r\n", at);
        if (end == std::string::npos) end = text.size();
        if (end > at) out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// The reply's text, or false when there is none or it is longer than any reply.
bool BoundedReply(const char* reply, std::string& text) {
    if (!reply) return false;
    const size_t n = strnlen(reply, ReplyChars + 1);
    if (n > ReplyChars) return false;
    text.assign(reply, n);
    return true;
}

const char* SkipBlanks(const char* p) {
    while (*p == ' ' || *p == '\t')
        ++p;
    return p;
}

// A field that must be a whole decimal number (blanks around it allowed).
bool WholeNumber(const std::string& field, unsigned long& out) {
    const char* p = SkipBlanks(field.c_str());
    if (*p < '0' || *p > '9') return false;
    unsigned long long v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + unsigned(*p - '0');
        if (v > 0xFFFFFFFFull) return false;
    }
    p = SkipBlanks(p);
    if (*p) return false;
    out = (unsigned long)v;
    return true;
}

} // namespace

const char* PostName(int kind) {
    return kind >= 0 && kind < PostKinds ? PostNames[kind] : PostNames[0];
}

TPost FindPost(const std::string& name) {
    for (int i = 1; i < PostKinds; ++i)
        if (name == PostNames[i]) return TPost(i);
    return PostNone;
}

bool IsRequestName(const std::string& name) {
    return name == RequestCallAddress || name == RequestSendFile || name == RequestQueryFile ||
           name == RequestMailOnlyRemaining;
}

bool IsPokeItem(const std::string& item) {
    return item == PokeRemoteInfo || item == PokeLocalInfo;
}

const char* CommandName(int command) {
    return command >= 0 && command < CommandCount ? CommandNames[command] : "";
}

TCommand FindCommand(const char* name) {
    if (!name) return CmdUnknown;
    for (int i = 0; i < CommandCount; ++i)
        if (strcmp(name, CommandNames[i]) == 0) return TCommand(i);
    return CmdUnknown;
}

unsigned long Number(const char* argument) {
    unsigned long v = 0;
    if (!argument) return 0;
    for (const char* p = argument; *p >= '0' && *p <= '9'; ++p)
        v = v * 10 + unsigned(*p - '0');
    return v;
}

std::string AdviseText(int kind, const char* argument) {
    std::string t = PostName(kind);
    if (argument && *argument) t += std::string(" ") + argument;
    return t + "\r\n";
}

void ReadAdvise(const char* data, std::string& name, std::string& argument) {
    std::string line = data ? data : "";
    line = line.substr(0, line.find_first_of("\r\n"));
    size_t blank = line.find(' ');
    name = line.substr(0, blank);
    argument = blank == std::string::npos ? std::string() : line.substr(blank + 1);
}

void SplitRequest(const char* item, std::string& name, std::string& argument) {
    std::string t = item ? item : "";
    size_t blank = t.find(' ');
    name = t.substr(0, blank);
    argument = blank == std::string::npos ? std::string() : t.substr(blank + 1);
}

bool ParseQueryFile(const char* argument, TQueryFile& out) {
    out = TQueryFile();
    if (!argument) return false;
    std::string t = argument;
    size_t last = t.rfind(',');
    if (last == std::string::npos || last == 0) return false;
    size_t middle = t.rfind(',', last - 1);
    if (middle == std::string::npos) return false;
    if (!WholeNumber(t.substr(middle + 1, last - middle - 1), out.size)) return false;
    if (!WholeNumber(t.substr(last + 1), out.time)) return false;
    out.name = t.substr(0, middle);
    return !out.name.empty();
}

std::string QueryFileArgument(const char* name, unsigned long size, unsigned long time) {
    char tail[48];
    snprintf(tail, sizeof tail, ", %lu, %lu", size, time);
    return std::string(name ? name : "") + tail;
}

std::string QueryFileReply(const char* localPath, unsigned long offset) {
    return std::string(localPath) + "\r\n" + std::to_string(offset) + "\r\n";
}

bool ParseQueryFileReply(const char* reply, TQueryFileReply& out) {
    out = TQueryFileReply();
    std::string text;
    if (!BoundedReply(reply, text)) return false;
    std::vector<std::string> lines = ReplyLines(text);
    if (lines.size() < 2 || !WholeNumber(lines[1], out.offset)) return false;
    out.localPath = lines[0];
    return true;
}

// A local path is absolute: no path reads as this.
std::string QueryFileSkipReply() {
    return "skip\r\n";
}

bool IsQueryFileSkip(const char* reply) {
    return reply && QueryFileSkipReply() == reply;
}

std::string SendFileReply(const char* address, const char* localPath, const char* remoteName) {
    std::string remote = remoteName ? remoteName : "";
    for (char& c : remote)
        if (c == ',') c = '_';
    return std::string(address) + "," + localPath + "," + remote;
}

bool ParseSendFileReply(const char* reply, TSendFileReply& out) {
    out = TSendFileReply();
    std::string t;
    if (!BoundedReply(reply, t)) return false;
    size_t first = t.find(',');
    size_t last = t.rfind(',');
    if (first == std::string::npos || first == last) return false;
    out.address = t.substr(0, first);
    out.localPath = t.substr(first + 1, last - first - 1);
    out.remoteName = t.substr(last + 1);
    return !out.address.empty() && !out.localPath.empty();
}

std::string CallAddressReply(const char* address, const char* phone, const char* dial) {
    return std::string(address) + "\r\n" + phone + "\r\n" + dial + "\r\n";
}

bool ParseCallAddressReply(const char* reply, TCallAddressReply& out) {
    out = TCallAddressReply();
    std::string text;
    if (!BoundedReply(reply, text)) return false;
    std::vector<std::string> lines = ReplyLines(text);
    if (lines.size() < 3 || lines[0].size() > CallAddressChars || lines[1].size() > PhoneChars ||
        lines[2].size() > DialChars)
        return false;
    out.address = lines[0];
    out.phone = lines[1];
    out.dial = lines[2];
    return true;
}

bool ParseMinutesReply(const char* reply, unsigned long& minutes) {
    std::string text;
    return BoundedReply(reply, text) && WholeNumber(text, minutes);
}

std::string SafeBaseName(const char* remoteName) {
    std::string t = remoteName ? remoteName : "";
    size_t cut = t.find_last_of("/\\:");
    if (cut != std::string::npos) t = t.substr(cut + 1);
    for (char& c : t)
        if ((unsigned char)c < 0x20 || c == 0x7F) c = '_';
    while (!t.empty() && (t.back() == ' ' || t.back() == '.'))
        t.pop_back();
    if (t.empty() || t == "." || t == "..") return std::string();
    return t;
}

} // namespace kazlink
