// The first-run configuration: when the installer left `Update` in kazorin.ini, the INI files are
// built anew, on a fresh install from defaults, the example files and a few dialogs, on an update
// from the previous configuration, which is first refreshed and moved into a backup folder.
//
// A run that was abandoned leaves half-built files in the INI folder. The retry must not take them
// for the old configuration: the folder that holds the original files is remembered in kazorin.ini
// ("UpdateBackup") and stays the source until a run succeeds, and the half-built files are moved to
// a folder of their own. A file that cannot be moved ends the run, since the steps would overwrite it.
#include "app/abort.h"
#include "app/frame.h"
#include "nodelist/find.h"
#include "nodelist/framejobs.h"
#include "platform/dosfile.h"
#include "platform/dospath.h"
#include "platform/msgbox.h"
#include "prof/aka.h"
#include "prof/registry.h"
#include "programs/vesk/veskjobs.h"
#include "setup/line.h"
#include "setup/mailflow.h"
#include "setup/system.h"
#include "setup/tcpip.h"
#include "util/address.h"
#include "util/langtrans.h"
#include "util/path.h"
#include "util/strings.h"
#include "util/stringtable.h"
#include "util/version.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace {

// The support network's entry of a fresh nodelist.ini.
const char kSupportTag[] = "KazNet";
const char kSupportName[] = "Kazorin support network";
const char kSupportFile[] = "kaznet.999";
// Where a failed run remembers the folder with the original configuration.
const char kBackupKey[] = "UpdateBackup";

// Each tag of the kind stands for two things, and both are copied: the entry tag=name under the
// section called prefix, and the section called prefix plus tag. For prefix P and tag t these are
// the line t= in P and the whole section Pt. The tag list is read in full before anything is
// written, and a null from GetString ends the loop, so a kind without tags copies nothing.
void CopyKind(TProfile& from, TProfile& to, const char* prefix) {
    TStringList tags(5000, 5000);
    from.GetTagList(prefix, tags);
    for (unsigned i = 0; const char* tag = tags.GetString(i); i++) {
        char name[200];
        from.GetString(prefix, tag, name, sizeof name);
        to.WriteString(prefix, tag, name);
        std::string section = std::string(prefix) + tag;
        CopySection(from, to, section.c_str());
    }
}

// The profiles of one INI folder, as the run reads them.
struct TProfileSet {
    // One instance reads one folder, either the backup or the examples. The line and IP profiles
    // are given the silent log, while the message area profile reports to the caller's log.
    TProfileSet(const char* dir, TLogWrite& log)
        : path(dir), compress(path), files(path), frameIni(path, "frame.ini"), vovir(path), jam(log, path),
          line(TLogWrite::GetNoLog(), path), ip(TLogWrite::GetNoLog(), path), mailer(path), modem(path),
          nodelist(path), node(path), route(path), extEvent(path) {}
    // Has to stay the first member: members are built in the order of declaration, and the
    // profiles below take this path in their constructors.
    TProfileFullPath path;
    TCompressProfile compress;
    TFilesProfile files;
    TProfile frameIni;
    TVovirProfile vovir;
    TJamProfile jam;
    TLineProfile line;
    TIpProfile ip;
    TMailerProfile mailer;
    TModemProfile modem;
    TNodelistProfile nodelist;
    TNodeProfile node;
    TRouteProfile route;
    TExternalEventProfile extEvent;
};

// Reads the number after the first blank, or from the start when there is no blank: "Name 0.74"
// gives 0 and 74. Both parts are whole numbers, not decimals, so "0.9" has minor 9 and is older
// than 0.74. A null or empty text gives 0.0, and a text without a dot gives minor 0.
void VersionOf(const char* version, int& major, int& minor) {
    major = minor = 0;
    const char* blank = version ? strchr(version, ' ') : nullptr;
    const char* p = blank ? blank + 1 : (version ? version : "");
    major = atoi(p);
    const char* dot = strchr(p, '.');
    if (dot) minor = atoi(dot + 1);
}

