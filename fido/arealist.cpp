// Message area records and the area list over msgarea.ini.
#include "fido/arealist.h"

#include "prof/nodes.h"
#include "prof/powerbbs.h"
#include "prof/zaz.h"
#include "util/datetime.h"
#include "util/langtrans.h"
#include "util/path.h"
#include "util/strings.h"
#include "util/stringtable.h"

#include <cctype>
#include <cstdio>
#include <cstring>

// ---- one area

TMsgAreaData::TMsgAreaData() : Nodes(50, 50) {
    Clear();
}

TMsgAreaData::TMsgAreaData(const TMsgAreaData& other) : Nodes(50, 50) {
    *this = other;
}

TMsgAreaData& TMsgAreaData::operator=(const TMsgAreaData& other) {
    if (this == &other) return *this;
    Area = other.Area;
    Base = other.Base;
    Base2 = other.Base2;
    memcpy(Path, other.Path, sizeof Path);
    memcpy(Path2, other.Path2, sizeof Path2);
    Nodes = other.Nodes;
    return *this;
}

TMsgAreaData::~TMsgAreaData() = default;

void TMsgAreaData::Clear() {
    memset(&Area, 0, sizeof Area);
    memset(&Base, 0, sizeof Base);
    memset(&Base2, 0, sizeof Base2);
    memset(Path, 0, sizeof Path);
    memset(Path2, 0, sizeof Path2);
    Nodes.Flush();
}

int TMsgAreaData::SetFields() {
    int ok = 1;
    TPath p;
    Path[0] = Path2[0] = 0;
    if (p.SetPath(Base.BaseName, Area.FileName, 1))
        szcopy(Path, p.GetPath(), sizeof Path);
    else
        ok = 0;
    if (Area.Base2[0] && Area.FileName2[0]) {
        if (p.SetPath(Base2.BaseName, Area.FileName2, 1))
            szcopy(Path2, p.GetPath(), sizeof Path2);
        else
            ok = 0;
    }
    Nodes.Flush();
    TAddressX parser(0, 0, 0, 0);
    Nodes.ParseList(parser, Area.ImpExp);
    return ok;
}

// ---- the list

class TImpMsgAreaList {
public:
    explicit TImpMsgAreaList(TMsgAreaList& list) : List(list), FileNames(5000, 5000) {}
    TMsgAreaList& List;
    TStringList FileNames;
};

TMsgAreaList::TMsgAreaList(TLogWrite& log, TMailerProfile& mailer, TJamProfile& areas, TNodeProfile& nodes)
    : TLogOwner(log), mailerProfile(mailer), areaProfile(areas), nodeProfile(nodes),
      tags(new TStringList(5000, 5000)), cached(new TMsgAreaData), imp(new TImpMsgAreaList(*this)) {}

TMsgAreaList::~TMsgAreaList() = default;

int TMsgAreaList::IsFormatSupported(const TMsgBaseOptions& base) {
    return base.GetFormat() != TMsgBaseOptions::TFormat::None;
}

void TMsgAreaList::ReadAreaTags() {
    {
        TLockProfile lock(areaProfile);
        tags->Flush();
        areaProfile.GetTagList(TJamProfile::MsgArea(), *tags);
    }
    imp->FileNames.Flush();
    {
        TLockProfile lock(areaProfile);
        for (unsigned i = 0;; i++) {
            const char* tag = tags->GetString(i);
            if (!tag) break;
            char section[TProfileTag::SectionSize];
            snprintf(section, sizeof section, "%s%s", TJamProfile::MsgArea(), tag);
            for (const char* key : {TJamProfile::FileName(), TJamProfile::FileName2()}) {
                char name[9];
                areaProfile.GetString(section, key, name, sizeof name);
                if (name[0]) imp->FileNames.Add(name);
            }
        }
    }
    imp->FileNames.Sort();
    ClearArea();
}

void TMsgAreaList::ClearArea() {
    cached->Area.tag[0] = 0;
}

int TMsgAreaList::LoadArea(TMsgAreaData& record, const char* tag) {
    if (!tag) return 0;
    if (cached->Area.tag[0] && strcasecmp(cached->Area.tag, tag) == 0) {
        record = *cached;
        return 1;
    }
    if (!tags->Find(tag, 0)) return 0;
    {
        TLockProfile lock(areaProfile);
        record.Clear();
        areaProfile.GetData(record.Area, tag);
        areaProfile.GetData(record.Base, record.Area.BaseTag);
        areaProfile.GetData(record.Base2, record.Area.Base2);
    }
    if (!record.SetFields()) {
        log.Printf(*log.basicLevels[0], TLangTrans("Message area path longer than %d characters: %s"),
                   (int)TMsgAreaData::PathSize - 1, tag);
        return 0;
    }
    if (!IsFormatSupported(record.Base)) {
        log.Printf(*log.basicLevels[0], TLangTrans("Message base format not supported (%s, %d)"), tag,
                   (int)record.Base.Format);
        return 0;
    }
    *cached = record;
    return 1;
}

