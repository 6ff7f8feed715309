// A tosser configuration in a scratch folder: this system 2:999/2, links 2:999/1 (packet password
// SECRET, checked) and 2:999/3, a JAM netmail area, BADECHO, DUPES and the echo TEST.ECHO linked to
// both, with packet writers and readers of the tossed results.
#pragma once
#include "app/abort.h"
#include "fido/arealist.h"
#include "fido/jam.h"
#include "fido/msgarea.h"
#include "fido/packet.h"
#include "prof/compress.h"
#include "prof/nodes.h"
#include "prof/zaz.h"
#include "tools/testkit/archivers.h"
#include "tools/testkit/capturelog.h"
#include "tools/testkit/scratch.h"
#include "tosser/tosser.h"
#include "util/strings.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace tosstest {

inline const TAddress Own(2, 999, 2, 0), Uplink(2, 999, 1, 0), Downlink(2, 999, 3, 0), Stranger(2, 999, 7, 0);

class TTossSetup {
public:
    explicit TTossSetup(bool withNetmail = true) : root("kaztoss") {
        for (const char* d : {"ini", "in", "out", "pin", "pout", "ptmp", "msg"})
            mkdir((root / d).c_str(), 0700);
        TProfileFullPath ini((root / "ini").c_str());
        TMailerProfile mailer(ini);
        TSystemOptions sys{};
        szcopy(sys.Name, "Test system", sizeof sys.Name);
        szcopy(sys.Sysop, "Test Sysop", sizeof sys.Sysop);
        szcopy(sys.MainAddress, "2:999/2", sizeof sys.MainAddress);
        mailer.WriteData(sys);
        TMailPathOptions paths{};
        szcopy(paths.Inbound, (root / "in").c_str(), sizeof paths.Inbound);
        szcopy(paths.Outbound, (root / "out").c_str(), sizeof paths.Outbound);
        szcopy(paths.PacketsIn, (root / "pin").c_str(), sizeof paths.PacketsIn);
        szcopy(paths.PacketsOut, (root / "pout").c_str(), sizeof paths.PacketsOut);
        szcopy(paths.PacketsTemp, (root / "ptmp").c_str(), sizeof paths.PacketsTemp);
        mailer.WriteData(paths);
        options.OutXmail = 3;
        options.dupeCheck = 1;
        options.DupeTableSize = 8000;
        options.newBad = 1;
        WriteOptions();
        TCaptureLog quiet;
        TJamProfile areas(quiet, ini);
        AddBase(areas, "JAM", 3, 2);
        AddBase(areas, "NETJAM", 3, 4);
        if (withNetmail) AddArea(areas, "Netmail", "NETJAM", "netmail", "");
        AddArea(areas, "BADECHO", "JAM", "badecho", "");
        AddArea(areas, "DUPES", "JAM", "dupes", "");
        AddArea(areas, "TEST.ECHO", "JAM", "testecho", "2:999/1 2:999/3");
        TNodeProfile nodes(ini);
        AddNode(nodes, "2:999/1", "SECRET", 1);
        AddNode(nodes, "2:999/3", "", 0);
    }

    void WriteOptions() {
        TProfileFullPath ini((root / "ini").c_str());
        TMailerProfile mailer(ini);
        mailer.WriteData(options);
    }