// Carries one run from the folder move to the last step. RunUpdate fills freshInstall, backupDir,
// the two profile sets and the old version; the step methods rely on these and write their results
// to the registry's profiles, where later steps read them back. Steps return 1 to go on and 0 to
// end the run.
class TKazorinUpdate : public TLogOwner {
public:
    explicit TKazorinUpdate(TZazFrameWindow& f);
    int RunUpdate();

private:
    using TStep = std::function<int()>;
    int Step(const char* file, const TStep& step);
    // Runs the dialog until OK; 0 when the operator chose to abandon the installation.
    int DialogLoop(const std::function<int()>& dialog);
    void Pause(unsigned ms) { frame.GetAbortButton().PumpDelay(ms); }
    int MessageBoxOk(const char* text);
    int UnderRoot(char* field, unsigned size, const char* name);
    const char* Root() const { return profilePath.GetRoot(); }
    HWND Owner() const { return frame.GetHandle(); }
    // Compares the version of the backed-up configuration: with 0.73, OlderThan(0, 74) is true,
    // with 0.74 or 1.0 it is false. Without a backup the version stays 0.0, so the configuration
    // counts as older than any version asked for here.
    int OlderThan(int major, int minor) const {
        return oldMajor < major || (oldMajor == major && oldMinor < minor);
    }
    int ChooseBackupDirectory(std::string& dir);
    int MoveOldFiles();
    int FindMainLine(char* buf, unsigned size, TNodelistLine& line);

    int NodelistIni();
    int ZazIni();
    int CompressIni();
    int NodesIni();
    int ModemIni();
    int LineIni();
    int TcpipIni();
    int FilesIni();
    int MsgareaIni();
    int RouteIni();
    int ExteventIni();
    int VovirIni();

    TZazFrameWindow& frame;
    // May be null, and may be there without an open nodelist; both are checked before a lookup.
    TNodelistFind* finder;
    int16_t freshInstall = 0;
    // Declared before profilePath, which the constructor binds to a member of this object.
    TZazData& registry;
    TProfilePath& profilePath;
    TProfile frameIni;
    // The folder with the original configuration, empty when there is none. It is either the
    // remembered folder of an earlier run or the one MoveOldFiles has just filled.
    std::string backupDir;
    // Created by RunUpdate after the move, so it must not be used before that. The object exists
    // even when backupDir is empty, but then has no folder behind it.
    std::unique_ptr<TProfileSet> backup;
    char exampleDir[TProfileFullPath::DirSize] = {};
    std::unique_ptr<TProfileSet> example;
    // Taken from the backup's mailer profile, not from the files in the INI folder, which a failed
    // run may have left half-built.
    int oldMajor = 0, oldMinor = 0;

    // Where a step copies from: the example files on a fresh install, the backup on an update.
    // Valid only once RunUpdate has created both sets.
    TProfileSet& Source() { return freshInstall ? *example : *backup; }
};

TKazorinUpdate::TKazorinUpdate(TZazFrameWindow& f)
    : TLogOwner(f.GetMainLog()), frame(f), finder(f.GetNodelistFind()), registry(*f.GetZazData()),
      profilePath(registry.path), frameIni(profilePath, "frame.ini") {
    // The folder of example files comes from the installer's `Update` entry; if it stays empty,
    // RunUpdate has nothing to do.
    profilePath.GetUpdate(exampleDir, sizeof exampleDir);
}

int TKazorinUpdate::MessageBoxOk(const char* text) {
    const TKazorinVersion& v = TKazorinVersion::GetKazorinVersion();
    return MessageBox(Owner(), text, v.productVersion, MB_OK);
}

// Builds root/name in a fixed field. The length check leaves room for the final NUL, so a field of
// 8 bytes takes at most 7 characters. A longer path is logged and the field is emptied rather than
// cut, since a cut path would name some other folder.
int TKazorinUpdate::UnderRoot(char* field, unsigned size, const char* name) {
    std::string p = std::string(Root()) + "/" + name;
    if (p.size() >= size) {
        log.Printf(*log.errorLevel, "Path longer than %u characters: %s", size - 1, p.c_str());
        field[0] = 0;
        return 0;
    }
    szcopy(field, p.c_str(), size);
    return 1;
}

// A dialog function returns nonzero for OK. After a cancel the operator is asked whether to
// abandon the installation; only Yes ends the loop with 0, while No and Cancel both bring the
// dialog up again.
int TKazorinUpdate::DialogLoop(const std::function<int()>& dialog) {
    while (!dialog()) {
        int answer =
            MessageBox(Owner(), TLangTrans("Abort installation"), TLangTrans("Install"), MB_YESNOCANCEL);
        if (answer == IDYES) return 0;
    }
    return 1;
}

