// The program's DDE instance, its routing callback and the string and data wrappers.
#include "util/dde.h"

#include "util/ddeconv.h"
#include "util/items.h"
#include "util/strings.h"

#include <cstdio>
#include <cstring>

namespace {
// The list is built on first use, so a TDdeInstance constructed during static initialization finds
// it ready.
TZazTaskInstances<TDdeInstance>& Instances() {
    static TZazTaskInstances<TDdeInstance> s;
    return s;
}

// Borrowed, never freed here. The log must be unset through SetLayerLog before it dies;
// ~TDdeServer does so when this is still the log it was given.
TLogWrite* layerLog = nullptr;

void ToLayerLog(const char* line) {
    // Only the standard error copy goes through ShowControls; the log gets the line as it came.
    fprintf(stderr, "%s\n", ShowControls(line).c_str());
    if (layerLog) layerLog->PutLine(*layerLog->errorLevel, line);
}
} // namespace

void TDdeInstance::SetLayerLog(TLogWrite* log) {
    layerLog = log;
    kazplat::SetDdeLogSink(log ? ToLayerLog : nullptr);
}

TLogWrite* TDdeInstance::GetLayerLog() {
    return layerLog;
}

// ---- TDde

TDde::TDde() {
    TDdeInstance* inst = TDdeInstance::GetTaskInstance();
    instId = inst ? inst->GetInstId() : 0;
}

// ---- TDdeString

TDdeString::TDdeString(const char* text, int cp) : codePage(int16_t(cp)) {
    CreateStringHandle(text);
}

TDdeString::TDdeString(const HSZ__* handle, int cp) : codePage(int16_t(cp)) {
    CreateStringHandle(handle);
}

// The instance id comes from the current instance through TDde(), not from the other string. The
// copy takes its own reference, so each destructor frees one.
TDdeString::TDdeString(const TDdeString& other) : TDde(), codePage(other.codePage) {
    CreateStringHandle(other.hsz);
}

TDdeString& TDdeString::operator=(const TDdeString& other) {
    if (this == &other) return *this;
    HSZ keep = other.hsz;
    codePage = other.codePage;
    // Take the reference first: when both name one handle, freeing ours must not end it.
    if (keep) DdeKeepStringHandle(instId, keep);
    FreeStringHandle();
    hsz = keep;
    return *this;
}

TDdeString::~TDdeString() {
    FreeStringHandle();
}

HSZ TDdeString::CreateStringHandle(const char* text) {
    FreeStringHandle();
    // Null text leaves the wrapper empty, its former handle already freed.
    if (text) hsz = DdeCreateStringHandle(instId, text, codePage);
    return hsz;
}

HSZ TDdeString::CreateStringHandle(const HSZ__* handle) {
    // Take the new reference before letting go of ours: the two may be one handle, which freeing
    // first could end.
    bool kept = handle && DdeKeepStringHandle(instId, handle);
    FreeStringHandle();
    // If the reference was not granted, the wrapper stays empty rather than holding a handle it
    // would later free without having counted it.
    if (kept) hsz = const_cast<HSZ>(handle);
    return hsz;
}

int TDdeString::FreeStringHandle() {
    if (!hsz) return 0;
    int r = DdeFreeStringHandle(instId, hsz) ? 1 : 0;
    // Cleared even when the layer reports failure, so a second call does nothing. ~TDdeCallback
    // relies on this: the member destructors run after its explicit frees.
    hsz = nullptr;
    return r;
}

// Adds a reference this object does not track: FreeStringHandle gives back just one, so the caller
// must balance the extra one.
int TDdeString::KeepStringHandle() {
    return hsz && DdeKeepStringHandle(instId, hsz) ? 1 : 0;
}

// ---- TDdeData and its helpers

TDdeData::TDdeData(const HDDEDATA__* handle) : hData(const_cast<HDDEDATA>(handle)) {}

TDdeData::~TDdeData() {
    if (owns) FreeDataHandle();
}

