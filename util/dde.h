// The program's DDE instance and its callback that routes every transaction to the server or client
// it belongs to; owning wrappers of string and data handles; the common base of servers and clients.
#pragma once
#include "platform/dde.h"
#include "util/containers.h"
#include "util/log.h"

#include <cstdint>

struct HINSTANCE__;
class TDdeServer;
class TDdeClient;

// Root of the string and data wrappers: the instance id of the current program's TDdeInstance
// when the object was made (0 without one, and every call then fails).
class TDde {
public:
    TDde();
    uint32_t GetInstId() const { return instId; }

protected:
    uint32_t instId;
};

// One counted reference to a string handle.
class TDdeString : public TDde {
public:
    TDdeString() : TDdeString(static_cast<const char*>(nullptr)) {}
    explicit TDdeString(const char* text, int codePage = CP_WINANSI);
    explicit TDdeString(const HSZ__* handle, int codePage = CP_WINANSI);
    TDdeString(const TDdeString& other);
    TDdeString& operator=(const TDdeString& other);
    ~TDdeString();

    HSZ CreateStringHandle(const char* text);
    HSZ CreateStringHandle(const HSZ__* handle);
    int FreeStringHandle();
    int KeepStringHandle();

    HSZ GetHandle() const { return hsz; }
    operator HSZ() const { return hsz; }
    int16_t GetCodePage() const { return codePage; }

private:
    HSZ hsz = nullptr;
    int16_t codePage;
};

// A data handle; frees it on destruction only when owning.
class TDdeData : public TDde {
public:
    explicit TDdeData(const HDDEDATA__* handle = nullptr);
    virtual ~TDdeData();
    TDdeData(const TDdeData&) = delete;
    TDdeData& operator=(const TDdeData&) = delete;

    // Bytes copied into the buffer (size, offset); with a null buffer the data's size.
    unsigned long GetData(void* buffer, unsigned long size, unsigned long offset);
    void FreeDataHandle();

    HDDEDATA GetHandle() const { return hData; }
    int IsOwner() const { return owns; }
    // Leaves the handle to whoever else owns it (the DDE layer, for data passed to a callback).
    void Disown() { owns = 0; }

protected:
    HDDEDATA hData;
    int16_t owns = 0;
};

// The bytes of a data handle, mapped for reading; the handle is not freed.
class TDdeAccessData : public TDdeData {
public:
    explicit TDdeAccessData(const HDDEDATA__* handle);
    ~TDdeAccessData() override;

    const unsigned char* GetPointer() const { return data; }
    unsigned long GetSize() const { return size; }

private:
    unsigned char* data = nullptr;
    uint32_t size = 0;
};

// Builds data to hand to the DDE layer (an answer to a request or advise request), which then owns it.
class TDdeCreateData : public TDdeData {
public:
    TDdeCreateData() = default;

    HDDEDATA Initialize(void* source, unsigned long size, unsigned long offset, const HSZ__* item,
                        unsigned format, int appendOnly);
    HDDEDATA AddData(void* bytes, unsigned long size, unsigned long offset);
    HDDEDATA AddLine(const char* text); // the text and CR LF
    HDDEDATA AddNull();                 // one NUL byte

private:
    uint16_t format = 0;
    int16_t appendOnly = 0;
    uint32_t nextOffset = 0;
};

// A private copy of received data whose handle this object owns (a transaction's result).
// Copies hold at most 65535 bytes: the size is 16 bits wide.
class TDdeXData : public TDdeData {
public:
    static constexpr unsigned long MaxSize = 0xFFFF;

    explicit TDdeXData(const HDDEDATA__* handle);
    ~TDdeXData() override;

    const char* GetData() const { return copy; }
    char* GetData() { return copy; }
    uint16_t GetSize() const { return size; }

protected:
    TDdeXData(const HDDEDATA__* handle, int asText);

    char* copy = nullptr;
    uint16_t size = 0;
};

// The copy made a NUL-terminated text: a terminator is appended when the sender sent none, so no
// byte of the data is lost.
class TDdeXDataString : public TDdeXData {
public:
    explicit TDdeXDataString(const HDDEDATA__* handle) : TDdeXData(handle, 1) {}
    const char* GetText() const { return copy ? copy : ""; }
};

// Common base of servers and clients: a service and a topic of this program's instance.
class TDdeCallback {
public:
    TDdeCallback(const char* service, const char* topic);
    virtual ~TDdeCallback();
    TDdeCallback(const TDdeCallback&) = delete;
    TDdeCallback& operator=(const TDdeCallback&) = delete;

    virtual int IsConversation(const HCONV__* conv) = 0;

    const TDdeString& GetService() const { return service; }
    const TDdeString& GetTopic() const { return topic; }
    uint32_t GetInstId() const { return instId; }

protected:
    TLogWrite* log;
    uint32_t instId;
    TDdeString service;
    TDdeString topic;
};

// The program's DDE instance. It does not own its servers and clients; they add and detach
// themselves.
class TDdeInstance {
public:
    explicit TDdeInstance(const HINSTANCE__* instance);
    ~TDdeInstance();
    TDdeInstance(const TDdeInstance&) = delete;
    TDdeInstance& operator=(const TDdeInstance&) = delete;

    // The current program's instance, or null.
    static TDdeInstance* GetTaskInstance();
    // The DDE layer's own lines (a refused peer, a bad frame) go to this log as errors as well as to
    // standard error; null: standard error only.
    static void SetLayerLog(TLogWrite* log);
    static TLogWrite* GetLayerLog();

    uint32_t GetInstId() const { return instId; }

    void AddServer(TDdeServer* server);
    void DetachServer(TDdeServer* server);
    void AddClient(TDdeClient* client);
    void DetachClient(TDdeClient* client);

    TDdeServer* FindServer(const HSZ__* service, const HSZ__* topic);
    TDdeClient* FindClient(const HSZ__* service, const HSZ__* topic);
    TDdeServer* FindServer(const HCONV__* conv);
    TDdeClient* FindClient(const HCONV__* conv);

private:
    TLogWrite* log;
    uint32_t instId = 0;
    const HINSTANCE__* hInstance;
    PFNCALLBACK procInstance;
    TSmartArray<TDdeServer*> servers{20, 20};
    TSmartArray<TDdeClient*> clients{20, 20};
};

// The instance's callback: routes a transaction to the server or client owning the conversation,
// else (a connect) to the first server, then client, of that service and topic; 0 when none.
HDDEDATA TheDdeCallback(unsigned type, unsigned format, HCONV conv, HSZ hsz1, HSZ hsz2, HDDEDATA data,
                        unsigned long data1, unsigned long data2);
