// What a program does before its frame takes over: the single-instance lock per application id,
// the readiness flags by which one program learns that another has finished starting, the DDE
// server every program runs under its own name, and the bundle of frame and configuration objects
// handed to the components of a program.
#pragma once
#include "prof/zaz.h"
#include "util/ddeconv.h"
#include "util/log.h"
#include <cstdint>

class TAkaList;
class TFilesProfile;
class TLineProfile;
class TMailerProfile;
class TModemProfile;
class TNodeProfile;
class TNodelistFind;
class TNodelistProfile;
class TOurAbortButton;
class TProfileFullPath;
class TRouteProfile;
class TTossingProfile;
class TZazData;
class TZazFrameWindow;

// Application ids: line programs 1 to 26, the server 31, the tosser 32; 0 has no restriction.
enum : int { AppIdNone = 0, AppIdServer = 31, AppIdTosser = 32, AppIdCount = 40 };

// The single-instance lock of an application id. The lock is a lock on a file in the run
// directory, so it ends with the process that holds it, however that process ends.
class TZazAppMutex {
public:
    explicit TZazAppMutex(int id);
    ~TZazAppMutex();
    TZazAppMutex(const TZazAppMutex&) = delete;
    TZazAppMutex& operator=(const TZazAppMutex&) = delete;
    int IsOwner() const { return owner; }

private:
    int appId;
    bool owner = false;
    int fd = -1;
};

// The readiness flag of an application id. Only an owner sets or clears it; anyone reads it. The
// flag is a lock held by the ready program, so a program that dies is never taken for ready.
class TZazAppReady {
public:
    TZazAppReady(int id, int owner);
    ~TZazAppReady();
    TZazAppReady(const TZazAppReady&) = delete;
    TZazAppReady& operator=(const TZazAppReady&) = delete;
    void SayYes();
    void SayNo();
    int IsReady() const;

private:
    int appId;
    bool owner;
    int fd = -1;
};

// The frame's and the registry's objects a component of a program works with.
class TZazAppData : public TLogOwner {
public:
    explicit TZazAppData(TZazFrameWindow& frame);
    void Initialize();

    TZazData* registry;
    TZazFrameWindow* frame;
    TOurAbortButton* abortButton;
    TProfileFullPath* profilePaths;
    TMailerProfile* mailerProfile;
    TNodelistProfile* nodelistProfile;
    TNodelistFind* nodelistFind;
    TLineProfile* lineProfile;
    TModemProfile* modemProfile;
    TNodeProfile* nodeProfile;
    TFilesProfile* filesProfile;
    TRouteProfile* routeProfile;
    TTossingProfile* tossingProfile;
    TMailPathOptions mailPaths;
    TOutboundSetOptions outboundSet;
    TAkaList* akaList;
};

// The DDE server of a program: service the server name, topic the program name. It answers the
// execute "[Show]" and refuses advise loops, pokes and requests.
class TZazDdeServer : public TLogOwner, public TDdeServer {
public:
    explicit TZazDdeServer(TZazFrameWindow& frame);
    int XAdvStart(unsigned format, const HCONV__* conv, const HSZ__* item) override;
    void XAdvStop(unsigned format, const HCONV__* conv, const HSZ__* item) override;
    HDDEDATA XAdvReq(unsigned format, const HCONV__* conv, const HSZ__* item, unsigned count) override;
    int DispatchExecute(const HCONV__* conv, char* command, char* argument) override;
    int XPoke(unsigned format, const HCONV__* conv, const HSZ__* item, const HDDEDATA__* data) override;
    HDDEDATA XRequest(unsigned format, const HCONV__* conv, const HSZ__* item) override;

protected:
    TZazFrameWindow* frame;
};