unsigned long TDdeData::GetData(void* buffer, unsigned long size, unsigned long offset) {
    return hData ? DdeGetData(hData, buffer, size, offset) : 0;
}

// Frees whether or not this object owns the handle; only the destructor looks at owns.
void TDdeData::FreeDataHandle() {
    if (!hData) return;
    DdeFreeDataHandle(hData);
    hData = nullptr;
}

TDdeAccessData::TDdeAccessData(const HDDEDATA__* handle) : TDdeData(handle) {
    if (!handle) return;
    unsigned long n = 0;
    data = DdeAccessData(handle, &n);
    // A failed mapping leaves data null and size 0, and the destructor then skips the unaccess.
    size = data ? uint32_t(n) : 0;
}

TDdeAccessData::~TDdeAccessData() {
    if (data) DdeUnaccessData(hData);
}

HDDEDATA TDdeCreateData::Initialize(void* source, unsigned long sz, unsigned long offset, const HSZ__* item,
                                    unsigned fmt, int append) {
    format = uint16_t(fmt);
    appendOnly = int16_t(append ? 1 : 0);
    nextOffset = 0;
    // owns stays 0, so the handle outlives this builder and can be returned from a callback.
    hData = DdeCreateDataHandle(instId, source, sz, offset, item, fmt, append ? HDATA_APPENDONLY : 0);
    return hData;
}

HDDEDATA TDdeCreateData::AddData(void* bytes, unsigned long sz, unsigned long offset) {
    if (!hData) return nullptr;
    // The returned handle replaces ours. After a failure it is null, and later additions return
    // null at once.
    hData = DdeAddData(hData, bytes, sz, offset);
    nextOffset = uint32_t(offset + sz);
    return hData;
}

HDDEDATA TDdeCreateData::AddLine(const char* text) {
    // The text goes in without its NUL and moves nextOffset for the line end: "abc" at 0 puts CR
    // LF at 3, and the next line starts at 5.
    AddData(const_cast<char*>(text), strlen(text), nextOffset);
    return AddData(const_cast<char*>("\r\n"), 2, nextOffset);
}

HDDEDATA TDdeCreateData::AddNull() {
    char nul = 0;
    return AddData(&nul, 1, nextOffset);
}

TDdeXData::TDdeXData(const HDDEDATA__* handle) : TDdeXData(handle, 0) {}

TDdeXData::TDdeXData(const HDDEDATA__* handle, int asText) : TDdeData(handle) {
    // A handle that belongs to the DDE layer needs Disown() after construction, as XExecute does;
    // the copy stays valid without it.
    owns = handle ? 1 : 0;
    unsigned long n = handle ? DdeGetData(handle, nullptr, 0, 0) : 0;
    // The size is 16 bits: longer data is cut, never wrapped around.
    unsigned long limit = asText ? MaxSize - 1 : MaxSize;
    // Text keeps one byte in reserve for the terminator: 65534 bytes without a NUL give size
    // 65535, while 65535 would give 65536 and wrap to 0.
    if (n > limit) n = limit;
    // The extra byte holds the NUL written below, even for raw data. A null handle still gets a
    // one-byte empty copy.
    copy = new char[n + 1];
    unsigned long got = n ? DdeGetData(handle, copy, n, 0) : 0;
    copy[got] = '\0';
    // Raw size leaves out the added NUL. As text, "ab" sent without a NUL has size 3, and so has
    // "ab" sent with one.
    if (!asText)
        size = uint16_t(got);
    else if (got > 0 && copy[got - 1] == '\0')
        size = uint16_t(got); // the sender's own terminator
    else
        size = uint16_t(got + 1); // one appended, keeping the last byte sent
}

TDdeXData::~TDdeXData() {
    delete[] copy;
}

// ---- TDdeCallback

TDdeCallback::TDdeCallback(const char* serviceName, const char* topicName)
    : log(&TLogWrite::GetKazorinTraceLog()), service(serviceName, CP_WINANSI), topic(topicName, CP_WINANSI) {
    instId = service.GetInstId();
}

TDdeCallback::~TDdeCallback() {
    service.FreeStringHandle();
    topic.FreeStringHandle();
}

