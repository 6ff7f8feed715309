// DDE servers and clients: transaction dispatch, the command run parser and the sending of commands.
#include "util/ddeconv.h"

#include "util/version.h"

#include <cstdio>
#include <cstring>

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

int TDdeServer::XExecute(const HCONV__* conv, const HDDEDATA__* data) {
    // The data of an execute belongs to the DDE layer: copy it, leave the handle.
    TDdeXDataString text(data);
    text.Disown();
    char* p = text.GetData();
    if (!p) return 0;
    // Text before the first command is ignored.
    p = strchr(p, '[');
    int ran = 0;
    while (p && *p == '[') {
        char* name = p + 1;
        char* end = name;
        bool quoted = false;
        for (; *end; ++end) {
            if (*end == '"')
                quoted = !quoted;
            else if (*end == ']' && !quoted)
                break;
        }
        if (*end != ']') break; // no closing bracket: this command and the rest do not run
        *end = '\0';
        char* argument = end; // empty
        if (char* open = strchr(name, '(')) {
            *open = '\0';
            argument = open + 1;
            size_t n = strlen(argument);
            if (n > 0 && argument[n - 1] == ')') argument[n - 1] = '\0';
        }
        int answer = DispatchExecute(conv, name, argument);
        if (answer != int(DDE_FACK)) return answer;
        ran = 1;
        p = end + 1;
    }
    return ran ? int(DDE_FACK) : int(DDE_FNOTPROCESSED);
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
