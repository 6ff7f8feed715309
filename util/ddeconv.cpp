// DDE servers and clients: transaction dispatch, the command run parser and the sending of commands.
#include "util/ddeconv.h"

#include "util/version.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {
HDDEDATA Answer(unsigned long v) {
    return reinterpret_cast<HDDEDATA>(uintptr_t(v));
}
unsigned Low(unsigned long v) {
    return unsigned(v & 0xFFFF);
}
} // namespace

// ---- TDdeServer

TDdeServer::TDdeServer(const char* serviceName, const char* topicName)
    : TDdeCallback(serviceName, topicName) {
    if (TDdeInstance* inst = TDdeInstance::GetTaskInstance()) inst->AddServer(this);
    // Our sockets are per service and topic, so the topic goes with the service's registration.
    if (!DdeNameService(instId, service, topic, DNS_REGISTER))
        log->Printf("TDdeServer: cannot register service: %s", serviceName ? serviceName : "");
}

TDdeServer::~TDdeServer() {
    // Copy the list: a disconnect reported meanwhile may change it.
    while (conversations.GetN() > 0) {
        const HCONV__* conv = conversations[0];
        conversations.DetachItem(0, 1);
        DdeDisconnect(conv);
    }
    DdeNameService(instId, service, topic, DNS_UNREGISTER);
    if (TDdeInstance* inst = TDdeInstance::GetTaskInstance()) inst->DetachServer(this);
    if (refusalLog && TDdeInstance::GetLayerLog() == refusalLog) TDdeInstance::SetLayerLog(nullptr);
}

int TDdeServer::IsConversation(const HCONV__* conv) {
    return conversations.Find(conv) != kSmartNotFound;
}

HDDEDATA TDdeServer::DdeCallback(unsigned type, unsigned fmt, const HCONV__* conv, const HSZ__*,
                                 const HSZ__* hsz2, const HDDEDATA__* data, unsigned long data1,
                                 unsigned long data2) {
    switch (type) {
    case XTYP_CONNECT:
        return Answer(unsigned(XConnect(reinterpret_cast<tagCONVCONTEXT*>(data1), int(data2))));
    case XTYP_CONNECT_CONFIRM:
        XConnectConfirm(conv, int(data2));
        return nullptr;
    case XTYP_DISCONNECT:
        XDisconnect(conv, int(data2));
        return nullptr;
    case XTYP_ADVSTART:
        return Answer(unsigned(XAdvStart(fmt, conv, hsz2)));
    case XTYP_ADVSTOP:
        XAdvStop(fmt, conv, hsz2);
        return nullptr;
    case XTYP_ADVREQ:
        return XAdvReq(fmt, conv, hsz2, Low(data1));
    case XTYP_EXECUTE:
        return Answer(unsigned(XExecute(conv, data)));
    case XTYP_POKE:
        return Answer(unsigned(XPoke(fmt, conv, hsz2, data)));
    case XTYP_REQUEST:
        return XRequest(fmt, conv, hsz2);
    case XTYP_ERROR:
        XError(conv, Low(data1));
        return nullptr;
    default:
        return nullptr;
    }
}

int TDdeServer::DispatchExecute(const HCONV__*, char*, char*) {
    return 0;
}
int TDdeServer::XConnect(tagCONVCONTEXT*, int) {
    return 1;
}
void TDdeServer::XConnectConfirm(const HCONV__* conv, int) {
    conversations.Add(conv);
}
void TDdeServer::XDisconnect(const HCONV__* conv, int) {
    conversations.Detach(conv);
}
int TDdeServer::XAdvStart(unsigned, const HCONV__*, const HSZ__*) {
    return 0;
}
void TDdeServer::XAdvStop(unsigned, const HCONV__*, const HSZ__*) {}
HDDEDATA TDdeServer::XAdvReq(unsigned, const HCONV__*, const HSZ__*, unsigned) {
    return nullptr;
}
int TDdeServer::XPoke(unsigned, const HCONV__*, const HSZ__*, const HDDEDATA__*) {
    return DDE_FNOTPROCESSED;
}
HDDEDATA TDdeServer::XRequest(unsigned, const HCONV__*, const HSZ__*) {
    return nullptr;
}
void TDdeServer::XError(const HCONV__*, unsigned) {}

