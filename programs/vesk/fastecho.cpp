// fastecho.cfg import: nodes first, whose bitmaps then give each area its links.
#include "programs/vesk/fastecho.h"

#include "app/abort.h"
#include "app/frame.h"
#include "prof/msgarea.h"
#include "prof/nodes.h"
#include "util/langtrans.h"
#include "util/strings.h"

#include <cstdio>
#include <cstring>

// ---- the job

TImportFastAreas::TImportFastAreas(TZazFrameWindow& f) : TImportAreas(f), reader(configFile) {}

TImportFastAreas::~TImportFastAreas() {
    configFile.Close();
}

void TImportFastAreas::ReadError() {
    log.Printf(*log.basicLevels[1], TLangTrans("Error reading file: %s"), configFile.GetName());
}

int TImportFastAreas::Initialize() {
    if (!TImportAreas::Initialize()) return 0;
    if (!SelectFile("FastEcho", "fastecho.cfg", configFile,
                    TLangTrans("Import - FastEcho configuration file"), 1))
        return 0;
    if (!configFile.Open(TZazFile::ReadOnly, TZazFile::DenyWrite, TZazFile::OpenExisting)) {
        log.Printf(*log.basicLevels[1], TLangTrans("Error opening configuration file: %s"),
                   configFile.GetName());
        return 0;
    }
    log.Printf(*log.normalLevel, TLangTrans("Reading FastEcho configuration file: %s"), configFile.GetName());
    TFastEchoFile::TResult r = reader.ReadHeader();
    if (r == TFastEchoFile::Ok) r = reader.ReadExtensions();
    if (r != TFastEchoFile::Ok) {
        ReadError();
        if (r == TFastEchoFile::OutOfLimits)
            log.Printf(*log.basicLevels[1], "Counts or sizes outside the file's limits: %s",
                       configFile.GetName());
        return 0;
    }
    return 1;
}

void TImportFastAreas::Uninitialize() {
    TImportAreas::Uninitialize();
    nodes.clear();
    nodes.shrink_to_fit();
}

int TImportFastAreas::Import() {
    return ReadFastNodes() && ReadFastAreas();
}

int TImportFastAreas::ReadFastNodes() {
    if (abortButton.IsAbortedPump()) return 0;
    nodes.clear();
    for (unsigned i = 0; i < reader.GetNodeCount(); i++) {
        if (abortButton.IsAbortedPump()) return 0;
        TFastEchoNode fe;
        if (reader.ReadNode(i, fe) != TFastEchoFile::Ok) {
            ReadError();
            return 0;
        }
        TAddressX a(fe.Address);
        TAddressString text(a);
        TNodeOptions o;
        nodeProfile.GetData(o, text.GetString());
        if (!o.Sysop[0]) szcopy(o.Sysop, fe.Sysop.c_str(), sizeof o.Sysop);
        if (!o.name[0] && o.Sysop[0]) snprintf(o.name, sizeof o.name, "- %s -", o.Sysop);
        szcopy(o.AreaFixPassword, fe.AreaFixPassword.c_str(), sizeof o.AreaFixPassword);
        szcopy(o.PacketPassword, fe.PacketPassword.c_str(), sizeof o.PacketPassword);
        o.CheckPassword = o.PacketPassword[0] ? 1 : 0;
        TZazGroups g(fe.GroupText().c_str());
        szcopy(o.writeG, g.GetGroups(), sizeof o.writeG);
        o.sendStats = (fe.Flags22 & 0x01) ? 0 : 1;
        o.onHoliday = (fe.Flags20 & 0x01) ? 1 : 0;
        o.okFrom = (fe.Flags23 & 0x08) ? 1 : 0;
        o.okRescan = (fe.Flags20 & 0x80) ? 0 : 1;
        nodeProfile.WriteData(o);
        nodes.push_back(std::move(fe));
    }
    return 1;
}

int TImportFastAreas::ReadFastAreas() {
    if (abortButton.IsAbortedPump()) return 0;
    for (unsigned i = 0; i < reader.GetAreaCount(); i++) {
        if (abortButton.IsAbortedPump()) return 0;
        TFastEchoArea fe;
        if (reader.ReadArea(i, fe) != TFastEchoFile::Ok) {
            ReadError();
            return 0;
        }
        const unsigned number = i + 1;
        if (!fe.GetFormat() || !fe.GetType()) continue;
        if (!reader.AreaInLimits(fe)) {
            log.Printf(*log.basicLevels[1], "Area %u: %s: index outside the configuration's tables, skipped",
                       number, fe.Name.c_str());
            continue;
        }
        PrepareArea(fe.GetTag().c_str());
        newBase.Format = fe.GetFormat();
        newBase.Type = fe.GetType();
        if (!SetAreaLocation(fe.Path.c_str())) continue;
        TAddressX aka(reader.GetAkas()[fe.AkaIndex]);
        TAddressString akaText(aka);
        szcopy(newBase.OriginAka, akaText.GetString(), sizeof newBase.OriginAka);
        szcopy(newBase.OriginLine, reader.GetOrigins()[fe.OriginIndex].c_str(), sizeof newBase.OriginLine);
        szcopy(area.Area.name, fe.Description.c_str(), sizeof area.Area.name);
        area.Area.IsAreaTemplate = 0;
        const std::string group = fe.GetGroupText();
        szcopy(area.Area.Group, group.c_str(), sizeof area.Area.Group);
        area.Area.ReadGroup[0] = 0;
        // A blank stands for no group: there is nothing to name.
        if (group != " " && !groups.HasGroup(group[0])) groups.AddGroups(group.c_str());
        for (const TFastEchoNode& n : nodes)
            if (n.IsLinked(fe.Number)) area.Nodes.Add(TAddressX(n.Address));
        log.Printf(*log.normalLevel, "Area %u: %s, %s", number, fe.Name.c_str(), fe.Description.c_str());
        StoreImportedArea();
    }
    return 1;
}