// Takes the first free name of the pattern version-number: for version 1.2 it tries 12-1.old, then
// 12-2.old, up to 12-199.old. If all are taken it falls back to ini.old without checking it, and
// leaves it to the caller's create_directory to refuse a folder that exists.
int TKazorinUpdate::ChooseBackupDirectory(std::string& dir) {
    const TKazorinVersion& v = TKazorinVersion::GetKazorinVersion();
    const std::string ini = profilePath.GetDirectory();
    for (int i = 1; i <= 199; i++) {
        char name[40];
        snprintf(name, sizeof name, "%d%d-%d.old", v.versionMajor, v.versionMinor, i);
        dir = ini + "/" + name;
        if (!kazplat::DosExists(dir.c_str())) return 1;
    }
    dir = ini + "/ini.old";
    return 1;
}

// Empties the INI folder of plain files so that the steps start from nothing. Subfolders stay,
// among them the backup folders of earlier runs. Returns 1 when there was nothing to move, in
// which case no folder is created and backupDir keeps its value.
int TKazorinUpdate::MoveOldFiles() {
    const std::string ini = profilePath.GetDirectory();
    std::vector<std::string> files;
    std::error_code ec;
    // The names are collected first and moved later, so the folder does not change while it is
    // being listed.
    for (const auto& entry : std::filesystem::directory_iterator(ini, ec))
        if (!entry.is_directory(ec)) files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    if (files.empty()) return 1;
    std::string dir;
    ChooseBackupDirectory(dir);
    // Also false when the folder already exists, so files of two runs are not mixed in one folder.
    if (!std::filesystem::create_directory(dir, ec)) {
        log.Printf(*log.errorLevel, TLangTrans("Unable to create directory %s"), dir.c_str());
        return 0;
    }
    for (const std::string& n : files) {
        const std::string from = ini + "/" + n, to = dir + "/" + n;
        if (kazplat::DosRename(from.c_str(), to.c_str()) != 0) {
            // Left in place, the file would be overwritten by the steps below.
            log.Printf(*log.errorLevel, "Unable to move %s to %s", from.c_str(), dir.c_str());
            return 0;
        }
    }
    log.Printf(*log.normalLevel, TLangTrans("Files from folder '%s' moved to folder '%s'"), ini.c_str(),
               dir.c_str());
    // A retry keeps the folder of the first run as its source: what was moved now is half-built.
    if (backupDir.empty()) {
        backupDir = dir;
        // RunUpdate reads this entry at the start of the next run, and clears it when a run has
        // completed.
        profilePath.WriteString(kBackupKey, dir.c_str());
    }
    return 1;
}

// Looks up the nodelist entry of the system's own main address. The address is read from the
// registry's mailer profile, so the result is meaningful only after ZazIni has written it. Returns
// 0 without an open nodelist, without a matching entry, or when the line does not parse.
int TKazorinUpdate::FindMainLine(char* buf, unsigned size, TNodelistLine& line) {
    if (!finder || !finder->IsOpen()) return 0;
    TSystemOptions sys;
    registry.mailer.GetData(sys);
    TAddressX main;
    main.ParseAddress(sys.MainAddress);
    if (!finder->GetLine(main, buf, size)) return 0;
    return line.ParseLine(buf, 0, 0);
}

int TKazorinUpdate::Step(const char* file, const TStep& step) {
    log.Printf(*log.normalLevel, TLangTrans("Creating %s"), file);
    int ok = step();
    Pause(500);
    return ok;
}

