// The tosser's set-up and end step, the job runner and its small shared helpers.
#include "tosser/tosser.h"

#include "app/abort.h"
#include "app/infowin.h"
#include "tosser/vovirgate.h"
#include "util/cmdline.h"
#include "util/file.h"
#include "util/langtrans.h"
#include "util/path.h"
#include "util/stringtable.h"
#include "util/version.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Adds a slash only when dir is non-empty and does not already end in one: "/fido" and "ini" give
// "/fido/ini", "/fido/" gives the same, and an empty dir leaves the bare name, relative to the
// working directory.
std::string Join(const char* dir, const char* name) {
    std::string s(dir);
    if (!s.empty() && s.back() != '/') s += '/';
    return s + name;
}

// Creates the path one level at a time, as mkdir makes only the last component: "/a/b" tries "/a",
// then "/a/b". The index starts at 1 so that a leading slash is not taken for an empty first part.
// An empty path skips the loop and fails at the stat.
bool MakeDirs(const std::string& path) {
    for (size_t i = 1; i <= path.size(); i++) {
        if (i < path.size() && path[i] != '/') continue;
        const std::string part = path.substr(0, i);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    // EEXIST is also what mkdir reports when a plain file has that name, so the final check makes
    // sure that the result really is a directory.
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

// Members are initialised in the order of their declaration, not of this list. IniPath has to be
// declared ahead of the settings objects built from it, and Mailer, Jam, Nodes and Akas ahead of
// the objects that take them. The root must not be null, since Join makes a string of it.
TFidoTosser::TFidoTosser(TLogWrite& log, TAbortButton& abort, const char* root, TMarrokCmdOptions* options,
                         TInfoLine* info)
    : TLogOwnerFido(log), Abort(abort), CmdOptions(options), Info(info), IniPath(Join(root, "ini").c_str()),
      Mailer(IniPath), Jam(log, IniPath), Nodes(IniPath), Tossing(IniPath), Debug(IniPath), Akas(log, Mailer),
      AreaList(log, Mailer, Jam, Nodes), Packets(log, Nodes, &Akas), NetArea(AreaList, ""),
      ScanArea(AreaList, ""), StoreArea1(AreaList, ""), StoreArea2(AreaList, ""), DupesArea(AreaList, ""),
      Msg(log), Dupes(log), Stat(log) {
    szcopy(Root, root, sizeof Root);
    // Made in the body, once all the members set up above exist, because it is handed the whole
    // tosser.
    Vovir = std::make_unique<TVovirFido>(*this);
}

// A job that ends without EndJob leaves its message areas open, so they are closed here while the
// members they depend on still exist.
TFidoTosser::~TFidoTosser() {
    NetArea.Close();
    CloseArea(StoreArea1);
    CloseArea(StoreArea2);
    CloseArea(DupesArea);
}

// A null list counts as an empty one; RunJobs then finds no token and runs nothing.
void TFidoTosser::SetJobs(const char* jobs) {
    JobList.Init(jobs ? jobs : "");
}

// Runs the space-separated names in the order given, ignoring case. The result is false if the
// process cannot start or if at least one job failed. An abort only ends the loop between jobs and
// does not itself turn the result false.
bool TFidoTosser::RunJobs() {
    TAbortButtonProcess process(Abort);
    if (!process.CanStartProcess()) {
        log.Printf(1, "Can't start tosser...");
        return false;
    }
    bool ok = true;
    while (!Abort.IsAbortedPump()) {
        const char* token = JobList.GetToken(" ");
        if (!token) break;
        char name[300];
        szcopy(name, token, sizeof name);
        if (!name[0]) continue;
        // The call stands to the left of && in each branch so that the job runs even after an
        // earlier one failed. Written as "ok && job", the first failure would silently skip the
        // rest.
        if (!strcasecmp(name, "Toss"))
            ok = TossIncomingMail() && ok;
        else if (!strcasecmp(name, "Scan"))
            ok = ScanEchomail(false) && ok;
        else if (!strcasecmp(name, "ScanAll"))
            ok = ScanEchomail(true) && ok;
        else if (!strcasecmp(name, "TossBad"))
            ok = TossBadEcho() && ok;
        else if (!strcasecmp(name, "ScanNet"))
            ok = ScanNetmail() && ok;
        else if (!strcasecmp(name, "Maint"))
            ok = Maintenance() && ok;
        else if (!strcasecmp(name, "PowerEmail"))
            ok = ExportPowerBBSNetmail() && ok;
        else if (!strcasecmp(name, "VovirEmail"))
            ok = ExportVovirMail() && ok;
        else if (!strcasecmp(name, "VovirConf"))
            ok = ExportVovirConferences() && ok;
        // Any other name is passed over.
    }
    return ok;
}

// The main address is tested first. For another address, the AKAs matching it are collected and
// the address itself must then be found among them, so having matches is not enough.
bool TFidoTosser::IsOwnAddress(const TAddress& a) const {
    if (a == Akas.GetMainAddress()) return true;
    TAddressList own(10, 10);
    Akas.GetAllMatch(a, own);
    return own.Find(TAddressX(a)) != TAddressList::NotFound;
}

// Accepts an existing directory or creates a missing one with its parents. Null, empty, relative
// and over 255 character paths are refused before the disk is touched.
bool TFidoTosser::CheckDirectory(const char* kind, const char* path) {
    // On this system a mail directory is an absolute path.
    if (!path || path[0] != '/' || strlen(path) > 255) {
        log.Printf(1, "Invalid or not defined %s directory: %s", kind, path ? path : "");
        return false;
    }
    struct stat st;
    if (stat(path, &st) == 0 && S_ISDIR(st.st_mode)) return true;
    log.Printf("Creating %s directory: %s", kind, path);
    if (!MakeDirs(path)) {
        log.Printf(1, "Directory creation error");
        return false;
    }
    return true;
}

// A buffer passed in must hold 20 characters. With null the text goes to one buffer per thread,
// which the next such call overwrites, so two null calls in one log line would show the same size.
// Division rounds down: 2047 gives "2047b", 2048 gives "2K", 2097151 gives "2047K" and 2097152
// gives "2M".
const char* TFidoTosser::FormatSize(char* buf, unsigned long bytes) {
    static thread_local char own[20];
    if (!buf) buf = own;
    if (bytes < 2048)
        snprintf(buf, 20, "%lub", bytes);
    else if (bytes > 2097151)
        snprintf(buf, 20, "%luM", bytes / 1048576);
    else
        snprintf(buf, 20, "%luK", bytes / 1024);
    return buf;
}

const char* TFidoTosser::WeekdayText() {
    // Sunday comes first because tm_wday counts from 0 for Sunday.
    static const char* days[] = {"su", "mo", "tu", "we", "th", "fr", "sa"};
    const time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    return days[t.tm_wday % 7];
}

// Prepares the state for one job and stops at the first step that fails. The order matters:
// settings are read before the paths they hold are checked, and the data directory is made before
// the dupe table and the journal are opened in it.
bool TFidoTosser::SetupTosser(bool printSettings) {
    // Configuration of this job.
    TDebugOptions debug{};
    Debug.GetData(debug);
    TraceMsg = debug.MailToss;
    Mailer.GetData(System);
    Mailer.GetData(Options);
    const std::string dropped = Mailer.GetDroppedMarrokFlags();
    if (!dropped.empty())
        log.Printf(1, "Marrok options: only one choice of a group counts, ignored: %s", dropped.c_str());
    Mailer.GetData(Paths);
    Mailer.GetData(OutboundSet);
    szcopy(SemOutbound, OutboundSet.SemOutbound, sizeof SemOutbound);
    // True for an absolute path that names a file: "/q/flag" passes, "/q/" and "" do not. The test
    // of the first character must stay first, as it keeps an empty string from being indexed at
    // length minus one.
    SemFlag = SemOutbound[0] == '/' && SemOutbound[strlen(SemOutbound) - 1] != '/';
    Akas.ReadAkas();

    Holidays.Flush();
    {
        // The block frees the tag list as soon as the holiday addresses are taken from it. Node is
        // a member reused as the read buffer, so it holds the last node read afterwards.
        TStringList tags(10000, 1000);
        Nodes.GetTagList(TNodeProfile::Node(), tags);
        for (unsigned i = 0; const char* tag = tags.GetString(i); i++) {
            Nodes.GetData(Node, tag);
            if (!Node.onHoliday) continue;
            TAddressX a;
            a.ParseAddress(tag);
            Holidays.Add(a);
        }
        Holidays.SortList(1);
    }

    AreaList.ReadAreaTags();
    // One tosser object runs several jobs in a row, so counters, the clock and the packet
    // addresses start afresh here; otherwise the totals of one job would include those of the one
    // before.
    Area.Clear();
    Reopen = 1;
    JobStart.Reset();
    FirstBad = 1;
    NewAreasMade = 0;
    NewAreasLimitSaid = false;
    Stat.Reset();
    Count = {};
    PktDest = TAddress();
    PktOrig = TAddress();

    if (Options.OutXmail != 2 && Options.OutXmail != 3) {
        log.Printf(1, "Unsupported outbound queue style (Setup | Mail | Marrok options)");
        return false;
    }
    struct {
        const char* kind;
        const char* path;
    } dirs[] = {{"Inbound", Paths.Inbound},
                {"Outbound", Paths.Outbound},
                {"Inbound packets", Paths.PacketsIn},
                {"Outbound packets", Paths.PacketsOut},
                {"Temporary packets", Paths.PacketsTemp}};
    for (auto& d : dirs)
        if (!CheckDirectory(TLangTrans(d.kind), d.path)) return false;

    // A previous job may have returned without its end step and left netmail open, so it is closed
    // before being selected again.
    NetArea.Close();
    if (!NetArea.SelectArea("Netmail", 0)) {
        log.Printf(1, "Message area Netmail must be defined");
        return false;
    }
    Packets.SetReadDirectory(Paths.PacketsIn);
    Packets.SetPktDirectory(Paths.PacketsOut, Paths.PacketsTemp);
    ReadPowerBBSAddress();

    if (printSettings) {
        log.Printf("Netmail: %s", NetArea.GetPath());
        log.Printf("Incoming packets: %s", Paths.PacketsIn);
        log.Printf("Outgoing packets: %s", Paths.PacketsOut);
        TAddressList own(20, 20);
        own.Add(TAddressX(Akas.GetMainAddress()));
        own.PrintSorted(log, "System AKA's: %s");
    }

    const std::string data = Join(Root, "data");
    if (!MakeDirs(data)) {
        log.Printf(1, "Directory creation error");
        return false;
    }
    // Netmail has no other guard against a packet sent twice: the table is kept even when
    // echomail is not checked.
    if (!Dupes.IsOpen() && !Dupes.ReadTable(data.c_str(), Options.DupeTableSize, Options.dupeArea))
        return false;
    if (!Journal.Open(data.c_str())) {
        log.Printf(1, "Unable to open the toss journal in %s", data.c_str());
        return false;
    }
    if (!Vovir->OpenVovir()) {
        log.Printf(1, "Could not initialize Vovir tossing");
        return false;
    }
    RecoverQQQ();
    CheckArchivers();
    // Netmail stays open for the whole job but without its lock. WriteNetmail relies on this open
    // area, and EndJob closes it.
    if (!OpenOrCreateArea(NetArea, true)) return false;
    NetArea.Unlock();
    NetArea.ScanMsgNumbers();
    return true;
}

// The frame around a job: lock the settings, set up, run the body, then the end step if asked for.
// The end step runs even when the body failed, and the body's result is what comes back. A failed
// lock or set-up returns before the body, with the switch already cleared.
bool TFidoTosser::RunJob(int16_t TMarrokCmdOptions::*jobSwitch, const char* title, int16_t kind, TJobEnd end,
                         const std::function<bool()>& body, TProfile* alsoLock) {
    // Cleared at the start: the program's job runner reads the switches left to know what is due.
    if (CmdOptions) CmdOptions->*jobSwitch = 0;
    TLockProfile lock(Jam);
    if (!Jam.IsLocked()) {
        log.Printf(1, "Unable to lock INI file(s)");
        return false;
    }
    // Optional, so that the second lock is taken only on request yet lasts to the end of the
    // function rather than the end of the if block.
    std::optional<TLockProfile> second;
    if (alsoLock) {
        second.emplace(*alsoLock);
        if (!alsoLock->IsLocked()) {
            log.Printf(1, "Unable to lock INI file(s)");
            return false;
        }
    }
    if (!BeginJob(title)) return false;
    // Set after BeginJob, which resets it to 0; set earlier, it would be lost and EndJob would
    // send no report.
    JobKind = kind;
    const bool ok = body();
    if (end == TJobEnd::EndStep) EndJob();
    return ok;
}

// The title is kept in a member because SendTossReport later uses it as the subject.
bool TFidoTosser::BeginJob(const char* title) {
    JobKind = 0;
    szcopy(JobTitle, title, sizeof JobTitle);
    log.Printf("%s", JobTitle);
    log.Printf("%s", GetFidoVersionText());
    if (!SetupTosser(true)) {
        Abort.AbortNow("Toss aborted - check Kazorin configuration");
        return false;
    }
    return true;
}

// The order is fixed by what each step needs. The totals are printed first because PrintStatistics
// also fills the report; the report goes out while netmail is still open and before the mail is
// compressed. The dupe table is written even after an abort, but the outbound is touched only
// without one.
void TFidoTosser::EndJob() {
    CloseArea(StoreArea1);
    CloseArea(StoreArea2);
    CloseArea(DupesArea);
    StorePacketsInfo();
    PrintTossTotals();
    if ((JobKind == 2 && Options.echoOut) || (JobKind == 1 && Options.echoIn)) SendTossReport();
    if (Dupes.IsOpen()) Dupes.WriteTable();
    if (!Abort.GetAborts()) {
        HandedToOutbound = false;
        // Attaches are made only when compression succeeded. The rescan signal below does not
        // depend on that result, only on whether something was handed over.
        if (CompressXmail()) CreateNetmailAttaches();
        // Whatever reached the outbound (new bundles, an updated one, bundles a killed run left):
        // the engine rescans and the next call takes it.
        if (HandedToOutbound && SemFlag) {
            // The engine watches the file's time: leave it empty with a new one.
            if (FILE* f = fopen(SemOutbound, "w"))
                fclose(f);
            else
                log.Printf(1, "Unable to signal the outbound rescan: %s", SemOutbound);
        }
    }
    NetArea.Close();
    log.Printf("All done.");
    if (Info) Info->SetText("");
}

// Builds the letter in the shared Msg, replacing what it held, and writes it to NetArea, which
// must be open. The text may be null, the names may not. Lines end in a carriage return, and the
// sender's name is added as a signature after three of them.
bool TFidoTosser::WriteNetmail(const TAddress& from, const TAddress& to, const char* fromName,
                               const char* toName, const char* subject, uint32_t attr, const char* text) {
    Msg.CreateMessage(from, to, fromName, toName, subject, TFidoAttr(attr));
    std::string body(text ? text : "");
    body += "\r\r\r";
    body += fromName;
    body += "\r";
    Msg.Text.PutBlock(body.data(), (unsigned)body.size());
    if (!NetArea.WriteMessage(Msg)) {
        log.Printf(1, "Error writing netmail message: %s", subject);
        return false;
    }
    return true;
}

void TFidoTosser::SendTossReport() {
    // Taken by reference so that the clear below empties the report held by Stat, not a copy.
    std::string& report = Stat.GetReport();
    if (report.empty()) return;
    WriteNetmail(Akas.GetMainAddress(), Akas.GetMainAddress(), "Mail Tosser", System.Sysop, JobTitle,
                 TFidoAttr::Local | TFidoAttr::KillSent, report.c_str());
    report.clear();
}

// ---- the statistics

bool TTossStat::TNoCase::operator()(const std::string& a, const std::string& b) const {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
}

TTossStat::TTossStat(TLogWrite& log) : TLogOwner(log) {
    Report.reserve(ReportSize);
}

void TTossStat::Reset() {
    Clock.Reset();
    Total = 0;
    Report.clear();
    Rows.clear();
    LastName.clear();
    // The cached pointer refers into Rows, so it has to be dropped whenever the rows are cleared.
    LastRow = nullptr;
}

// Netmail is counted under the empty name. The last row is remembered because messages of one area
// tend to follow each other: a run of them costs one lookup.
void TTossStat::CountMessage(const TFidoMsg& msg) {
    const char* area = msg.IsNetmail() ? "" : TFidoSubFields::GetText(msg.SubFields.AreaLine);
    // The whole tag: tags that differ only past a cut would share a row.
    const char* name = area ? area : "";
    // The null test is needed besides the name test: after a reset LastName is empty, which equals
    // the netmail name, and a first netmail message would otherwise go through a null pointer.
    if (!LastRow || strcasecmp(LastName.c_str(), name) != 0) {
        LastName = name;
        LastRow = &Rows[LastName];
    }
    ++*LastRow;
    ++Total;
}

void TTossStat::PrintStatistics() {
    char time[20];
    log.Printf("Toss completed, active for %s", Clock.GetTimeString(time, 0));
    unsigned long seconds = Clock.GetElapsed();
    // A job shorter than a second counts as one second, which avoids dividing by zero: 59 messages
    // then show as 59 msgs/sec, while 100 in 8 seconds show as 12.
    if (!seconds) seconds = 1;
    char line[120];
    snprintf(line, sizeof line, "Total messages processed: %ld (%ld msgs/sec)", (long)Total,
             (long)(Total / seconds));
    log.Printf("%s", line);
    // Without rows nothing is added here, so a job that counted no message does not get a report
    // just for its zero total.
    if (!Rows.empty()) {
        Report += "\n";
        Report += line;
        Report += "\n\n";
    }
    for (auto& row : Rows) {
        snprintf(line, sizeof line, "   %s: %ld messages", row.first.c_str(), (long)row.second);
        log.Printf("%s", line);
        // The log gets each row, the report only those that fit its size, with 1 for the newline.
        // A long row may be left out and a shorter one after it still be added.
        if (Report.size() + strlen(line) + 1 < ReportSize) {
            Report += line;
            Report += "\n";
        }
    }
}

// Pass-through messages and packets are not part of this sum; PrintTossTotals shows them
// separately.
unsigned long TFidoTosser::CountAllMessages() const {
    return Count.NetRead + Count.NetWritten + Count.NetIn + Count.EchoRead + Count.EchoWritten +
           Count.EchoIn + Count.EchoOut + Count.EchoSeenDupe + Count.EchoBad + Count.EchoDupe +
           Vovir->GetMoved();
}

void TFidoTosser::PrintTossTotals() {
    Stat.PrintStatistics();
    const unsigned long total = CountAllMessages();
    // Only tells whether there was work at all: a job that tossed or created packets without
    // counting a message still gets the totals.
    if (Count.PacketsTossed + Count.PacketsCreated + total) {
        if (Count.NetRead || Count.NetWritten || Count.NetIn)
            log.Printf("Netmail: %ld read, %ld written, %ld in", (long)Count.NetRead, (long)Count.NetWritten,
                       (long)Count.NetIn);
        if (Count.EchoRead || Count.EchoWritten || Count.EchoIn || Count.EchoOut || Count.EchoSeenDupe ||
            Count.EchoBad || Count.EchoDupe)
            log.Printf(
                "Echomail: %ld read, %ld written, %ld in, %ld out, %ld bad, %ld dupe, %ld pass-through, "
                "%ld seen dupe",
                (long)Count.EchoRead, (long)Count.EchoWritten, (long)Count.EchoIn, (long)Count.EchoOut,
                (long)Count.EchoBad, (long)Count.EchoDupe, (long)Count.EchoPassThru,
                (long)Count.EchoSeenDupe);
        if (Count.PacketsTossed + Count.PacketsCreated)
            log.Printf("Packets: %ld tossed, %ld created", (long)Count.PacketsTossed,
                       (long)Count.PacketsCreated);
        Vovir->LogVovirTotals();
        // This clock was reset in SetupTosser, so the rate covers the rest of the set-up as well
        // as the job.
        unsigned long seconds = JobStart.GetElapsed();
        if (!seconds) seconds = 1;
        log.Printf("Grand total %ld message%s in/out (%ld msg/s)", (long)total, OneS((long)total),
                   (long)(total / seconds));
    } else {
        log.Printf("No mail tossed");
    }
    // Closed in both cases, as SetupTosser opens it for each job, and last, because the totals
    // above still read its counters.
    Vovir->CloseVovir();
}
