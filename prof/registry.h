// The registry of profiles: one object of every profile class, built on first use on the path of
// kazorin.ini's section for this server name, and shared by everything in the program. Each
// program builds its own registry from the same files.
#pragma once
#include "prof/aka.h"
#include "prof/compress.h"
#include "prof/debug.h"
#include "prof/extevent.h"
#include "prof/files.h"
#include "prof/line.h"
#include "prof/modem.h"
#include "prof/msgarea.h"
#include "prof/namemap.h"
#include "prof/nodelist.h"
#include "prof/nodes.h"
#include "prof/route.h"
#include "prof/statefiles.h"
#include "prof/tcpip.h"
#include "prof/user.h"
#include "prof/zaz.h"
#include "util/ini.h"
#include "util/log.h"

// The inner part: the path and the profiles the outer part refers to.
class TZazDataImp {
public:
    TZazDataImp();

    TLogWrite& noLog;
    TProfilePath path;
    TFilesProfile files;
    TFileEchoProfile fileEcho;
    TMailerProfile mailer;
    TIpProfile ip;
    TAkaList akaList;
    TMapAddressNames mapAddressNames;
};

// Creates the inner part before, and deletes it after, every other member of the registry.
class TZazData1 {
public:
    TZazData1();
    ~TZazData1();
    TZazData1(const TZazData1&) = delete;
    TZazData1& operator=(const TZazData1&) = delete;

    TZazDataImp* imp;
};

class TZazData {
public:
    // The registry, built first when there is none.
    static TZazData* GetZazData();
    static void InitInternals();
    // Deletes the registry (each profile saves what it still holds); nothing when there is none.
    static void DeleteZazData();

    TZazData1 data1;
    TZazDataImp& imp;
    TLogWrite& noLog;
    TProfilePath& path;
    TExternalEventProfile extEvent;
    TVovirProfile vovir;
    TDebugProfile debug;
    TCompressProfile compress;
    TJamProfile jam;
    TRouteProfile route;
    TNodeProfile node;
    TNodelistProfile nodelist;
    TFilesProfile& files;
    TFileEchoProfile& fileEcho;
    TMailerProfile& mailer;
    TIpProfile& ip;
    TUserProfile user;
    TDoorProfile door;
    TTossingProfile tossing;
    TRequestProfile request;
    TModemProfile modem;
    TLineProfile line;
    TAkaList& akaList;
    TMapAddressNames& mapAddressNames;

private:
    TZazData();
    ~TZazData() = default;
    TZazData(const TZazData&) = delete;
    TZazData& operator=(const TZazData&) = delete;
};