// Returns 1 when there was nothing to do or all steps succeeded, and 0 when files could not be
// moved or a step gave up. The order is fixed: refresh the old files, find the remembered folder,
// move the files, open the backup and example sets, then run the steps.
int TKazorinUpdate::RunUpdate() {
    if (!exampleDir[0]) return 1;
    if (frame.IsIconic())
        frame.Show(SW_RESTORE);
    else
        frame.BringWindowToTop();
    frame.CmOpenLog();
    log.Printf(*log.normalLevel, "%s", TLangTrans("Creating Kazorin INI files").GetString());
    freshInstall = int16_t(profilePath.GetInt("FirstTime"));
    Pause(0);
    if (freshInstall) {
        log.Printf(*log.normalLevel, "%s", TLangTrans("Fresh install!").GetString());
    } else {
        char version[TProfile::HeaderSize];
        // This version is read from the files still in the INI folder and serves the log line
        // only. The decisions in the steps use the one read from the backup further down.
        registry.mailer.GetString("Kazorin Info", "Version", version, sizeof version);
        int major, minor;
        VersionOf(version, major, minor);
        log.Printf(*log.normalLevel, "%s %u.%u <%s>", TLangTrans("Updating from version").GetString(), major,
                   minor, version);
        // Has to come before the move, while the old files are still where the program expects
        // them.
        RefreshIni(frame);
    }

    // The folder of an abandoned run still holds the original configuration.
    char remembered[TProfileFullPath::DirSize] = {};
    std::error_code ec;
    profilePath.GetString(kBackupKey, remembered, sizeof remembered);
    // Must precede MoveOldFiles, which adopts and records its new folder only while backupDir is
    // empty. A remembered folder that no longer exists is ignored, and the files moved now become
    // the source instead.
    if (remembered[0] && std::filesystem::is_directory(remembered, ec)) backupDir = remembered;
    if (!MoveOldFiles()) return 0;
    backup = std::make_unique<TProfileSet>(backupDir.empty() ? "" : backupDir.c_str(), log);
    example = std::make_unique<TProfileSet>(exampleDir, log);
    if (!backupDir.empty()) backup->path.InitializeProfiles();
    Pause(500);
    {
        // Starts out empty, so that without a backup VersionOf yields 0.0.
        char version[TProfile::HeaderSize] = {};
        if (!backupDir.empty()) backup->mailer.GetString("Kazorin Info", "Version", version, sizeof version);
        VersionOf(version, oldMajor, oldMinor);
    }

    // Comes after the move, so the profiles are set up anew and do not touch the old files.
    for (TProfile* p : std::initializer_list<TProfile*>{
             &registry.compress, &registry.extEvent, &registry.files, &registry.vovir, &registry.jam,
             &registry.line, &registry.ip, &registry.mailer, &registry.modem, &registry.nodelist,
             &registry.node, &registry.route})
        p->Create();

    MessageBoxOk(
        TLangTrans("Kazorin has been installed on your system.\n\nThere will be a few dialogs displayed "
                   "right now. Please confirm each dialog by clicking 'OK' . . ."));

    // The order matters. The nodelist comes first because ZazIni offers addresses from it; ZazIni
    // writes the main address that LineIni and VovirIni read back; NodesIni must have copied the
    // nodes before LineIni adds passwords to them; and ModemIni comes before LineIni, whose dialog
    // is given the modem profile.
    const std::pair<const char*, int (TKazorinUpdate::*)()> steps[] = {
        {"nodelist.ini", &TKazorinUpdate::NodelistIni}, {"zaz.ini", &TKazorinUpdate::ZazIni},
        {"compress.ini", &TKazorinUpdate::CompressIni}, {"nodes.ini", &TKazorinUpdate::NodesIni},
        {"modem.ini", &TKazorinUpdate::ModemIni},       {"line.ini", &TKazorinUpdate::LineIni},
        {"tcpip.ini", &TKazorinUpdate::TcpipIni},       {"files.ini", &TKazorinUpdate::FilesIni},
        {"msgarea.ini", &TKazorinUpdate::MsgareaIni},   {"route.ini", &TKazorinUpdate::RouteIni},
        {"extevent.ini", &TKazorinUpdate::ExteventIni}, {"vovir.ini", &TKazorinUpdate::VovirIni},
    };
    for (const auto& s : steps) {
        // The first step to return 0 ends the run. The `Update` and backup entries are still set
        // at this point, so the next start tries again from the original files.
        if (!Step(s.first, [&] { return (this->*s.second)(); })) {
            MessageBoxOk(TLangTrans("Kazorin installation has been aborted"));
            return 0;
        }
    }
    // Both entries are cleared only here, after the last step; clearing them earlier would keep an
    // abandoned run from being repeated.
    profilePath.WriteUpdate(nullptr);
    profilePath.WriteString(kBackupKey, nullptr);
    Pause(2000);
    log.Printf(*log.normalLevel, "%s", TLangTrans("New Kazorin INI files created").GetString());
    MessageBoxOk(TLangTrans("Kazorin installation is completed"));
    return 1;
}

// ---- the steps

