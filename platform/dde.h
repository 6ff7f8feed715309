// Our DDE layer: the DDEML calls the system makes, carried over Unix-domain stream sockets. Each
// registered (service, topic) listens at <run>/dde/<service>/<topic> (names in lower case); a
// conversation is one connection exchanging length-prefixed frames. Single-threaded: everything runs
// on the thread that calls it, from the process's event loop or from inside a waiting transaction.
#pragma once
#include <cstdint>

struct HSZ__;
struct HCONV__;
struct HDDEDATA__;
using HSZ = HSZ__*;
using HCONV = HCONV__*;
using HDDEDATA = HDDEDATA__*;

struct tagCONVCONTEXT {
    unsigned cb = sizeof(tagCONVCONTEXT);
    unsigned wFlags = 0;
    unsigned wCountryID = 0;
    int iCodePage = 1004;
    unsigned long dwLangID = 0;
    unsigned long dwSecurity = 0;
};
using CONVCONTEXT = tagCONVCONTEXT;

// The callback of an instance: type, format, conversation, two strings, data and two data words.
using PFNCALLBACK = HDDEDATA (*)(unsigned, unsigned, HCONV, HSZ, HSZ, HDDEDATA, unsigned long, unsigned long);

// Transaction types (class bits in the high byte, as the callers' switch statements expect).
constexpr unsigned XTYPF_NODATA = 0x0004;
constexpr unsigned XTYPF_ACKREQ = 0x0008;
constexpr unsigned XTYP_ERROR = 0x8002;
constexpr unsigned XTYP_ADVDATA = 0x4010;
constexpr unsigned XTYP_ADVREQ = 0x2022;
constexpr unsigned XTYP_ADVSTART = 0x1030;
constexpr unsigned XTYP_ADVSTOP = 0x8040;
constexpr unsigned XTYP_EXECUTE = 0x4050;
constexpr unsigned XTYP_CONNECT = 0x1062;
constexpr unsigned XTYP_CONNECT_CONFIRM = 0x8072;
constexpr unsigned XTYP_POKE = 0x4090;
constexpr unsigned XTYP_REQUEST = 0x20B0;
constexpr unsigned XTYP_DISCONNECT = 0x80C2;

// Acknowledgement flags in a transaction's result word.
constexpr unsigned DDE_FACK = 0x8000;
constexpr unsigned DDE_FBUSY = 0x4000;
constexpr unsigned DDE_FNOTPROCESSED = 0x0000;

constexpr unsigned CF_TEXT = 1;
constexpr int CP_WINANSI = 1004;
constexpr unsigned DNS_REGISTER = 0x0001;
constexpr unsigned DNS_UNREGISTER = 0x0002;
constexpr unsigned HDATA_APPENDONLY = 0x0001;
constexpr unsigned long TIMEOUT_ASYNC = 0xFFFFFFFFul;

constexpr unsigned DMLERR_NO_ERROR = 0;
constexpr unsigned DMLERR_ADVACKTIMEOUT = 0x4000;
constexpr unsigned DMLERR_BUSY = 0x4001;
constexpr unsigned DMLERR_DATAACKTIMEOUT = 0x4002;
constexpr unsigned DMLERR_DLL_NOT_INITIALIZED = 0x4003;
constexpr unsigned DMLERR_DLL_USAGE = 0x4004;
constexpr unsigned DMLERR_EXECACKTIMEOUT = 0x4005;
constexpr unsigned DMLERR_INVALIDPARAMETER = 0x4006;
constexpr unsigned DMLERR_NOTPROCESSED = 0x4009;
constexpr unsigned DMLERR_NO_CONV_ESTABLISHED = 0x400a;
constexpr unsigned DMLERR_POKEACKTIMEOUT = 0x400b;
constexpr unsigned DMLERR_REENTRANCY = 0x400d;
constexpr unsigned DMLERR_SERVER_DIED = 0x400e;
constexpr unsigned DMLERR_SYS_ERROR = 0x400f;
constexpr unsigned DMLERR_UNADVACKTIMEOUT = 0x4010;

// Instances. The command flags are accepted and ignored: every instance gets every transaction type.
unsigned DdeInitialize(uint32_t* pidInst, PFNCALLBACK callback, unsigned long afCmd, unsigned long ulRes);
bool DdeUninitialize(uint32_t idInst);
unsigned DdeGetLastError(uint32_t idInst);