namespace {

// One command of a run: where its text lies in the copy.
struct TCommandSpan {
    char* open;  // its "["
    char* close; // its "]"
};

bool IsRunBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Checks the whole run before any command of it runs: the spans of its commands, or the reason it is
// malformed, with the command at fault in *at.
const char* SplitRun(char* text, std::vector<TCommandSpan>& spans, char** at) {
    char* p = strchr(text, '[');
    *at = text;
    if (!p) return "no command";
    if (memchr(text, ']', size_t(p - text))) return "unbalanced brackets";
    while (p) {
        *at = p;
        char* end = p + 1;
        bool quoted = false;
        for (; *end; ++end) {
            if (*end == '"')
                quoted = !quoted;
            else if (quoted)
                continue;
            else if (*end == ']')
                break;
            else if (*end == '[')
                return "nested command";
        }
        if (!*end) return quoted ? "unclosed quote" : "no closing bracket";
        // The name runs to the first "("; an argument must end with its ")" before the "]".
        char* name = p + 1;
        char* paren = static_cast<char*>(memchr(name, '(', size_t(end - name)));
        char* nameEnd = paren ? paren : end;
        if (nameEnd == name) return "no command name";
        if (memchr(name, ')', size_t(nameEnd - name))) return "unbalanced parentheses";
        if (paren && end[-1] != ')') return "no closing parenthesis";
        spans.push_back({p, end});
        // Blanks and line ends may stand between commands; other text ends the run and is ignored,
        // but a bracket in it is a command the run could not hold.
        char* next = end + 1;
        while (IsRunBlank(*next))
            ++next;
        if (*next == '[') {
            p = next;
            continue;
        }
        if (char* bracket = strpbrk(next, "[]")) {
            *at = next;
            return *bracket == '[' ? "text between commands" : "unbalanced brackets";
        }
        p = nullptr;
    }
    return nullptr;
}

// The start of the command at fault, short enough for a log line.
std::string CommandExcerpt(const char* at) {
    constexpr size_t kShown = 60;
    const size_t n = strnlen(at, kShown + 1);
    std::string shown(at, n > kShown ? kShown : n);
    if (n > kShown) shown += "...";
    return shown;
}

} // namespace

void TDdeServer::SetProgramLog(TLogWrite& programLog) {
    refusalLog = &programLog;
    TDdeInstance::SetLayerLog(&programLog);
}

void TDdeServer::RefuseExecute(const char* command, const char* reason) {
    TLogWrite& l = refusalLog ? *refusalLog : *log;
    l.Printf(*l.errorLevel, "DDE execute refused (%s): %s", reason, command);
}

int TDdeServer::XExecute(const HCONV__* conv, const HDDEDATA__* data) {
    // Longer than a copy holds: refused whole rather than cut, which would run what is left.
    const unsigned long size = data ? DdeGetData(data, nullptr, 0, 0) : 0;
    if (size > MaxExecuteSize) {
        char reason[80];
        snprintf(reason, sizeof reason, "too long, %lu bytes of at most %lu", size, MaxExecuteSize);
        TDdeAccessData mapped(data);
        const char* start = reinterpret_cast<const char*>(mapped.GetPointer());
        RefuseExecute(start ? CommandExcerpt(std::string(start, 61).c_str()).c_str() : "", reason);
        return DDE_FNOTPROCESSED;
    }
    // The data of an execute belongs to the DDE layer: copy it, leave the handle.
    TDdeXDataString text(data);
    text.Disown();
    char* p = text.GetData();
    if (!p) return 0;
    // A malformed run is refused as a whole: none of its commands runs.
    std::vector<TCommandSpan> spans;
    char* at = nullptr;
    if (const char* reason = SplitRun(p, spans, &at)) {
        RefuseExecute(CommandExcerpt(at).c_str(), reason);
        return DDE_FNOTPROCESSED;
    }
    for (const TCommandSpan& c : spans) {
        *c.close = '\0';
        char* name = c.open + 1;
        char* argument = c.close; // empty
        if (char* open = strchr(name, '(')) {
            *open = '\0';
            argument = open + 1;
            argument[strlen(argument) - 1] = '\0'; // its ")", checked above
        }
        int answer = DispatchExecute(conv, name, argument);
        if (answer != int(DDE_FACK)) return answer;
    }
    return int(DDE_FACK);
}

