// One whole installation for the end-to-end tests, written the way a sysop sets one up: kazorin.ini
// in its own Windows directory ($KAZORIN_HOME) naming the root and mapping COM1 to a device, the
// root's ini/zaz.ini with the system's address, folders and Binkley outbound, one line A on COM1 with
// a Hayes modem and a behaviour that calls and answers, and the nodes it knows with their session
// passwords and phone numbers.
#pragma once
#include "fido/arealist.h"
#include "fido/message.h"
#include "fido/msgarea.h"
#include "prof/compress.h"
#include "prof/files.h"
#include "prof/line.h"
#include "prof/modem.h"
#include "prof/msgarea.h"
#include "prof/nodelist.h"
#include "prof/nodes.h"
#include "prof/route.h"
#include "prof/statefiles.h"
#include "prof/zaz.h"
#include "tools/testkit/archivers.h"
#include "tools/testkit/capturelog.h"
#include "tools/testkit/files.h"
#include "util/strings.h"
#include "util/xferfile.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace e2etest {

// The phone prefix of the own area, which the dialled numbers go without.
inline constexpr const char* kLocalPrefix = "2-5020-";

struct TNodeEntry {
    std::string address;  // "2:5020/2"
    std::string password; // session password ("" none)
    std::string phone;    // its phone number, kLocalPrefix + what the modem dials ("" none)
};

// nodelist.ini below iniDir: the nodelist folder with its index nodelist.idx, and the St. Louis
// nodelist FIDONET of these files.
inline void WriteNodelistSetup(const std::string& iniDir, const std::string& folder, const char* mainFile,
                               const char* diffFile = "", const char* arcFile = "") {
    TProfileFullPath ini(iniDir.c_str());
    TNodelistProfile profile(ini);
    TNodelistPathOptions paths{};
    profile.GetData(paths);
    szcopy(paths.Files, folder.c_str(), sizeof paths.Files);
    szcopy(paths.IndexName, "nodelist.idx", sizeof paths.IndexName);
    profile.WriteData(paths);
    TNodelistOptions list{};
    szcopy(list.Tag, "FIDONET", sizeof list.Tag);
    szcopy(list.Name, "FidoNet", sizeof list.Name);
    list.Enabled = 1;
    list.Type = 1;
    szcopy(list.MainFile, mainFile, sizeof list.MainFile);
    szcopy(list.DiffFile, diffFile, sizeof list.DiffFile);
    szcopy(list.ArcFile, arcFile, sizeof list.ArcFile);
    profile.WriteData(list);
}

class TSystem {
public:
    // base: a scratch folder of its own; name: the server name (-S); address: the main address.
    TSystem(std::string base, std::string name, std::string address)
        : base(std::move(base)), name(std::move(name)), address(std::move(address)) {}

    std::string Home() const { return base + "/home"; }
    std::string Root() const { return base + "/root"; }
    std::string Inbound() const { return Root() + "/inbound"; }
    std::string Outbound() const { return Root() + "/outbound"; }
    std::string Log(const char* file) const { return Root() + "/log/" + file; }