int TKazorinUpdate::NodelistIni() {
    TNodelistProfile& cur = registry.nodelist;
    if (freshInstall) {
        // The fresh entries are written from code and not copied from the examples: the support
        // network is enabled, the FidoNet list is prepared but left disabled.
        TNodelistPathOptions p{};
        UnderRoot(p.Files, sizeof p.Files, "nodelist");
        szcopy(p.IndexName, "kazorin.nl", sizeof p.IndexName);
        cur.WriteData(p);
        TNodelistOptions support{};
        szcopy(support.Tag, kSupportTag, sizeof support.Tag);
        szcopy(support.Name, kSupportName, sizeof support.Name);
        support.Enabled = 1;
        szcopy(support.MainFile, kSupportFile, sizeof support.MainFile);
        support.Type = 1;
        cur.WriteData(support);
        TNodelistOptions fido{};
        szcopy(fido.Tag, "Nodelist", sizeof fido.Tag);
        szcopy(fido.Name, "FidoNet nodelist, zones 1-6", sizeof fido.Name);
        fido.Enabled = 0;
        szcopy(fido.MainFile, "nodelist.999", sizeof fido.MainFile);
        szcopy(fido.DiffFile, "nodediff.999", sizeof fido.DiffFile);
        fido.Type = 1;
        cur.WriteData(fido);
    } else {
        CopySection(backup->nodelist, cur, TNodelistProfile::NodelistPath());
        CopyKind(backup->nodelist, cur, TNodelistProfile::Nodelist());
        CopySection(backup->nodelist, cur, TNodelistProfile::PhoneTranslation());
    }
    // Done within this step because the next one may open the address browser on the nodelist.
    MakeNodelistIndex(frame);
    return 1;
}

// Builds the mailer's settings in four parts: system, mail paths, outbound, and mail processing.
// Each of the first three is written only after its dialog ended with OK; the last has no dialog.
// The operator can give up at any dialog, which returns 0 and leaves the parts already written in
// place.
int TKazorinUpdate::ZazIni() {
    TMailerProfile& cur = registry.mailer;
    TProfileSet& src = Source();
    if (freshInstall) {
        TKazorinDirectoriesOptions d{};
        UnderRoot(d.LogFiles, sizeof d.LogFiles, "log");
        UnderRoot(d.ToolFiles, sizeof d.ToolFiles, "tools");
        UnderRoot(d.TempFiles, sizeof d.TempFiles, "tmp");
        cur.WriteData(d);
    } else {
        CopySection(backup->mailer, cur, TMailerProfile::KazorinDirectories());
        CopyKind(backup->mailer, cur, TMailerProfile::Aka());
        CopyKind(backup->mailer, cur, TMailerProfile::Domain());
    }

    TSystemOptions sys;
    // Filled from the example on a fresh install and from the backup on an update, so the dialog
    // below opens with usable values either way.
    src.mailer.GetData(sys);
    if (freshInstall) {
        if (finder) {
            // The browser starts at the example's main address, which also remains in force if
            // nothing is chosen.
            finder->SelectedAddress.ParseAddress(sys.MainAddress);
            // An index without nodes lets the browser end with OK on no address at all.
            if (finder->IsOpen() &&
                finder->ExecSelectAddressDialog(frame, TLangTrans("Select your node address")) &&
                finder->SelectedAddress.Zone && finder->SelectedAddress.Net) {
                // Reached only with a zone and a net other than zero. The node may be zero:
                // 2:240/0 is taken, 0:0/0 is not.
                TAddressString chosen(finder->SelectedAddress);
                szcopy(sys.MainAddress, chosen.GetString(), sizeof sys.MainAddress);
            }
        }
        // A fresh install gets one AKA, tagged with the main address and matching all addresses.
        // An update has already copied its AKAs above.
        TAkaOptions aka{};
        szcopy(aka.tag, sys.MainAddress, sizeof aka.tag);
        szcopy(aka.name, sys.Name, sizeof aka.name);
        szcopy(aka.AkaAddressMatch, "All", sizeof aka.AkaAddressMatch);
        aka.AkaAllSystems = 1;
        aka.AkaOnlyThis = 0;
        cur.WriteData(aka);
        if (finder && finder->IsOpen()) {
            TAddressX main;
            main.ParseAddress(sys.MainAddress);
            std::string buf(TZazFrameWindow::NodelistLineSize, '\0');
            TNodelistLine line;
            // Name, place and sysop are replaced together and only if the entry is both found and
            // parsed; otherwise the example's texts are what the dialog shows.
            if (finder->GetLine(main, buf.data(), unsigned(buf.size())) && line.ParseLine(buf.data(), 0, 0)) {
                szcopy(sys.Name, line.Name, sizeof sys.Name);
                szcopy(sys.Location, line.Place, sizeof sys.Location);
                szcopy(sys.Sysop, line.Sysop, sizeof sys.Sysop);
            }
        }
    }
    if (!DialogLoop([&] { return ExecuteSystemDialog(Owner(), sys, profilePath); })) return 0;
    // Later steps do not get sys passed to them; they read the confirmed address and name back
    // from this profile.
    cur.WriteData(sys);

    TMailPathOptions mp;
    src.mailer.GetData(mp);
    if (freshInstall) {
        // Only these five folders are set below the root; the other mail path fields keep what the
        // example file holds.
        UnderRoot(mp.Inbound, sizeof mp.Inbound, "inbound");
        UnderRoot(mp.Outbound, sizeof mp.Outbound, "outbound");
        UnderRoot(mp.PacketsIn, sizeof mp.PacketsIn, "pktin");
        UnderRoot(mp.PacketsOut, sizeof mp.PacketsOut, "pktout");
        UnderRoot(mp.PacketsTemp, sizeof mp.PacketsTemp, "pktque");
    }
    if (!DialogLoop([&] { return ExecuteMailPathDialog(Owner(), mp); })) return 0;
    cur.WriteData(mp);

    TOutboundSetOptions os;
    if (freshInstall) {
        // The example file is not read for this part, so the structure is cleared first and
        // whatever is not set here is zero or empty.
        memset(&os, 0, sizeof os);
        os.ScanFrontDoor = 1;
        os.ScanBinkley = 1;
        UnderRoot(os.BinkleyQueue, sizeof os.BinkleyQueue, "binkout");
        UnderRoot(os.SemOutbound, sizeof os.SemOutbound, "sem/outbound.sem");
    } else {
        backup->mailer.GetData(os);
    }
    if (!DialogLoop([&] { return ExecuteOutboundSetDialog(Owner(), os); })) return 0;
    cur.WriteData(os);

    TMailProcessOptions proc;
    TMarrokOptions marrok;
    if (freshInstall) {
        // The same holds for both structures here: fields without an assignment below are off,
        // zero or empty on a fresh install.
        memset(&proc, 0, sizeof proc);
        proc.tossInt = proc.mrokToss = proc.mrokNet = 1;
        memset(&marrok, 0, sizeof marrok);
        marrok.newDelete = marrok.fixDelete = marrok.dupeCheck = 1;
        szcopy(marrok.DefaultArchiver, "PKT", sizeof marrok.DefaultArchiver);
        marrok.AddXmail = 1;
        marrok.OutXmail = 3;
        marrok.DupeTableSize = 1000;
    } else {
        backup->mailer.GetData(proc);
        backup->mailer.GetData(marrok);
    }
    cur.WriteData(proc);
    cur.WriteData(marrok);
    return 1;
}

