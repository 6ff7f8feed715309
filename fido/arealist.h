// The message areas of msgarea.ini in memory: one area's record with its two message bases and the
// paths derived from them (TMsgAreaData), and the program's list of all areas (TMsgAreaList) with
// its one-record cache and the areas it creates for linked nodes.
#pragma once
#include "prof/msgarea.h"
#include "util/addrlist.h"
#include "util/file.h"
#include "util/log.h"
#include "util/tasklock.h"

#include <memory>

class TMailerProfile;
class TNodeProfile;
class TStringList;

class TMsgAreaData {
public:
    static constexpr unsigned PathSize = kPathFieldSize;

    TMsgAreaData();
    TMsgAreaData(const TMsgAreaData& other);
    TMsgAreaData& operator=(const TMsgAreaData& other);
    ~TMsgAreaData();

    void Clear();
    // Recomputes Path, Path2 and Nodes from the records; 0 when a path does not fit its field
    // (the path is then empty, never cut).
    int SetFields();

    TMsgAreaOptions Area;
    TMsgBaseOptions Base;
    TMsgBaseOptions Base2;
    char Path[PathSize];
    char Path2[PathSize];
    TAddressList Nodes;
};

class TImpMsgAreaList;

class TMsgAreaList : public TLogOwner, public TZazNoSync {
public:
    TMsgAreaList(TLogWrite& log, TMailerProfile& mailer, TJamProfile& areas, TNodeProfile& nodes);
    ~TMsgAreaList();
    TMsgAreaList(const TMsgAreaList&) = delete;
    TMsgAreaList& operator=(const TMsgAreaList&) = delete;

    static int IsFormatSupported(const TMsgBaseOptions& base);

    void ReadAreaTags();
    void ClearArea();
    int LoadArea(TMsgAreaData& record, const char* tag);
    int StoreArea(TMsgAreaData& record);
    // Whether a tag from mail can name a new area: it fits the record and can be a key and part of
    // a section name of msgarea.ini.
    static bool IsConfigurableTag(const char* tag);
    int ConfigureArea(TMsgAreaData& record, const char* tag, const TAddress& node);

    TJamProfile& GetJamProfile() const { return areaProfile; }
    TMailerProfile& GetMailerProfile() const { return mailerProfile; }
    TStringList& GetTags() const { return *tags; }
    // A file name (at most 8 characters) derived from the tag that no area uses yet; it counts as
    // used from now on. Empty when every candidate is taken.
    void MakeUniqueFileName(const char* tag, char* out, unsigned size);

private:
    TMailerProfile& mailerProfile;
    TJamProfile& areaProfile;
    TNodeProfile& nodeProfile;
    std::unique_ptr<TStringList> tags;
    std::unique_ptr<TMsgAreaData> cached;
    std::unique_ptr<TImpMsgAreaList> imp;
};