    // Writes everything; device is what COM1 stands on ("vmodem:listen=PORT", "vmodem:dial=N=H:P").
    void Write(const std::string& device, const std::vector<TNodeEntry>& nodes) {
        for (const char* d : {"home", "root/ini", "root/log", "root/tools", "root/temp", "root/inbound",
                              "root/outbound", "root/pktin", "root/pktout", "root/pkttemp", "root/files"})
            std::filesystem::create_directories(base + "/" + d);
        std::ofstream(Home() + "/kazorin.ini", std::ios::binary)
            << "[" << name << "]\r\nVersion=1\r\nRoot=" << Root() << "\r\n[Ports]\r\nCOM1=" << device
            << "\r\n";

        TProfileFullPath path((Root() + "/ini").c_str());
        TMailerProfile mailer(path);
        TSystemOptions system{};
        szcopy(system.MainAddress, address.c_str(), sizeof system.MainAddress);
        szcopy(system.Name, (name + " test system").c_str(), sizeof system.Name);
        szcopy(system.Sysop, (name + " Sysop").c_str(), sizeof system.Sysop);
        szcopy(system.Location, "Loopback", sizeof system.Location);
        mailer.WriteData(system);
        TKazorinDirectoriesOptions dirs{};
        szcopy(dirs.LogFiles, (Root() + "/log").c_str(), sizeof dirs.LogFiles);
        szcopy(dirs.ToolFiles, (Root() + "/tools").c_str(), sizeof dirs.ToolFiles);
        szcopy(dirs.TempFiles, (Root() + "/temp").c_str(), sizeof dirs.TempFiles);
        mailer.WriteData(dirs);
        TMailPathOptions mail{};
        szcopy(mail.Inbound, Inbound().c_str(), sizeof mail.Inbound);
        szcopy(mail.Outbound, Outbound().c_str(), sizeof mail.Outbound);
        szcopy(mail.PacketsIn, (Root() + "/pktin").c_str(), sizeof mail.PacketsIn);
        szcopy(mail.PacketsOut, (Root() + "/pktout").c_str(), sizeof mail.PacketsOut);
        szcopy(mail.PacketsTemp, (Root() + "/pkttemp").c_str(), sizeof mail.PacketsTemp);
        mailer.WriteData(mail);
        TOutboundSetOptions out{};
        out.ScanBinkley = 1;
        szcopy(out.BinkleyQueue, Outbound().c_str(), sizeof out.BinkleyQueue);
        out.DefBinkleyZone = int16_t(std::stoi(address.substr(0, address.find(':'))));
        mailer.WriteData(out);

        TCaptureLog quiet;
        TLineProfile lines(quiet, path);
        TLineOptions line{};
        szcopy(line.Tag, "A", sizeof line.Tag);
        szcopy(line.Name, "Line A", sizeof line.Name);
        szcopy(line.ComPort, "COM1", sizeof line.ComPort);
        szcopy(line.LineModem, "VM", sizeof line.LineModem);
        szcopy(line.LineBehave, "Mail", sizeof line.LineBehave);
        line.Speed = 38400;
        line.ModemSpeed = 33600;
        line.Answer.AnswerRing = 1;
        line.Answer.DialTimeout = 60;
        line.Answer.AnswerTimeout = 60;
        line.QuickDial = 1;
        line.LineAutoAnswer = 1;
        lines.WriteData(line);
        TBehaveOptions behave{};
        szcopy(behave.Tag, "Mail", sizeof behave.Tag);
        szcopy(behave.Name, "Mail calls both ways", sizeof behave.Name);
        behave.AutoAnswer = 1;
        behave.MailType.PickMail = 1;
        behave.MailType.AllowPick = 1;
        behave.MailType.AcceptFreq = 1;
        behave.MailType.PickFreq = 1;
        behave.Dial.DialTries = 3;
        behave.Dial.DialPause = 5;
        lines.WriteData(behave);
        TCommonHandshakeOptions common{};
        common.ZedZap = common.ZedZip = 1;
        common.Emsi = common.YooHoo = common.Fts0001 = 1;
        lines.WriteData(common);

        TModemProfile modems(path);
        TModemOptions modem{};
        szcopy(modem.Tag, "VM", sizeof modem.Tag);
        szcopy(modem.Name, "Virtual modem", sizeof modem.Name);
        szcopy(modem.Init, "ATZ^r^wATE0&C1&D2^r^w", sizeof modem.Init);
        szcopy(modem.DialPrefix, "ATDT", sizeof modem.DialPrefix);
        szcopy(modem.DialSuffix, "^r", sizeof modem.DialSuffix);
        szcopy(modem.Answer, "ATA^r", sizeof modem.Answer);
        szcopy(modem.Abort, "^r^p", sizeof modem.Abort);
        szcopy(modem.Hangup, "^d^p^u", sizeof modem.Hangup);
        modem.Response.SetDefaultValues();
        modems.WriteData(modem);
        modems.WriteData(modem.Response);

        // Numbers of the own area are dialled without their prefix: "2-5020-1002" dials "1002".
        TNodelistProfile nodelist(path);
        TPhoneTranslationOptions local{};
        szcopy(local.Tag, kLocalPrefix, sizeof local.Tag);
        nodelist.WriteData(local);

        TNodeProfile nodeProfile(path);
        for (const TNodeEntry& n : nodes) {
            TNodeOptions o{};
            szcopy(o.tag, n.address.c_str(), sizeof o.tag);
            szcopy(o.name, ("Node " + n.address).c_str(), sizeof o.name);
            szcopy(o.Sysop, "Far Sysop", sizeof o.Sysop);
            szcopy(o.PhoneNumber, n.phone.c_str(), sizeof o.PhoneNumber);
            o.SetPasswords(n.password.c_str());
            nodeProfile.WriteData(o);
        }
    }