int TKazorinUpdate::CompressIni() {
    // CopyKind alone is enough: the source set already depends on the kind of install, and there
    // is nothing to ask.
    CopyKind(Source().compress, registry.compress, TCompressProfile::Archiver());
    return 1;
}

int TKazorinUpdate::NodesIni() {
    CopyKind(Source().node, registry.node, TNodeProfile::Node());
    // The AreaFix forwards live in the same file; an update must not lose them.
    CopyKind(Source().node, registry.node, TNodeProfile::FixForward());
    return 1;
}

int TKazorinUpdate::ModemIni() {
    CopyKind(Source().modem, registry.modem, TModemProfile::Modem());
    return 1;
}

// Copies the line settings, moves old passwords to the node records and, on a fresh install only,
// sets up a first line through a dialog.
int TKazorinUpdate::LineIni() {
    TLineProfile& cur = registry.line;
    TProfileSet& src = Source();
    for (const char* kind :
         {TLineProfile::Behave(), TLineProfile::Line(), TLineProfile::Event(), TLineProfile::Handshake()})
        CopyKind(src.line, cur, kind);
    CopySection(src.line, cur, TLineProfile::CommonHandshake());
    CopySection(src.line, cur, TLineProfile::EmsiSystem());

    // In a source older than 0.74 the passwords stand in a "Password" section of line.ini, with
    // the node as the key. The test for a backup is needed as well, because without one the
    // version is 0.0 and would count as older.
    if (OlderThan(0, 74) && !backupDir.empty()) {
        TStringList keys(2000, 2000);
        backup->line.GetTagList("Password", keys);
        if (keys.GetCount()) {
            log.Printf(*log.normalLevel, TLangTrans("Copying passwords from %s to %s"),
                       backup->line.GetFullPath(), registry.node.GetFileName());
            for (unsigned i = 0; const char* key = keys.GetString(i); i++) {
                TNodeOptions n;
                // Reads the record NodesIni has copied, changes only the passwords and writes it
                // back. If this ran before NodesIni, the rest of the node's settings would not be
                // there to keep.
                registry.node.GetData(n, key);
                char pw[30];
                backup->line.GetString("Password", key, pw, sizeof pw);
                n.SetPasswords(pw);
                registry.node.WriteData(n);
            }
        }
    }
    // An update is finished here; its lines were copied and need no confirmation.
    if (!freshInstall) return 1;

    TLineOptions l;
    cur.GetData(l, "");
    TSystemOptions sys;
    registry.mailer.GetData(sys);
    szcopy(l.Name, sys.Name, sizeof l.Name);
    szcopy(l.LineModem, "Default", sizeof l.LineModem);
    std::string buf(TZazFrameWindow::NodelistLineSize, '\0');
    TNodelistLine nl;
    // Phone, speed and flags come from the nodelist entry of the address confirmed in ZazIni. If
    // the lookup fails they keep the values GetData delivered, and the operator can fill them in
    // below.
    if (FindMainLine(buf.data(), unsigned(buf.size()), nl)) {
        szcopy(l.Phone, nl.Phone, sizeof l.Phone);
        l.ModemSpeed = atoi(nl.Speed);
        szcopy(l.Flags, nl.Flags, sizeof l.Flags);
    }
    registry.mailer.WriteString(TMailerProfile::Nodelist(), TMailerProfile::LastAddress(), sys.MainAddress);
    l.QuickDial = 0;
    l.HoldAllMail = 0;
    l.LineAutoAnswer = 1;
    if (!DialogLoop([&] { return ExecuteLineDialog(Owner(), l, cur, registry.modem); })) return 0;
    cur.WriteData(l);
    return 1;
}

