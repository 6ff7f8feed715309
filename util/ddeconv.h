// The bases of the system's DDE servers and clients: each transaction type becomes a virtual
// operation; the server parses runs of bracketed commands, the client sends one command per execute.
#pragma once
#include "util/dde.h"

// A DDE server on one service and topic of this program's instance.
class TDdeServer : public TDdeCallback {
public:
    TDdeServer(const char* service, const char* topic);
    ~TDdeServer() override;

    int IsConversation(const HCONV__* conv) override;
    virtual HDDEDATA DdeCallback(unsigned type, unsigned format, const HCONV__* conv, const HSZ__* hsz1,
                                 const HSZ__* hsz2, const HDDEDATA__* data, unsigned long data1,
                                 unsigned long data2);
    // One command of an execute: DDE_FACK when carried out.
    virtual int DispatchExecute(const HCONV__* conv, char* name, char* argument);
    virtual int XConnect(tagCONVCONTEXT* context, int sameInstance);
    virtual void XConnectConfirm(const HCONV__* conv, int sameInstance);
    virtual void XDisconnect(const HCONV__* conv, int sameInstance);
    virtual int XAdvStart(unsigned format, const HCONV__* conv, const HSZ__* item);
    virtual void XAdvStop(unsigned format, const HCONV__* conv, const HSZ__* item);
    virtual HDDEDATA XAdvReq(unsigned format, const HCONV__* conv, const HSZ__* item, unsigned count);
    virtual int XExecute(const HCONV__* conv, const HDDEDATA__* data);
    virtual int XPoke(unsigned format, const HCONV__* conv, const HSZ__* item, const HDDEDATA__* data);
    virtual HDDEDATA XRequest(unsigned format, const HCONV__* conv, const HSZ__* item);
    virtual void XError(const HCONV__* conv, unsigned error);

    int GetConversationCount() const { return conversations.GetN(); }
    const HCONV__* GetConversation(int i) const { return conversations[i]; }

    // The most bytes of execute data taken, what a copy holds; longer data is refused whole.
    static constexpr unsigned long MaxExecuteSize = TDdeXData::MaxSize - 1;
    // Refused executes and the DDE layer's own lines (a refused peer) are told in the program's log;
    // the DDE classes' own log shows nothing.
    void SetProgramLog(TLogWrite& programLog);

protected:
    // One error line naming the command and why it did not run.
    void RefuseExecute(const char* command, const char* reason);

    TSmartArray<const HCONV__*> conversations{30, 30};
    TLogWrite* refusalLog = nullptr;
};

// A DDE client of one service and topic, one conversation at most.
class TDdeClient : public TDdeCallback {
public:
    static constexpr unsigned long DefaultTimeOut = 5000;
    static constexpr int ExecuteBufferSize = 500;

    TDdeClient(const char* service, const char* topic, unsigned format);
    ~TDdeClient() override;

    int IsConversation(const HCONV__* conv) override;
    virtual HDDEDATA DdeCallback(unsigned type, unsigned format, const HSZ__* hsz1, const HSZ__* hsz2,
                                 const HDDEDATA__* data, unsigned long data1, unsigned long data2);
    virtual void XDisconnect(int sameInstance);
    virtual int XAdvData(unsigned format, const HSZ__* item, const HDDEDATA__* data);
    virtual void XError(unsigned error);

    int Connect(tagCONVCONTEXT* context = nullptr);
    int Disconnect();
    int Reconnect();
    HDDEDATA ClientTransaction(unsigned type, void* data, unsigned long size, const HSZ__* item);
    // Sends "[" command "]"; nonzero when the server acknowledged it.
    int ExecuteInfo(const char* command);
    int PokeTag(const char* tag, const char* item, const char* value);
    int RequestTag(const char* tag, const char* item);

    HCONV GetConversation() const { return conversation; }
    int IsConnected() const { return conversation != nullptr; }
    uint32_t GetResult() const { return result; }
    unsigned long GetTimeOut() const { return timeOut; }
    void SetTimeOut(unsigned long ms) { timeOut = uint32_t(ms); }

protected:
    uint16_t format;
    uint32_t timeOut = DefaultTimeOut;
    uint32_t result = 0;
    HCONV conversation = nullptr;
};