    // A second line like line A (tag "B" on "COM2"), and the devices of every port in kazorin.ini.
    void AddLine(const std::string& tag, const std::string& comPort) {
        TProfileFullPath path((Root() + "/ini").c_str());
        TCaptureLog quiet;
        TLineProfile lines(quiet, path);
        TLineOptions line{};
        lines.GetData(line, "A");
        szcopy(line.Tag, tag.c_str(), sizeof line.Tag);
        szcopy(line.Name, ("Line " + tag).c_str(), sizeof line.Name);
        szcopy(line.ComPort, comPort.c_str(), sizeof line.ComPort);
        lines.WriteData(line);
    }
    void WritePorts(const std::vector<std::pair<std::string, std::string>>& ports) {
        std::ofstream ini(Home() + "/kazorin.ini", std::ios::binary);
        ini << "[" << name << "]\r\nVersion=1\r\nRoot=" << Root() << "\r\n[Ports]\r\n";
        for (const auto& [port, device] : ports)
            ini << port << "=" << device << "\r\n";
    }

    // A file area requests are served from; a password ("" none) guards it.
    void AddFileArea(const std::string& tag, const std::string& folder, const std::string& password = "") {
        TProfileFullPath path((Root() + "/ini").c_str());
        TFilesProfile files(path);
        TFileAreaOptions area{};
        szcopy(area.Tag, tag.c_str(), sizeof area.Tag);
        szcopy(area.Name, (tag + " files").c_str(), sizeof area.Name);
        szcopy(area.AreaPath, folder.c_str(), sizeof area.AreaPath);
        szcopy(area.AreaPassword, password.c_str(), sizeof area.AreaPassword);
        area.AreaEnabled = 1;
        files.WriteData(area);
    }
    // A magic name: a request for it is answered with the files of the pattern.
    void AddMagicName(const std::string& name, const std::string& pattern) {
        TProfileFullPath path((Root() + "/ini").c_str());
        TFilesProfile files(path);
        TMagicRequestOptions magic{};
        szcopy(magic.Tag, name.c_str(), sizeof magic.Tag);
        szcopy(magic.Name, name.c_str(), sizeof magic.Name);
        szcopy(magic.MagicFiles, pattern.c_str(), sizeof magic.MagicFiles);
        magic.MagicEnabled = 1;
        files.WriteData(magic);
    }