// Asks for the common and the line settings, on an update too, where the dialogs open with the old
// values. Nothing is written until both dialogs ended with OK, so giving up at the second one
// leaves neither half behind.
int TKazorinUpdate::TcpipIni() {
    TIpCommonOptions common;
    TIpLineOptions line;
    if (freshInstall) {
        memset(&common, 0, sizeof common);
        memset(&line, 0, sizeof line);
        szcopy(line.SystemName, "My TCP/IP Line", sizeof line.SystemName);
        szcopy(line.LineBehave, "Default", sizeof line.LineBehave);
        szcopy(line.NlFlags, "XX,CM,U,TCP,BND", sizeof line.NlFlags);
    } else {
        backup->ip.GetData(common);
        backup->ip.GetData(line);
    }
    if (!DialogLoop([&] { return ExecuteIpCommonDialog(Owner(), common); })) return 0;
    if (!DialogLoop([&] { return ExecuteIpLineDialog(Owner(), line); })) return 0;
    registry.ip.WriteData(common);
    registry.ip.WriteData(line);
    return 1;
}

// Copies the common request section and the three tagged kinds from the source; no version needs
// special treatment here.
int TKazorinUpdate::FilesIni() {
    TProfileSet& src = Source();
    CopySection(src.files, registry.files, TFilesProfile::CommonRequest());
    for (const char* kind :
         {TFilesProfile::FileArea(), TFilesProfile::MagicRequest(), TFilesProfile::ServiceRequest()})
        CopyKind(src.files, registry.files, kind);
    return 1;
}