    static void AddBase(TJamProfile& areas, const char* tag, int format, int type) {
        (void)areas;
        TMsgBaseOptions b{};
        szcopy(b.tag, tag, sizeof b.tag);
        szcopy(b.name, tag, sizeof b.name);
        b.Format = (int16_t)format;
        b.Type = (int16_t)type;
        b.import = 1;
        szcopy(b.OriginLine, "Test system", sizeof b.OriginLine);
        szcopy(b.OriginAka, "2:999/2", sizeof b.OriginAka);
        areas.WriteData(b);
    }
    void AddBaseDir(const char* tag, int format, int type, const std::string& dir) {
        TProfileFullPath ini((root / "ini").c_str());
        TCaptureLog quiet;
        TJamProfile areas(quiet, ini);
        TMsgBaseOptions b{};
        szcopy(b.tag, tag, sizeof b.tag);
        szcopy(b.name, tag, sizeof b.name);
        b.Format = (int16_t)format;
        b.Type = (int16_t)type;
        b.import = 1;
        szcopy(b.BaseName, dir.c_str(), sizeof b.BaseName);
        areas.WriteData(b);
    }
    void AddArea(TJamProfile& areas, const char* tag, const char* base, const char* file, const char* links) {
        TMsgBaseOptions b{};
        areas.GetData(b, base);
        if (!b.BaseName[0]) {
            szcopy(b.BaseName, (root / "msg").c_str(), sizeof b.BaseName);
            areas.WriteData(b);
        }
        TMsgAreaOptions a{};
        szcopy(a.tag, tag, sizeof a.tag);
        szcopy(a.name, tag, sizeof a.name);
        szcopy(a.BaseTag, base, sizeof a.BaseTag);
        szcopy(a.FileName, file, sizeof a.FileName);
        szcopy(a.ImpExp, links, sizeof a.ImpExp);
        areas.WriteData(a);
    }
    void AddArea(const char* tag, const char* base, const char* file, const char* links) {
        TProfileFullPath ini((root / "ini").c_str());
        TCaptureLog quiet;
        TJamProfile areas(quiet, ini);
        AddArea(areas, tag, base, file, links);
    }
    static void AddNode(TNodeProfile& nodes, const char* tag, const char* password, int check) {
        TNodeOptions n{};
        szcopy(n.tag, tag, sizeof n.tag);
        szcopy(n.name, tag, sizeof n.name);
        szcopy(n.PacketPassword, password, sizeof n.PacketPassword);
        n.CheckPassword = (int16_t)check;
        nodes.WriteData(n);
    }

    // Bundles for the links go through a Binkley outbound in root/bink, default zone 2.
    void UseBinkleyOutbound() {
        TProfileFullPath ini((root / "ini").c_str());
        TMailerProfile mailer(ini);
        TOutboundSetOptions out{};
        out.ScanBinkley = 1;
        szcopy(out.BinkleyQueue, Path("bink").c_str(), sizeof out.BinkleyQueue);
        out.DefBinkleyZone = 2;
        mailer.WriteData(out);
        mkdir(Path("bink").c_str(), 0700);
    }
    // An archiver, enabled, allowed and checked for in inbound bundles.
    void AddArchiver(const char* tag, const char* move, const char* extract, const char* ident) {
        TProfileFullPath ini((root / "ini").c_str());
        TCompressProfile compress(ini);
        kaztest::WriteArchiver(compress, tag, move, extract, ident);
    }

    // Changes one record of msgarea.ini in place.
    template <class TOptions> void Edit(const char* tag, const std::function<void(TOptions&)>& change) {
        TProfileFullPath ini((root / "ini").c_str());
        TCaptureLog quiet;
        TJamProfile areas(quiet, ini);
        TOptions o{};
        areas.GetData(o, tag);
        change(o);
        areas.WriteData(o);
    }

    // New areas are configured for what the uplink sends, from the template area NEW.TEMPLATE.
    void ConfigureNewAreas() {
        options.newBad = 0;
        options.newConfigure = 1;
        WriteOptions();
        AddArea("NEW.TEMPLATE", "JAM", "", "");
        Edit<TMsgAreaOptions>("NEW.TEMPLATE", [](TMsgAreaOptions& a) { a.IsAreaTemplate = 1; });
        EditNode("2:999/1", [](TNodeOptions& n) {
            n.newAreas = 1;
            szcopy(n.newTemplate, "NEW.TEMPLATE", sizeof n.newTemplate);
        });
    }
    // The echo FMT.ECHO (folder fmtecho) and the netmail area (netother) in bases of the format.
    void UseFormatAreas(int format) {
        AddBaseDir("OTHER", format, 2, Path("msg"));
        AddBaseDir("NETOTHER", format, 4, Path("msg"));
        AddArea("FMT.ECHO", "OTHER", "fmtecho", "2:999/1 2:999/3");
        AddArea("Netmail", "NETOTHER", "netother", "");
    }

    // Changes one node record of nodes.ini.
    void EditNode(const char* tag, const std::function<void(TNodeOptions&)>& change) {
        TProfileFullPath ini((root / "ini").c_str());
        TNodeProfile nodes(ini);
        TNodeOptions n{};
        nodes.GetData(n, tag);
        change(n);
        nodes.WriteData(n);
    }

    // Gives an area a second base, stored in file.
    void SetSecondBase(const char* tag, const char* base, const char* file) {
        Edit<TMsgAreaOptions>(tag, [&](TMsgAreaOptions& a) {
            szcopy(a.Base2, base, sizeof a.Base2);
            szcopy(a.FileName2, file, sizeof a.FileName2);
        });
    }

    // The subjects of an area's messages in order (empty when it has none).
    std::vector<std::string> Subjects(const char* tag);
    std::unique_ptr<TFidoMsg> Message(const char* tag, int index, TLogWrite& log);