// String handles: one handle per text (case ignored), counted; the first spelling is kept.
HSZ DdeCreateStringHandle(uint32_t idInst, const char* psz, int iCodePage);
bool DdeFreeStringHandle(uint32_t idInst, const HSZ__* hsz);
bool DdeKeepStringHandle(uint32_t idInst, const HSZ__* hsz);
unsigned long DdeQueryString(uint32_t idInst, const HSZ__* hsz, char* psz, unsigned long cchMax,
                             int iCodePage);
int DdeCmpStringHandles(const HSZ__* hsz1, const HSZ__* hsz2);

// Registers or removes the listening socket of (service, topic). Our sockets are per topic, so the
// second handle names the topic, where the Windows call has a reserved 0.
HDDEDATA DdeNameService(uint32_t idInst, const HSZ__* hszService, const HSZ__* hszTopic, unsigned afCmd);

// Conversations.
HCONV DdeConnect(uint32_t idInst, const HSZ__* hszService, const HSZ__* hszTopic, const tagCONVCONTEXT* pCC);
bool DdeDisconnect(const HCONV__* hConv);
HCONV DdeReconnect(const HCONV__* hConv);

// A synchronous transaction: execute, poke, request, advise start or stop. Returns the request's data
// (the caller frees it) or 1 for an acknowledged transaction; 0 on refusal, time-out or disconnect.
// *pdwResult receives the partner's acknowledgement flags.
HDDEDATA DdeClientTransaction(const void* pData, unsigned long cbData, const HCONV__* hConv,
                              const HSZ__* hszItem, unsigned wFmt, unsigned wType, unsigned long dwTimeout,
                              unsigned long* pdwResult);

// Sends advise data to every advise loop on the topic and item (0 for all) of this instance's
// servers, asking each data through XTYP_ADVREQ.
bool DdePostAdvise(uint32_t idInst, const HSZ__* hszTopic, const HSZ__* hszItem);

// Data handles. Data returned by a callback passes to the layer, which frees it once sent.
HDDEDATA DdeCreateDataHandle(uint32_t idInst, const void* pSrc, unsigned long cb, unsigned long cbOff,
                             const HSZ__* hszItem, unsigned wFmt, unsigned afCmd);
HDDEDATA DdeAddData(const HDDEDATA__* hData, const void* pSrc, unsigned long cb, unsigned long cbOff);
unsigned long DdeGetData(const HDDEDATA__* hData, void* pDst, unsigned long cbMax, unsigned long cbOff);
unsigned char* DdeAccessData(const HDDEDATA__* hData, unsigned long* pcbDataSize);
bool DdeUnaccessData(const HDDEDATA__* hData);
bool DdeFreeDataHandle(const HDDEDATA__* hData);

namespace kazplat {

// Largest frame body accepted or sent; a peer announcing more is disconnected.
constexpr uint32_t kDdeMaxFrame = 256 * 1024;
// Longest text of a string handle or item name; a longer one is refused.
constexpr uint32_t kDdeMaxName = 499;
// Largest data a handle or a transaction holds: with its header and item it always fits a frame.
constexpr uint32_t kDdeMaxData = kDdeMaxFrame - 1024;

// One fd that is readable whenever DDE work is waiting (an epoll set of every DDE socket). The event
// loop watches it and calls DdeDispatch(0); a program without a loop can call DdeDispatch itself.
int DdeEventFd();
// Serves whatever is ready, waiting at most timeoutMs (0: no wait). Returns whether anything was done.
bool DdeDispatch(int timeoutMs);

// Where DDE log lines go (bad frames, refused peers); the default writes them to standard error.
using DdeLogSink = void (*)(const char* line);
void SetDdeLogSink(DdeLogSink sink);

// The socket path of a (service, topic) in this run directory; empty when a name cannot be a path.
// Exposed for tools and tests.
bool DdeSocketPath(const char* service, const char* topic, char* out, unsigned long size);

// The number of references held on a string handle (0 when it is unknown); for tests.
unsigned DdeStringHandleRefs(const HSZ__* hsz);
// The number of live data handles of the process; for tests of ownership.
unsigned DdeLiveDataHandles();

} // namespace kazplat