// ---- TDdeClient

TDdeClient::TDdeClient(const char* serviceName, const char* topicName, unsigned fmt)
    : TDdeCallback(serviceName, topicName), format(uint16_t(fmt)) {
    if (TDdeInstance* inst = TDdeInstance::GetTaskInstance()) inst->AddClient(this);
}

TDdeClient::~TDdeClient() {
    // While the desktop session ends the partners go too; nothing is said to them.
    if (!TKazorinVersion::GetKazorinVersion().GetSessionEnding()) Disconnect();
    if (TDdeInstance* inst = TDdeInstance::GetTaskInstance()) inst->DetachClient(this);
}

int TDdeClient::IsConversation(const HCONV__* conv) {
    return conv && conv == conversation;
}

HDDEDATA TDdeClient::DdeCallback(unsigned type, unsigned fmt, const HSZ__*, const HSZ__* hsz2,
                                 const HDDEDATA__* data, unsigned long data1, unsigned long data2) {
    switch (type) {
    case XTYP_ADVDATA:
        return Answer(unsigned(XAdvData(fmt, hsz2, data)));
    case XTYP_ERROR:
        XError(Low(data1));
        return nullptr;
    case XTYP_DISCONNECT:
        XDisconnect(int(Low(data2)));
        return nullptr;
    default:
        return nullptr;
    }
}

void TDdeClient::XDisconnect(int) {
    conversation = nullptr;
}
int TDdeClient::XAdvData(unsigned, const HSZ__*, const HDDEDATA__*) {
    return DDE_FNOTPROCESSED;
}
void TDdeClient::XError(unsigned) {}

int TDdeClient::Connect(tagCONVCONTEXT* context) {
    if (conversation) return 1;
    conversation = DdeConnect(instId, service, topic, context);
    return conversation ? 1 : 0;
}

int TDdeClient::Disconnect() {
    if (!conversation) return 1;
    int r = DdeDisconnect(conversation) ? 1 : 0;
    conversation = nullptr;
    return r;
}

int TDdeClient::Reconnect() {
    conversation = DdeReconnect(conversation);
    return conversation ? 1 : 0;
}

HDDEDATA TDdeClient::ClientTransaction(unsigned type, void* data, unsigned long size, const HSZ__* item) {
    unsigned long res = 0;
    HDDEDATA r = DdeClientTransaction(data, size, conversation, item, format, type, timeOut, &res);
    result = uint32_t(res);
    return r;
}

int TDdeClient::ExecuteInfo(const char* command) {
    // A command longer than the buffer loses its end, closing bracket included, so it does not run.
    char buffer[ExecuteBufferSize];
    int n = snprintf(buffer, sizeof buffer, "[%s]", command ? command : "");
    if (n < 0) return 0;
    size_t len = strlen(buffer);
    ClientTransaction(XTYP_EXECUTE, buffer, len + 1, nullptr);
    return int(result & 0xFFFF & DDE_FACK);
}

int TDdeClient::PokeTag(const char*, const char*, const char*) {
    return 0;
}
int TDdeClient::RequestTag(const char*, const char*) {
    return 0;
}