// ---- TDdeInstance

TDdeInstance::TDdeInstance(const HINSTANCE__* instance)
    : log(&TLogWrite::GetKazorinTraceLog()), hInstance(instance), procInstance(TheDdeCallback) {
    // Added before DdeInitialize, so a callback made during that call can already find this
    // instance.
    Instances().Add(this);
    uint32_t id = 0;
    if (DdeInitialize(&id, procInstance, 0, 0) == DMLERR_NO_ERROR) instId = id;
}

TDdeInstance::~TDdeInstance() {
    // Uninitialize comes before Detach so that callbacks it causes can still be routed. Servers
    // and clients should be gone by now, since their destructors use the instance id.
    if (instId) DdeUninitialize(instId);
    Instances().Detach(this);
}

TDdeInstance* TDdeInstance::GetTaskInstance() {
    return Instances().Find();
}

void TDdeInstance::AddServer(TDdeServer* server) {
    servers.Add(server);
}
void TDdeInstance::DetachServer(TDdeServer* server) {
    servers.Detach(server);
}
void TDdeInstance::AddClient(TDdeClient* client) {
    clients.Add(client);
}
void TDdeInstance::DetachClient(TDdeClient* client) {
    clients.Detach(client);
}

namespace {
template <class T> T* FindByNames(TSmartArray<T*>& list, const HSZ__* service, const HSZ__* topic) {
    if (!service || !topic) return nullptr; // wildcard connects find nobody
    for (int i = 0; i < list.GetN(); ++i) {
        T* item = list[i];
        // Names are compared by the DDE layer, not as pointers; the lowest index wins when several
        // items share both names.
        if (DdeCmpStringHandles(item->GetService(), service) == 0 &&
            DdeCmpStringHandles(item->GetTopic(), topic) == 0)
            return item;
    }
    return nullptr;
}
template <class T> T* FindByConversation(TSmartArray<T*>& list, const HCONV__* conv) {
    // A connect has no conversation yet; finding nobody here sends TheDdeCallback on to the lookup
    // by names.
    if (!conv) return nullptr;
    for (int i = 0; i < list.GetN(); ++i)
        if (list[i]->IsConversation(conv)) return list[i];
    return nullptr;
}
} // namespace

TDdeServer* TDdeInstance::FindServer(const HSZ__* service, const HSZ__* topic) {
    return FindByNames(servers, service, topic);
}
TDdeClient* TDdeInstance::FindClient(const HSZ__* service, const HSZ__* topic) {
    return FindByNames(clients, service, topic);
}
TDdeServer* TDdeInstance::FindServer(const HCONV__* conv) {
    return FindByConversation(servers, conv);
}
TDdeClient* TDdeInstance::FindClient(const HCONV__* conv) {
    return FindByConversation(clients, conv);
}

HDDEDATA TheDdeCallback(unsigned type, unsigned fmt, HCONV conv, HSZ hsz1, HSZ hsz2, HDDEDATA data,
                        unsigned long data1, unsigned long data2) {
    TDdeInstance* inst = TDdeInstance::GetTaskInstance();
    if (!inst) return nullptr;
    // A connect confirm carries a conversation that XConnectConfirm has yet to add, so it misses
    // here and reaches its server by names. Later transactions match at this step.
    if (TDdeServer* s = inst->FindServer(conv))
        return s->DdeCallback(type, fmt, conv, hsz1, hsz2, data, data1, data2);
    if (TDdeClient* c = inst->FindClient(conv))
        return c->DdeCallback(type, fmt, hsz1, hsz2, data, data1, data2);
    // A connect names the topic first and the service second.
    if (TDdeServer* s = inst->FindServer(hsz2, hsz1))
        return s->DdeCallback(type, fmt, conv, hsz1, hsz2, data, data1, data2);
    if (TDdeClient* c = inst->FindClient(hsz2, hsz1))
        return c->DdeCallback(type, fmt, hsz1, hsz2, data, data1, data2);
    return nullptr;
}