int TMsgAreaList::StoreArea(TMsgAreaData& record) {
    record.Nodes.SortList(0);
    TAddressX zero(0, 0, 0, 0);
    record.Nodes.GetShortList(record.Area.ImpExp, sizeof record.Area.ImpExp, zero);
    areaProfile.WriteData(record.Area);
    return 1;
}

void TMsgAreaList::MakeUniqueFileName(const char* tag, char* out, unsigned size) {
    char base[9];
    unsigned n = 0;
    for (const char* p = tag; p && *p && n < 8; p++)
        if (isalnum((unsigned char)*p)) base[n++] = (char)tolower((unsigned char)*p);
    if (n == 0) base[n++] = 'x';
    base[n] = 0;
    TStringList& used = imp->FileNames;
    for (unsigned len = n; len > 0; len--) {
        char candidate[16];
        for (unsigned j = 0; j < 10000; j++) {
            if (j == 0)
                snprintf(candidate, sizeof candidate, "%.*s", (int)len, base);
            else
                snprintf(candidate, sizeof candidate, "%.*s%u", (int)len, base, j);
            if (strlen(candidate) > 8) break;
            if (used.Find(candidate, 0)) continue;
            used.Add(candidate);
            used.Sort();
            szcopy(out, candidate, size);
            return;
        }
    }
    // Every name of every length is in use: no name rather than one that clashes.
    szcopy(out, "", size);
}

bool TMsgAreaList::IsConfigurableTag(const char* tag) {
    const size_t n = tag ? strlen(tag) : 0;
    if (n == 0 || n >= sizeof TMsgAreaOptions::tag || tag[0] == ';') return false;
    // The tag is a key of the area index and part of its record's section name: blanks, controls
    // and the brackets and '=' of the file's own syntax would leave an index key without a record.
    for (const char* p = tag; *p; p++) {
        const unsigned char c = (unsigned char)*p;
        if (c <= ' ' || c == 0x7f || c == '[' || c == ']' || c == '=') return false;
    }
    return true;
}

int TMsgAreaList::ConfigureArea(TMsgAreaData& record, const char* tag, const TAddress& node) {
    if (!IsConfigurableTag(tag)) {
        log.Printf(*log.basicLevels[0],
                   TLangTrans("Unable to configure new message area: %s (not a valid area tag)"),
                   tag ? tag : "");
        return 0;
    }
    TAddressString addr{TAddressX(node)};
    TNodeOptions options;
    nodeProfile.GetData(options, addr.GetString());
    if (!options.newAreas) {
        log.Printf(*log.basicLevels[0], TLangTrans("Node %s is not allowed to create new areas"),
                   addr.GetString());
        return 0;
    }
    {
        TLockProfile lock(areaProfile);
        if (!LoadArea(record, options.newTemplate)) return 0;
        szcopy(record.Area.tag, tag, sizeof record.Area.tag);
        TZazTime now;
        now.SetCurrentTime();
        char date[20];
        now.GetTimeString(date, 1);
        snprintf(record.Area.name, sizeof record.Area.name, TLangTrans("Auto on %s"), date);
        record.Area.IsAreaTemplate = 0;
        struct {
            const TMsgBaseOptions& base;
            char* name;
        } bases[] = {{record.Base, record.Area.FileName}, {record.Base2, record.Area.FileName2}};
        for (auto& b : bases)
            if (b.base.FormatHasPath()) {
                MakeUniqueFileName(tag, b.name, sizeof record.Area.FileName);
                if (!b.name[0]) {
                    log.Printf(*log.basicLevels[0], TLangTrans("Unable to configure new message area: %s"),
                               tag);
                    return 0;
                }
            }
        record.Nodes.Add(TAddressX(node));
        StoreArea(record);
        if (!tags->Find(tag, 0)) tags->Add(tag);
    }
    // The profile now holds the new record: read it as any other area.
    ClearArea();
    if (!LoadArea(record, tag)) {
        log.Printf(*log.basicLevels[0], TLangTrans("Unable to configure new message area: %s"), tag);
        return 0;
    }
    const bool main = record.Base.GetFormat() == TMsgBaseOptions::TFormat::PowerBbs,
               second = record.Base2.GetFormat() == TMsgBaseOptions::TFormat::PowerBbs;
    if (main || second) {
        TPowerBBSForums forums(log, mailerProfile);
        TPowerBBSForum0 packed;
        if (forums.ReadForumTemplate(packed)) {
            TPowerBBSForum forum;
            forum.SetPacked(packed);
            szcopy(forum.Name, record.Area.tag, sizeof forum.Name);
            szcopy(forum.Description, record.Area.tag, sizeof forum.Description);
            szcopy(forum.MsgBase, main ? record.Path : record.Path2, sizeof forum.MsgBase);
            forum.GetPacked(packed);
            int number = 0;
            if (forums.WriteForum(packed, number))
                log.Printf(*log.normalLevel, TLangTrans("PowerBBS forum configured: n=%d"), number);
        }
    }
    return 1;
}