    // A service: a file sent under the tag's name runs the program (a path in the tools folder or a
    // whole path) for nodes of the group.
    void AddService(const std::string& tag, const std::string& program, const std::string& group) {
        TProfileFullPath path((Root() + "/ini").c_str());
        TFilesProfile files(path);
        TServiceRequestOptions service{};
        szcopy(service.Tag, tag.c_str(), sizeof service.Tag);
        szcopy(service.Name, (tag + " service").c_str(), sizeof service.Name);
        szcopy(service.ServiceProgram, program.c_str(), sizeof service.ServiceProgram);
        szcopy(service.ServiceGroup, group.c_str(), sizeof service.ServiceGroup);
        service.ServiceEnabled = 1;
        service.ServiceWait = 1;
        files.WriteData(service);
    }
    // The file groups of a known node.
    void SetNodeFileGroups(const std::string& node, const std::string& groups) {
        TProfileFullPath path((Root() + "/ini").c_str());
        TNodeProfile nodes(path);
        TNodeOptions o{};
        nodes.GetData(o, node.c_str());
        szcopy(o.fileG, groups.c_str(), sizeof o.fileG);
        nodes.WriteData(o);
    }

    // Files to request from a node, as the queue's "Request files" dialog keeps them (send.x).
    void Request(const std::string& node, const std::vector<std::string>& names) {
        TProfileFullPath path((Root() + "/ini").c_str());
        TRequestProfile lists(path);
        std::vector<TRequestFile> requests(names.size());
        for (size_t i = 0; i < names.size(); ++i)
            requests[i].Set(names[i].c_str(), "");
        TCaptureLog quiet;
        lists.ReplaceRequestList(quiet, node.c_str(), requests, true);
    }

    // The netmail area NETMAIL, a *.MSG folder (root/msg/netmail) that the server scans for mail
    // to send and the tosser stores received netmail in; with the tosser started after mail came in.
    std::string AddNetmailArea() {
        TProfileFullPath path((Root() + "/ini").c_str());
        TCaptureLog quiet;
        TJamProfile areas(quiet, path);
        TMsgBaseOptions base{};
        szcopy(base.tag, "NETSDM", sizeof base.tag);
        szcopy(base.name, "Netmail", sizeof base.name);
        base.Format = 2; // *.MSG
        base.Type = 4;   // netmail
        szcopy(base.BaseName, (Root() + "/msg").c_str(), sizeof base.BaseName);
        areas.WriteData(base);
        TMsgAreaOptions area{};
        szcopy(area.tag, "NETMAIL", sizeof area.tag);
        szcopy(area.name, "Netmail", sizeof area.name);
        szcopy(area.BaseTag, "NETSDM", sizeof area.BaseTag);
        szcopy(area.FileName, "netmail", sizeof area.FileName);
        areas.WriteData(area);
        std::filesystem::create_directories(Root() + "/msg/netmail");

        TMailerProfile mailer(path);
        TOutboundSetOptions out{};
        mailer.GetData(out);
        out.ScanFrontDoor = 1;
        mailer.WriteData(out);
        TMailProcessOptions process{};
        mailer.GetData(process);
        process.tossInt = 1;
        process.mrokToss = 1;
        mailer.WriteData(process);
        TMarrokOptions tosser{};
        mailer.GetData(tosser);
        tosser.OutXmail = 3; // what it sends goes to the Binkley outbound
        mailer.WriteData(tosser);
        return Root() + "/msg/netmail";
    }
    // Echomail: the *.MSG base ECHOSDM (root/msg) with BADECHO, DUPES and the echo area of the tag
    // linked to the links ("2:5020/2 2:5020/4"), bundles packed with zip, and the tosser tossing and
    // scanning the areas named in root/echotoss.log. The folder of the echo area.
    std::string AddEchoArea(const std::string& tag, const std::string& links) {
        TProfileFullPath path((Root() + "/ini").c_str());
        TCaptureLog quiet;
        TJamProfile areas(quiet, path);
        TMsgBaseOptions base{};
        szcopy(base.tag, "ECHOSDM", sizeof base.tag);
        szcopy(base.name, "Echomail", sizeof base.name);
        base.Format = 2;
        base.Type = 2; // echomail
        base.import = 1;
        szcopy(base.BaseName, (Root() + "/msg").c_str(), sizeof base.BaseName);
        szcopy(base.OriginLine, (name + " test system").c_str(), sizeof base.OriginLine);
        szcopy(base.OriginAka, address.c_str(), sizeof base.OriginAka);
        areas.WriteData(base);
        struct {
            std::string tag, file, links;
        } const list[] = {{"BADECHO", "badecho", ""}, {"DUPES", "dupes", ""}, {tag, "testecho", links}};
        for (const auto& l : list) {
            TMsgAreaOptions area{};
            szcopy(area.tag, l.tag.c_str(), sizeof area.tag);
            szcopy(area.name, l.tag.c_str(), sizeof area.name);
            szcopy(area.BaseTag, "ECHOSDM", sizeof area.BaseTag);
            szcopy(area.FileName, l.file.c_str(), sizeof area.FileName);
            szcopy(area.ImpExp, l.links.c_str(), sizeof area.ImpExp);
            areas.WriteData(area);
            std::filesystem::create_directories(Root() + "/msg/" + l.file);
        }
        TCompressProfile compress(path);
        kaztest::WriteZipArchiver(compress);

        TMailerProfile mailer(path);
        TMailProcessOptions process{};
        mailer.GetData(process);
        process.tossInt = 1;
        process.mrokToss = 1;
        process.mrokScan = 1;
        mailer.WriteData(process);
        TMarrokOptions tosser{};
        mailer.GetData(tosser);
        tosser.OutXmail = 3;
        tosser.dupeCheck = 1;
        tosser.DupeTableSize = 8000;
        tosser.newBad = 1;
        szcopy(tosser.DefaultArchiver, "ZIP", sizeof tosser.DefaultArchiver);
        tosser.ScanEchoLog = 1;
        szcopy(tosser.ScanEchoLogName, (Root() + "/echotoss.log").c_str(), sizeof tosser.ScanEchoLogName);
        mailer.WriteData(tosser);
        return Root() + "/msg/testecho";
    }