    std::string Path(const char* name) const { return root / name; }

    kaztest::TScratchDir root;
    TMarrokOptions options{};
};

// The area list of a setup, opened from its profiles as the tosser opens it.
class TOpenAreas {
public:
    TOpenAreas(TTossSetup& setup, TLogWrite& log)
        : ini(setup.Path("ini").c_str()), mailer(ini), areas(log, ini), nodes(ini),
          list(log, mailer, areas, nodes) {
        list.ReadAreaTags();
    }
    TProfileFullPath ini;
    TMailerProfile mailer;
    TJamProfile areas;
    TNodeProfile nodes;
    TMsgAreaList list;
};

inline std::vector<std::string> TTossSetup::Subjects(const char* tag) {
    std::vector<std::string> out;
    TCaptureLog quiet;
    TOpenAreas open(*this, quiet);
    TMsgArea area(open.list, tag);
    if (!area.Open()) return out;
    area.ScanMsgNumbers();
    TFidoMsg msg(quiet);
    for (int i = 0; i < area.GetNumMessages(); i++)
        if (area.ReadMessage(msg, i)) out.emplace_back(msg.Header.subject);
    area.Close();
    return out;
}

inline std::unique_ptr<TFidoMsg> TTossSetup::Message(const char* tag, int index, TLogWrite& log) {
    TOpenAreas open(*this, log);
    TMsgArea area(open.list, tag);
    auto msg = std::make_unique<TFidoMsg>(log);
    if (!area.Open()) return nullptr;
    area.ScanMsgNumbers();
    if (!area.ReadMessage(*msg, index)) return nullptr;
    return msg;
}

// The names in a folder but the dot entries, sorted.
inline std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.') out.emplace_back(e->d_name);
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A captured log as one text, a line a line, for failure messages.
inline std::string Joined(const TCaptureLog& log) {
    std::string s;
    for (const std::string& l : log.lines)
        s += l + "\n";
    return s;
}

// Our writer: a packet in dir with the messages the caller adds.
class TPacketMaker {
public:
    class TPwd : public TFidoPacketNodes {
    public:
        explicit TPwd(const char* p) : pwd(p) {}
        int GetPacketOptions(const TAddress&, char* password, unsigned size) override {
            snprintf(password, size, "%s", pwd.c_str());
            return 0;
        }
        std::string pwd;
    };
    TPacketMaker(const std::string& dir, const TAddress& from = Uplink, const TAddress& to = Own,
                 const char* password = "SECRET")
        : nodes(password), set(log, &nodes), msg(log), from(from), to(to) {
        set.SetPktDirectory(dir.c_str(), dir.c_str());
        pkt = set.CreatePacket(from, to);
    }
    void Echo(const char* area, const char* subject, const char* body = "Some text\r") {
        msg.CreateMessage(from, TAddress(to.Zone, to.Net, 0, 0), "Alice Sender", "All", subject, 0);
        msg.Echomail = 1;
        TFidoSubFields::SetLine(msg.SubFields.AreaLine, area);
        msg.SubFields.SetTear(nullptr);
        msg.SubFields.SetOrigin("Uplink", from);
        msg.Text.PutBlock(body, (unsigned)strlen(body));
        msg.SetSeenPathKludges(from, to);
        pkt->WriteMessage(msg);
    }
    void Net(const char* subject, uint32_t attr = 0, const TAddress& dest = Own) {
        msg.CreateMessage(from, dest, "Alice Sender", "Test Sysop", subject, TFidoAttr(attr));
        msg.Text.PutBlock("Netmail text\r", 13);
        pkt->WriteMessage(msg);
    }
    std::string Close() {
        pkt->ClosePacket();
        std::string name = pkt->GetName();
        delete pkt;
        pkt = nullptr;
        return name;
    }

    TCaptureLog log;
    TPwd nodes;
    TFidoPacketsWrite set;
    TFidoPacketWrite* pkt = nullptr;
    TFidoMsg msg;
    TAddress from, to;
};

// A tosser on the setup, started as the program would, with its own log.
class TTossRun {
public:
    explicit TTossRun(TTossSetup& setup) : button(log), tosser(log, button, setup.root.Path().c_str()) {
        TAbortButton::SetStartupComplete();
    }
    bool Toss() {
        tosser.SetJobs("Toss");
        return tosser.RunJobs();
    }
    TCaptureLog log;
    TAbortButton button;
    TFidoTosser tosser;
};

} // namespace tosstest