// Copies groups, bases and areas, then adds what older sources lack. The two version tests are
// independent: a source of 0.80 skips the first block (80 is not below 74) but runs the second (80
// is below 95), while 0.73 and a fresh install run both.
int TKazorinUpdate::MsgareaIni() {
    TJamProfile& cur = registry.jam;
    TProfileSet& src = Source();
    for (const char* kind : {TJamProfile::MsgAreaGroup(), TJamProfile::MsgBase(), TJamProfile::MsgArea()})
        CopyKind(src.jam, cur, kind);

    if (freshInstall || OlderThan(0, 74)) {
        TMsgBaseOptions b;
        // Reads the entry back after the copying, so a name that came with the source is kept and
        // only an empty one is filled in. Path and format are set in any case.
        cur.GetData(b, "New");
        if (!b.name[0]) szcopy(b.name, TLangTrans("Message base for newly created areas"), sizeof b.name);
        UnderRoot(b.BaseName, sizeof b.BaseName, "jam");
        b.Format = int16_t(TMsgBaseOptions::TFormat::Jam);
        cur.WriteData(b);
        TMsgAreaOptions a;
        cur.GetData(a, "<new>");
        if (!a.name[0]) szcopy(a.name, TLangTrans("Template for newly created areas"), sizeof a.name);
        // Ties the area template to the base "New" written just above.
        szcopy(a.BaseTag, "New", sizeof a.BaseTag);
        cur.WriteData(a);
    }
    if (freshInstall || OlderThan(0, 95)) {
        char netmail[TPath::PathSize] = {};
        // An update carries over the netmail folder from the old mail paths; the default below the
        // root is used only when that is empty.
        if (!freshInstall)
            backup->mailer.GetString(TMailerProfile::MailPath(), "Netmail", netmail, sizeof netmail);
        if (!netmail[0]) UnderRoot(netmail, sizeof netmail, "folder/netmail");
        std::string dir = netmail, name;
        // Trailing separators would leave the name empty after the split. The size test keeps a
        // path that is just "/" from being stripped to nothing.
        while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\'))
            dir.pop_back();
        // Splits the folder into the base's path and the area's name, with either kind of slash:
        // "/bbs/folder/netmail/" becomes "/bbs/folder" and "netmail". With "/netmail" the
        // separator is at 0 and the base path is "/"; a plain "netmail" leaves the base path
        // empty.
        size_t sep = dir.find_last_of("/\\");
        if (sep != std::string::npos) {
            name = dir.substr(sep + 1);
            dir = sep ? dir.substr(0, sep) : std::string("/");
        } else {
            name = dir;
            dir.clear();
        }
        TMsgBaseOptions b{};
        szcopy(b.tag, "Folders", sizeof b.tag);
        szcopy(b.name, TLangTrans("Netmail areas"), sizeof b.name);
        b.Format = int16_t(TMsgBaseOptions::TFormat::Sdm);
        b.Type = 4;
        szcopy(b.BaseName, dir.c_str(), sizeof b.BaseName);
        cur.WriteData(b);
        TMsgAreaOptions a{};
        szcopy(a.tag, "Netmail", sizeof a.tag);
        szcopy(a.name, TLangTrans("Netmail (Fido Outbound)"), sizeof a.name);
        // The area finds its parent folder through this tag, so it must equal the tag of the base
        // written above.
        szcopy(a.BaseTag, "Folders", sizeof a.BaseTag);
        szcopy(a.FileName, name.c_str(), sizeof a.FileName);
        cur.WriteData(a);
    }
    return 1;
}

// An update keeps its own routes. A fresh install gets two written from code: "Direct", enabled
// and matching everything, and a FidoNet route for zones 1 to 6 that is disabled and has no
// destination until the operator gives it one.
int TKazorinUpdate::RouteIni() {
    if (!freshInstall) {
        CopyKind(backup->route, registry.route, TRouteProfile::Route());
        return 1;
    }
    TRouteOptions direct{};
    szcopy(direct.Tag, "Direct", sizeof direct.Tag);
    szcopy(direct.Name, "This goes directly to it's destination", sizeof direct.Name);
    direct.Enabled = 1;
    szcopy(direct.To, "Direct", sizeof direct.To);
    szcopy(direct.Filter, "All", sizeof direct.Filter);
    registry.route.WriteData(direct);
    TRouteOptions fido{};
    szcopy(fido.Tag, "FidoNet", sizeof fido.Tag);
    szcopy(fido.Name, "Mail for FidoNet nodes", sizeof fido.Name);
    fido.Enabled = 0;
    szcopy(fido.Filter, "1:All 2:All 3:All 4:All 5:All 6:All", sizeof fido.Filter);
    registry.route.WriteData(fido);
    return 1;
}

int TKazorinUpdate::ExteventIni() {
    // The example events started desktop programs of the other platform; there are none to offer here.
    CopyKind(Source().extEvent, registry.extEvent, TExternalEventProfile::ExternalEvent());
    return 1;
}

int TKazorinUpdate::VovirIni() {
    TVovirOptions v;
    if (!backupDir.empty())
        backup->vovir.GetData(v);
    else
        memset(&v, 0, sizeof v);
    if (freshInstall || OlderThan(0, 74)) {
        memset(&v, 0, sizeof v);
        TSystemOptions sys;
        // Read from the new mailer profile, so this is the address confirmed in ZazIni and not the
        // one in the backup.
        registry.mailer.GetData(sys);
        TAddressX main;
        main.ParseAddress(sys.MainAddress);
        TAddressString text(main);
        szcopy(v.Address, text.GetString(), sizeof v.Address);
    }
    registry.vovir.WriteData(v);
    // The conferences are copied in every case, even when the options above were reset.
    CopySection(Source().vovir, registry.vovir, TVovirProfile::VovirConference());
    if (freshInstall) registry.vovir.WriteString("Create", "Kazorin", "1");
    return 1;
}

} // namespace

// Returns 1 at once when no update is pending, so the caller can go on as after a completed setup;
// 0 means the setup was abandoned or failed. The second parameter is not used.
int RunFirstTimeSetup(TZazFrameWindow& frame, const char*) {
    TKazorinUpdate update(frame);
    return update.RunUpdate();
}