    // A message of this system's sysop to All in the echo area of the tag, waiting for the scan.
    bool PostEcho(const char* tag, const std::string& subject, const std::string& body) {
        TCaptureLog quiet;
        TProfileFullPath ini((Root() + "/ini").c_str());
        TMailerProfile mailer(ini);
        TJamProfile areas(quiet, ini);
        TNodeProfile nodes(ini);
        TMsgAreaList list(quiet, mailer, areas, nodes);
        list.ReadAreaTags();
        TMsgArea area(list, tag);
        TAddressX own;
        own.ParseAddress(address.c_str());
        TFidoMsg msg(quiet);
        msg.CreateMessage(own, TAddress(own.Zone, own.Net, 0, 0), (name + " Sysop").c_str(), "All",
                          subject.c_str(), TFidoAttr::Local);
        msg.Echomail = 1;
        msg.Text.PutBlock(body.data(), (unsigned)body.size());
        return area.WriteMessage(msg);
    }

    // Netmail for the addresses of filter goes by way of node to.
    void AddRoute(const std::string& to, const std::string& filter) {
        TProfileFullPath path((Root() + "/ini").c_str());
        TRouteProfile routes(path);
        TRouteOptions r{};
        szcopy(r.Tag, ("TO" + std::to_string(routeCount++)).c_str(), sizeof r.Tag);
        r.Enabled = 1;
        szcopy(r.To, to.c_str(), sizeof r.To);
        szcopy(r.Filter, filter.c_str(), sizeof r.Filter);
        routes.WriteData(r);
    }

    // The environment of this installation's programs.
    std::vector<std::string> Env(const std::string& runDir) const {
        return {"PATH=/usr/bin:/bin",
                "QT_QPA_PLATFORM=offscreen",
                "HOME=" + base + "/home",
                "KAZORIN_HOME=" + Home(),
                "XDG_RUNTIME_DIR=" + runDir,
                "XDG_CONFIG_HOME=" + base + "/config",
                "XDG_DATA_HOME=" + base + "/data",
                "KAZ_TEST_PRIVATE_RUN=" + runDir};
    }

    std::string base, name, address;
    int routeCount = 0;
};

} // namespace e2etest
