// The option dialogs, offscreen and driven by id: every dialog is opened through its profile-level
// entry function, each control is set, OK stores the record, the INI keys hold the values, and the
// dialog opened again shows them; Cancel leaves the file as it was. Then the nested editors, the
// PowerBBS forum boxes, and where the controls lie.
#include "app/combo.h"
#include "app/tests/dlgtest.h"
#include "app/tests/support/testframe.h"
#include "prof/compress.h"
#include "prof/msgarea.h"
#include "prof/powerbbs.h"
#include "prof/registry.h"
#include "setup/execute.h"
#include "setup/mailflow.h"
#include "setup/nodelist.h"
#include "setup/powerbbs.h"
#include "setup/system.h"
#include "setup/tests/support/rows.h"
#include "util/ddeconv.h"
#include "util/strings.h"

#include <QImage>
#include <QWidget>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

using namespace kaztest;

namespace {

// At namespace scope, so it is constructed before the tests run and lives until the process ends.
kaztest::TPrivateRunDirectory privateRunDirectory;

// Every test starts from this fixture and calls Prepare first, which fills the profiles and the
// forum file that the dialogs read. The four INI names go to the base fixture.
struct DialogsTest : TSetupDialogTest {
    DialogsTest() : TSetupDialogTest("SetupDlg", {"zaz.ini", "debug.ini", "compress.ini", "msgarea.ini"}) {}
    // Only the path is built here, from the base fixture's install directory, which already exists
    // when this member is initialised. The file itself appears with the first WriteForums.
    std::string forums = install.Path() + "/POWRCONF.BBS";

    // Makes one forum record in its packed form. A forum file is these byte strings joined without
    // separators, so the tests build one with Forum(a) + Forum(b).
    static std::string Forum(const std::string& name) {
        TPowerBBSForum0 r{};
        TPowerBBSForum f{};
        szcopy(f.Name, name.c_str(), sizeof f.Name);
        szcopy(f.MsgBase, "C:\\PBBS\\MSG", sizeof f.MsgBase);
        f.GetPacked(r);
        // The length is given explicitly because the record is binary: a zero byte would otherwise
        // end the string early and shift each record after it in the file.
        return std::string(reinterpret_cast<const char*>(r.Bytes), sizeof r.Bytes);
    }
    // Replaces the whole file. The temporary stream closes at the end of the statement, so the
    // bytes can be read as soon as this returns.
    void WriteForums(const std::string& bytes) { std::ofstream(forums, std::ios::binary) << bytes; }

    // What the dialogs list: an AKA, an archiver, PowerBBS forums and message areas.
    void Prepare() {
        TZazData& reg = Reg();
        AddHomeAka();
        // This profile is opened here on the registry's path and is local to Prepare, so it gets
        // its own Flush after the write.
        TCompressProfile compress(reg.path);
        TArchiverOptions zip{};
        szcopy(zip.Tag, "ZIP", sizeof zip.Tag);
        szcopy(zip.Name, "Zip archiver", sizeof zip.Name);
        compress.WriteData(zip);
        compress.Flush();
        TDebugOptions debug{};
        // Read first, then overwrite three fields, so that the rest of the debug record goes back
        // as it was. The "debug" row later expects these three values to survive an OK.
        reg.debug.GetData(debug);
        szcopy(debug.MailSlotTrace, "trace-slot", sizeof debug.MailSlotTrace);
        szcopy(debug.MailSlotName, "slot-name", sizeof debug.MailSlotName);
        szcopy(debug.MailSlotComputer, "host", sizeof debug.MailSlotComputer);
        reg.debug.WriteData(debug);
        // The first record takes no forum number: General becomes 1 and Netmail 2, which is why
        // the PowerBBS row picks "2 - " and expects "2 - Netmail".
        WriteForums(Forum("Header") + Forum("General") + Forum("Netmail"));
        TPowerBBSOptions power{};
        reg.mailer.GetData(power);
        szcopy(power.PowerConfPath, forums.c_str(), sizeof power.PowerConfPath);
        reg.mailer.WriteData(power);
        // Of the four areas only PNET and ANET pair format 8 with type 4, and only these two may
        // show up in the netmail box. PECHO differs in type and JNET in format. PNET is written
        // before ANET so that a list sorted by tag differs from the order of writing.
        AddArea("PNET", "Power netmail", "PB", 8, 4);
        AddArea("ANET", "Another netmail", "PB", 8, 4);
        AddArea("PECHO", "Power echomail", "PBE", 8, 2);
        AddArea("JNET", "Jam netmail", "JB", 3, 4);
        Save();
    }
    // Writes the message base and then an area that refers to it through BaseTag. Areas may share
    // a base: the calls for PNET and ANET both write "PB", the second time with the same values.
    void AddArea(const char* tag, const char* name, const char* baseTag, int format, int type) {
        TZazData& reg = Reg();
        TMsgBaseOptions base{};
        szcopy(base.tag, baseTag, sizeof base.tag);
        szcopy(base.name, baseTag, sizeof base.name);
        base.Format = int16_t(format);
        base.Type = int16_t(type);
        szcopy(base.BaseName, (install.Path() + "/base" + baseTag).c_str(), sizeof base.BaseName);
        reg.jam.WriteData(base);
        TMsgAreaOptions area{};
        szcopy(area.tag, tag, sizeof area.tag);
        szcopy(area.name, name, sizeof area.name);
        szcopy(area.BaseTag, baseTag, sizeof area.BaseTag);
        reg.jam.WriteData(area);
    }
};

// One row for each dialog: a name, its form, the function that opens it, the values to set by
// control id, and the INI keys expected afterwards as file, section, key and value. The optional
// last list holds what the reopened dialog shows where that differs from what was set, or for
// controls the row does not set.
std::vector<TRowDlg> Rows(const std::string& forums) {
    // Setting and showing may differ. A combo box is set by the start of an entry, so "ZIP - "
    // comes back as "ZIP - Zip archiver". Input may also be normalised: "2:5020/100 2:5020/101" is
    // stored and shown as "2:5020/100 101", and a dupe table size of 12000 comes back as 8000. The
    // zeros in the last lists check that choices not set here are off.
    return {
        {"directories",
         TDlgKazorinDirectoriesOptions::Form(),
         [](HWND h, TZazData& r) { return ExecuteKazorinDirectoriesDialog(h, r.mailer); },
         {{101, "..\\logs"}, {102, "tools"}, {103, "scratch/tmp"}},
         {{"zaz.ini", "KazorinDirectories", "LogFiles", "..\\logs"},
          {"zaz.ini", "KazorinDirectories", "ToolFiles", "tools"},
          {"zaz.ini", "KazorinDirectories", "TempFiles", "scratch/tmp"}}},
        {"system",
         TDlgSystemOptions::Form(),
         [](HWND h, TZazData& r) { return ExecuteSystemDialog(h, r.mailer); },
         {{101, "Test BBS"}, {102, "Somewhere"}, {103, "A. Sysop"}, {104, "2:5020/1 - "}, {105, "1"}},
         {{"zaz.ini", "System", "Name", "Test BBS"},
          {"zaz.ini", "System", "Location", "Somewhere"},
          {"zaz.ini", "System", "Sysop", "A. Sysop"},
          {"zaz.ini", "System", "MainAddress", "2:5020/1"},
          {"zaz.ini", "System", "AlwaysMain", "1"}},
         {{104, "2:5020/1 - Home"}}},
        {"aka",
         TDlgAkaOptions::Form(),
         [](HWND h, TZazData& r) { return ExecuteAkaDialog(h, r.mailer, "2:5020/7"); },
         {{101, "2:5020/7"}, {102, "Point Seven"}, {103, "2:5020/100 2:5020/101"}, {104, "1"}, {105, "1"}},
         {{"zaz.ini", "Aka", "2:5020/7", "Point Seven"},
          {"zaz.ini", "Aka2:5020/7", "AkaAddressMatch", "2:5020/100 101"},
          {"zaz.ini", "Aka2:5020/7", "AkaAllSystems", "1"},
          {"zaz.ini", "Aka2:5020/7", "AkaOnlyThis", "1"}},
         {{103, "2:5020/100 101"}}},
        {"domain",
         TDlgDomainOptions::Form(),
         [](HWND h, TZazData& r) { return ExecuteDomainDialog(h, r.mailer, "fidonet"); },
         {{101, "fidonet"}, {102, "FidoNet"}, {103, "1"}, {104, "fidonet.org"}, {105, "1 2 3 4"}},
         {{"zaz.ini", "Domain", "fidonet", "FidoNet"},
          {"zaz.ini", "Domainfidonet", "PrimaryDomain", "1"},
          {"zaz.ini", "Domainfidonet", "DomainName", "fidonet.org"},
          {"zaz.ini", "Domainfidonet", "Zones", "1 2 3 4"}}},
        {"debug",
         TDlgDebugOptions::Form(),
         [](HWND h, TZazData& r) { return ExecuteDebugDialog(h, r.debug); },
         {{101, "1"},
          {102, "0"},
          {103, "1"},
          {104, "0"},
          {105, "1"},
          {200, "0"},
          {201, "1"},
          {202, "1"},
          {203, "0"}},
         // The mail-slot values are no control's: they stay as they were.
         {{"debug.ini", "Debug", "Msg", "MsgRen SendingFiles mailToss"},
          {"debug.ini", "Debug", "Comm", "Handshake ZmHeader"},
          {"debug.ini", "Debug", "MailSlotTrace", "trace-slot"},
          {"debug.ini", "Debug", "MailSlotName", "slot-name"},
          {"debug.ini", "Debug", "MailSlotComputer", "host"}}},
        {"mail paths",
         TDlgMailPathOptions::Form(),
         [](HWND h, TZazData& r) { return ExecuteMailPathDialog(h, r.mailer); },
         {{101, "in"}, {102, "out"}, {104, "pkt/in"}, {105, "pkt/out"}, {106, "pkt/tmp"}},
         {{"zaz.ini", "MailPath", "Inbound", "in"},
          {"zaz.ini", "MailPath", "Outbound", "out"},
          {"zaz.ini", "MailPath", "PacketsIn", "pkt/in"},
          {"zaz.ini", "MailPath", "PacketsOut", "pkt/out"},
          {"zaz.ini", "MailPath", "PacketsTemp", "pkt/tmp"}}},
        {"outbound set",
         TDlgOutboundSetOptions::Form(),
         [](HWND h, TZazData& r) { return ExecuteOutboundSetDialog(h, r.mailer); },
         {{101, "1"}, {102, "0"}, {103, "bink/out"}, {104, "2"}, {105, "1"}, {106, "rescan.now"}},
         {{"zaz.ini", "OutboundSet", "ScanFrontDoor", "1"},
          {"zaz.ini", "OutboundSet", "ScanBinkley", "0"},
          {"zaz.ini", "OutboundSet", "BinkleyQueue", "bink/out"},
          {"zaz.ini", "OutboundSet", "DefBinkleyZone", "2"},
          {"zaz.ini", "OutboundSet", "BinkleyDomains", "1"},
          {"zaz.ini", "OutboundSet", "SemOutbound", "rescan.now"}}},
        {"mail process",
         TDlgMailProcessOptions::Form(),
         [](HWND h, TZazData& r) { return ExecuteMailProcessDialog(h, r.mailer); },
         {{102, "1"},
          {201, "1"},
          {202, "0"},
          {203, "1"},
          {204, "0"},
          {205, "0"},
          {206, "0"},
          {207, "0"},
          {208, "1"},
          {301, "tosser -x"}},
         {{"zaz.ini", "MailProcess", "TosserFlags", "tossExt mrokToss mrokBad mrokGMess"},
          {"zaz.ini", "MailProcess", "Tosser", "tosser -x"}},
         {{101, "0"}, {103, "0"}}},
        {"tosser",
         TDlgMarrokOptions::Form(),
         [](HWND h, TZazData& r) { return ExecuteMarrokDialog(h, r.mailer); },
         {{103, "1"},
          {106, "1"},
          {121, "1"},
          {122, "0"},
          {181, "ZIP - "},
          {182, "1"},
          {183, "BinkleyTerm"},
          {220, "1"},
          {221, "0"},
          {222, "12000"},
          {223, "1"},
          {231, "0"},
          {232, "1"},
          {233, "echotoss.log"},
          {234, "0"},
          {235, "1"}},
         {{"zaz.ini", "Marrok", "Flags", "newBad fixMove tossLocal dupeCheck dupeArea ScanEchoLog echoOut"},
          {"zaz.ini", "Marrok", "DefaultArchiver", "ZIP"},
          {"zaz.ini", "Marrok", "AddXmail", "1"},
          {"zaz.ini", "Marrok", "OutXmail", "3"},
          {"zaz.ini", "Marrok", "DupeTableSize", "8000"},
          {"zaz.ini", "Marrok", "ScanEchoLogName", "echotoss.log"}},
         {{101, "0"},
          {105, "0"},
          {181, "ZIP - Zip archiver"},
          {183, "BinkleyTerm (*.FLO, *.CLO, ...)"},
          {222, "8000"}}},
        {"PowerBBS",
         TDlgPowerBBSOptions::Form(),
         [](HWND h, TZazData& r) { return ExecutePowerBBSDialog(h, r.mailer); },
         {{101, "1"}, {103, "2 - "}, {104, "PNET - "}, {105, "All messages"}},
         {{"zaz.ini", "PowerBBS", "ConfigureForums", "1"},
          {"zaz.ini", "PowerBBS", "PowerConfPath", forums},
          {"zaz.ini", "PowerBBS", "ForumTemplate", "2"},
          {"zaz.ini", "PowerBBS", "PowerEmailArea", "PNET"},
          {"zaz.ini", "PowerBBS", "PowerMove", "2"}},
         {{103, "2 - Netmail"}, {104, "PNET - Power netmail"}}},
    };
}

} // namespace

TEST_F(DialogsTest, EveryDialogStoresWhatItsControlsWereSetTo) {
    // Called once for all rows, so they share one fixture and one set of files.
    Prepare();
    for (const TRowDlg& row : Rows(forums))
        RunDialogRow(*this, row, {.shownStates = true});
}

namespace {

// Counts the executes that reach it.
struct TPingServer : TDdeServer {
    using TDdeServer::TDdeServer;
    // Counted apart from the reply, because the client gets the same acknowledgement whatever it
    // sends.
    int pings = 0;
    // Acknowledges each execute but counts only the exact, case-sensitive name "Ping".
    int DispatchExecute(const HCONV__*, char* name, char*) override {
        if (std::string(name) == "Ping") ++pings;
        return int(DDE_FACK);
    }
};

// Waits for the child without blocking, serving events between the polls so that this process can
// still answer it. Returns the exit code, or -1 when the child was ended by a signal or had to be
// killed.
int WaitChild(pid_t pid) {
    int status = 0;
    // Counts nominal time: 20 per round makes 1000 rounds, about 20 seconds if each round takes
    // its full 20 ms.
    for (int waited = 0; waited < 20000; waited += 20) {
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        kazwin::ProcessEvents(20);
    }
    // Past the limit the child is killed, and the blocking waitpid then collects it so that no
    // zombie is left behind.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

} // namespace

// Two choices of one group in the file: the dialog shows the one the tosser acts on (the first).
TEST_F(DialogsTest, TheTosserDialogShowsTheUnknownAreaChoiceTheTosserUses) {
    Prepare();
    // Written straight to the profile, because the dialog could not produce two choices of one
    // group. In the rows above, control 103 is the one that stands for newBad.
    Reg().mailer.WriteString("Marrok", "Flags", "newBad newAbort dupeCheck");
    Save();
    Run([](HWND h, TZazData& r) { return ExecuteMarrokDialog(h, r.mailer); },
        [&](TDialog& d) {
            EXPECT_EQ(ControlValue(d, 103), "1");
            // The other choices of the group must be off, including the one for newAbort, although
            // its word is in the file too.
            for (int id : {101, 102, 104})
                EXPECT_EQ(ControlValue(d, id), "0") << id;
            return IDCANCEL;
        });
    Save();
}

TEST_F(DialogsTest, TosserOptionsNestedInTheMailProcessDialogAreStoredAtOnce) {
    std::string kazdde = std::string(KAZ_BIN_DIR) + "/kazdde";
    // Checked before anything is set up, since the test needs the client program to send the DDE
    // execute.
    if (!std::filesystem::exists(kazdde)) GTEST_SKIP() << "kazdde is not built";
    Prepare();
    // Declared before the server, so it is destroyed after it.
    TDdeInstance instance(nullptr);
    TPingServer dde(install.server.c_str(), "Setup");
    std::string before = File("zaz.ini");
    int ticks = 0, nested = 0;
    UINT_PTR timer = 0;
    // Stays 0 unless the inner dialog was reached, and becomes -1 if fork fails. The ASSERT_GT
    // further down catches both before WaitChild is given the value.
    pid_t client = 0;
    int result =
        Run([](HWND h, TZazData& r) { return ExecuteMailProcessDialog(h, r.mailer); },
            [&](TDialog& d) -> int {
                // The responder is called for both dialogs and tells them apart by resource id.
                // This branch is the outer one, and the nested call for the tosser dialog happens
                // inside its Click.
                if (d.GetResId() == TDlgMailProcessOptions::Form().ResId) {
                    // Gives the outer dialog a change to throw away: after its Cancel, TosserFlags
                    // must equal the value read before.
                    SetControl(d, 103, "1");
                    // Modal inside modal: returns once the tosser dialog is closed.
                    static_cast<TButton*>(d.GetControl(TDlgMailProcessOptions::CmMarrokOptions))->Click();
                    EXPECT_EQ(nested, 1);
                    return IDCANCEL;
                }
                ++nested;
                EXPECT_EQ(d.GetResId(), TDlgMarrokOptions::Form().ResId);
                // Typed as 3 and expected in the file as 3000, so the stored key also shows that
                // the field was converted.
                SetControl(d, 222, "3");
                // Another program's DDE execute and the timers are served while both dialogs are open;
                // once both have been seen the inner dialog is confirmed.
                client = fork();
                // In the child the alarm survives execl, so a client that hangs is ended after 30
                // seconds. If execl fails, _exit leaves with 127 without running the parent's exit
                // handlers or flushing its copied buffers, and WaitChild then reports 127 instead
                // of 0.
                if (client == 0) {
                    alarm(30);
                    execl(kazdde.c_str(), "kazdde", "-t", "10000", "execute", install.server.c_str(), "Setup",
                          "[Ping]", (char*)nullptr);
                    _exit(127);
                }
                // Captured by value below, because this local is gone once the responder returns,
                // while the timer goes on ticking.
                TDialog* inner = &d;
                // Fires every 10 ms and confirms the inner dialog only after at least three ticks
                // and exactly one ping. If either is not served while the dialogs are modal, the
                // inner dialog is not confirmed from here.
                timer = kazplat::SetTimer(nullptr, 0, 10, [&, inner](HWND, UINT_PTR, uint64_t) {
                    if (++ticks >= 3 && dde.pings == 1 && inner->IsWindow())
                        static_cast<TButton*>(inner->GetControl(IDOK))->Click();
                });
                // Leaves the inner dialog open after the responder returns, so that it is the
                // timer's click on OK that closes it.
                return kazwin::KeepOpen;
            });
    // The callback refers to locals of this test, so the timer must be gone before they are.
    KillTimer(nullptr, timer);
    // The outer dialog was cancelled, yet the nested dialog's value must be in the file below.
    EXPECT_EQ(result, 0);
    EXPECT_GE(ticks, 3);
    EXPECT_EQ(dde.pings, 1);
    ASSERT_GT(client, 0);
    EXPECT_EQ(WaitChild(client), 0); // acknowledged
    Save();
    std::string after = File("zaz.ini");
    EXPECT_EQ(IniValue(after, "Marrok", "DupeTableSize"), "3000");
    EXPECT_EQ(IniValue(after, "MailProcess", "TosserFlags"), IniValue(before, "MailProcess", "TosserFlags"));
}

namespace {

// A record nested in TWholeRecord, with its own form, so that an editor can be opened on a part of
// a larger record.
struct TPartRecord {
    char Name[20];
    int16_t Flag;
};
struct TWholeRecord {
    char Title[31];
    TPartRecord Part;
    int16_t Last;
};

const TForm& PartForm() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid. Each item ties a control id to a field of the record, and the record's size is
    // passed along with them.
    static const TForm form(0, "Part", sizeof(TPartRecord),
                            {FEdit(101, "&Name:", KAZ_FIELD(TPartRecord, Name)),
                             FCheck(102, "&Flag", KAZ_FIELD(TPartRecord, Flag))});
    return form;
}

// The part edited on its own, on a window handle.
int ExecutePartDialog(HWND owner, TPartRecord& part) {
    // Wraps the bare handle in a window object that can serve as the dialog's parent. It is
    // declared before the dialog so that it outlives it. With a null owner the dialog gets no
    // parent.
    TWindow alias(owner, &SetupModule());
    TSetupDialog dlg(owner ? &alias : nullptr, PartForm(), &part);
    // Turns the dialog's answer into the 1 or 0 that the dialog entry functions return, 1 for OK
    // only.
    return dlg.Execute() == IDOK ? 1 : 0;
}

const TForm& WholeForm() {
    static const TForm form(0, "Whole", sizeof(TWholeRecord),
                            {FEdit(101, "&Title:", KAZ_FIELD(TWholeRecord, Title)),
                             FButton(802, "On a &copy...",
                                     [](TSetupDialog& d) {
                                         // The lambda gets an untyped pointer to a copy of Part,
                                         // not to the record itself, and its result tells whether
                                         // the edit was confirmed. In the cases below, 0 leaves
                                         // Part untouched and 1 brings the copy back.
                                         d.RunOnCopy(KAZ_FIELD(TWholeRecord, Part), [](HWND h, void* part) {
                                             return ExecutePartDialog(h, *static_cast<TPartRecord*>(part));
                                         });
                                     }),
                             FCheck(103, "&Last", KAZ_FIELD(TWholeRecord, Last))});
    return form;
}

} // namespace

TEST_F(DialogsTest, NestedEditorOnACopy) {
    // The button to press, the answers of both dialogs, and then what the record must hold at the
    // end: title, name and flag.
    struct Case {
        const char* what;
        int button;
        int innerAnswer;
        int outerAnswer;
        const char* title;
        const char* name;
        int16_t flag;
    };
    const Case cases[] = {
        // On a copy: a refused edit leaves the part exactly as it was, even what the editor changed.
        {"on a copy, inner Cancel", 802, IDCANCEL, IDOK, "new title", "old name", 0},
        {"on a copy, inner OK", 802, IDOK, IDOK, "new title", "new name", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TWholeRecord record{};
        szcopy(record.Title, "old", sizeof record.Title);
        szcopy(record.Part.Name, "old name", sizeof record.Part.Name);
        // Neither 0 nor 1, so the check at the end can tell a value read back from the check box,
        // which is 1, from one never touched, which is still 7.
        record.Last = 7;
        TSetupDialog outer(Frame, WholeForm(), &record);
        int inner = 0;
        kazwin::SetDialogResponder([&](TDialog& d) -> int {
            // Both dialogs come through this one responder. The outer one is known by its address,
            // and anything else is the nested editor.
            if (&d == &outer) {
                SetControl(d, 101, "new title");
                // Returns only after the nested editor has closed, so inner has already been
                // raised to 1 when it is checked.
                static_cast<TButton*>(d.GetControl(c.button))->Click();
                EXPECT_EQ(inner, 1);
                return c.outerAnswer;
            }
            ++inner;
            SetControl(d, 101, "new name");
            SetControl(d, 102, "1");
            // With a Cancel alone the controls might never reach the copy, and the case would
            // prove little. The transfer below writes "new name" and 1 into it first, and "old
            // name" and 0 must still be found in the record.
            if (c.button == 802 && c.innerAnswer == IDCANCEL) {
                // What the editor wrote before it was refused is taken back as well.
                d.TransferData(tdGetData);
            }
            return c.innerAnswer;
        });
        outer.Execute();
        EXPECT_STREQ(record.Title, c.title);
        EXPECT_STREQ(record.Part.Name, c.name);
        EXPECT_EQ(record.Part.Flag, c.flag);
        EXPECT_EQ(record.Last, c.outerAnswer == IDOK ? 1 : 7); // read back only on the outer OK
    }
}

TEST_F(DialogsTest, PowerBBSBoxesReadTheStoredForumFileAndTheNetmailAreas) {
    Prepare();
    auto run = [](HWND h, TZazData& r) { return ExecutePowerBBSDialog(h, r.mailer); };
    // Lists the entries of a combo box in order. If the control is missing or of another kind the
    // result is empty, which fails the comparisons below rather than crashing.
    auto items = [](TDialog& d, int id) {
        std::vector<std::string> out;
        auto* box = dynamic_cast<TComboBox*>(d.GetControl(id));
        char buf[200];
        for (int i = 0; box && i < box->GetCount(); ++i) {
            box->GetString(buf, sizeof buf, i);
            out.push_back(buf);
        }
        return out;
    };
    // A length byte past its field reads as the field's width: 20 characters of the name.
    TPowerBBSForum0 wild{};
    // Fills the whole record with N and then sets three length bytes to 255, more than their
    // fields hold. A reader that trusted the length would run on into the next fields and show
    // more than 20 letters.
    memset(wild.Bytes, 'N', sizeof wild.Bytes);
    wild.Bytes[TPowerBBSForum0::NameOffset] = 255;
    wild.Bytes[TPowerBBSForum0::BaseOffset] = 255;
    wild.Bytes[TPowerBBSForum0::DescOffset] = 255;
    // The last 16 bytes are less than a full record and must add no entry. The box is left with
    // the empty entry, forum 1 and forum 2.
    WriteForums(Forum("Header") + Forum("General") +
                std::string(reinterpret_cast<const char*>(wild.Bytes), sizeof wild.Bytes) +
                "truncated record");
    EXPECT_EQ(Run(run,
                  [&](TDialog& d) {
                      EXPECT_EQ(items(d, 103),
                                (std::vector<std::string>{"", "1 - General", "2 - " + std::string(20, 'N')}));
                      // Netmail areas of PowerBBS bases only, sorted by tag.
                      EXPECT_EQ(items(d, 104),
                                (std::vector<std::string>{"ANET - Another netmail", "PNET - Power netmail"}));
                      // A template number past the forums shows no entry.
                      EXPECT_EQ(static_cast<TComboBox*>(d.GetControl(103))->GetSelIndex(), -1);
                      // The box follows the stored path, not the one being typed.
                      SetControl(d, 102, install.Path() + "/elsewhere.bbs");
                      // Still the empty entry and the two forums, although the path typed just
                      // before names a file that does not exist.
                      EXPECT_EQ(items(d, 103).size(), 3u);
                      return IDOK;
                  }),
              1);
    Save();
    // OK with no entry selected stores the template as 0.
    EXPECT_EQ(IniValue(File("zaz.ini"), "PowerBBS", "ForumTemplate"), "0");
    EXPECT_EQ(IniValue(File("zaz.ini"), "PowerBBS", "PowerConfPath"), install.Path() + "/elsewhere.bbs");

    // A file of the first record alone, and a missing file: the empty entry only.
    for (bool exists : {true, false}) {
        SCOPED_TRACE(exists ? "one record" : "missing");
        // The temporary stream is closed at the end of this statement, before the dialog opens and
        // reads the file.
        if (exists) std::ofstream(install.Path() + "/elsewhere.bbs", std::ios::binary) << Forum("Header");
        Run(run, [&](TDialog& d) {
            EXPECT_EQ(items(d, 103), std::vector<std::string>{""});
            return IDCANCEL;
        });
        std::filesystem::remove(install.Path() + "/elsewhere.bbs");
    }
}

TEST_F(DialogsTest, TaggedRecordsAndRecordLevelEntries) {
    Prepare();
    // A changed address keeps the AKA of the old one and adds the new.
    EXPECT_EQ(Run([](HWND h, TZazData& r) { return ExecuteAkaDialog(h, r.mailer, "2:5020/1"); },
                  [](TDialog& d) {
                      // Confirms that the dialog opened on the existing AKA. Its name is not
                      // edited, so the new address must take "Home" along.
                      EXPECT_EQ(ControlValue(d, 102), "Home");
                      SetControl(d, 101, "2:5020/2");
                      return IDOK;
                  }),
              1);
    Save();
    // Both addresses must be there: the edit is stored under the new tag without removing the old
    // one.
    EXPECT_EQ(IniValue(File("zaz.ini"), "Aka", "2:5020/1"), "Home");
    EXPECT_EQ(IniValue(File("zaz.ini"), "Aka", "2:5020/2"), "Home");

    // A domain added with an empty tag is kept under "@", its section "Domain@"; OK without a change
    // still stores the record.
    EXPECT_EQ(Run([](HWND h, TZazData& r) { return ExecuteDomainDialog(h, r.mailer, ""); },
                  [](TDialog& d) {
                      SetControl(d, 104, "example.net");
                      return IDOK;
                  }),
              1);
    Save();
    EXPECT_EQ(IniValue(File("zaz.ini"), "Domain@", "DomainName"), "example.net");
    EXPECT_EQ(Run([](HWND h, TZazData& r) { return ExecuteOutboundSetDialog(h, r.mailer); },
                  [](TDialog&) { return IDOK; }),
              1);
    Save();
    // IniValue gives "<no key>" when a key is absent, so this checks that the key was written,
    // whatever its value.
    EXPECT_NE(IniValue(File("zaz.ini"), "OutboundSet", "ScanBinkley"), "<no key>");

    // The record-level form edits the caller's record and touches no file.
    std::string files = AllFiles();
    TMailPathOptions paths{};
    szcopy(paths.Inbound, "first/in", sizeof paths.Inbound);
    // Set directly rather than through Run, since this form of the function takes a bare record
    // and no registry.
    kazwin::SetDialogResponder([](TDialog& d) {
        EXPECT_EQ(ControlValue(d, 101), "first/in");
        SetControl(d, 102, "first/out");
        return IDOK;
    });
    EXPECT_EQ(ExecuteMailPathDialog(Frame->GetHandle(), paths), 1);
    EXPECT_STREQ(paths.Outbound, "first/out");
    kazwin::SetDialogResponder([](TDialog& d) {
        SetControl(d, 101, "changed");
        return IDCANCEL;
    });
    // Opened without an owner this time. Cancel must leave "first/in" in the record although the
    // control was changed.
    EXPECT_EQ(ExecuteMailPathDialog(nullptr, paths), 0);
    EXPECT_STREQ(paths.Inbound, "first/in");
    // Writes out anything still pending, so that a change wrongly made to the registry would show
    // in the comparison.
    Save();
    EXPECT_EQ(AllFiles(), files);
}

TEST_F(DialogsTest, ControlsLieInsideTheirDialogAndLabelsShowWhole) {
    Prepare();
    struct Shot {
        const char* png;
        std::function<int(HWND, TZazData&)> run;
    };
    const Shot shots[] = {
        {"setup-system.png", [](HWND h, TZazData& r) { return ExecuteSystemDialog(h, r.mailer); }},
        {"setup-tosser.png", [](HWND h, TZazData& r) { return ExecuteMarrokDialog(h, r.mailer); }},
        {"setup-powerbbs.png", [](HWND h, TZazData& r) { return ExecutePowerBBSDialog(h, r.mailer); }},
    };
    std::string dir = std::string(KAZ_BIN_DIR) + "/../test-output";
    std::filesystem::create_directories(dir);
    for (const Shot& shot : shots) {
        SCOPED_TRACE(shot.png);
        Run(shot.run, [&](TDialog& d) {
            // Lets pending layout and paint events run first, since positions and sizes are
            // measured next.
            kazwin::ProcessEvents(20);
            QWidget* dialog = d.GetWidget();
            QRect inside(QPoint(0, 0), dialog->size());
            int labels = 0;
            for (TWindow* w : d.GetChildren()) {
                QWidget* q = w->GetWidget();
                // Asks whether the control would be visible if the dialog were, so the check does
                // not depend on the dialog being on a screen. Hidden controls are not measured.
                if (!q || !q->isVisibleTo(dialog)) continue;
                // Mapped to the dialog's coordinates, because a control may sit inside another
                // widget and its own position would then be relative to that one.
                QRect at(q->mapTo(dialog, QPoint(0, 0)), q->size());
                EXPECT_TRUE(inside.contains(at)) << w->GetId() << " " << w->GetCaption();
                char text[300] = "";
                // An edit field also passes the cast to TStatic, so it is excluded by name: its
                // content is data and may be longer than the field. For edits and other controls
                // the text stays empty, and only their position is checked.
                if (auto* s = dynamic_cast<TStatic*>(w); s && !dynamic_cast<TEdit*>(w))
                    s->GetText(text, sizeof text);
                if (dynamic_cast<TButton*>(w) || dynamic_cast<TCheckBox*>(w) || dynamic_cast<TGroupBox*>(w))
                    w->GetWindowText(text, sizeof text);
                if (!text[0]) continue;
                ++labels;
                // Wide and tall enough for its whole text (a push button at least for the text itself).
                if (dynamic_cast<TButton*>(w))
                    EXPECT_GE(q->width(),
                              q->fontMetrics().horizontalAdvance(QString::fromLatin1(text).remove('&')))
                        << text;
                else
                    EXPECT_GE(q->width(), q->minimumSizeHint().width()) << text;
                EXPECT_GE(q->height(), q->minimumSizeHint().height()) << text;
            }
            // Guards against a loop that found almost no text and so passed without checking
            // anything.
            EXPECT_GT(labels, 3);
            EXPECT_TRUE(kazwin::GrabPng(&d, (dir + "/" + shot.png).c_str()));
            return IDCANCEL;
        });
        // Loads the picture back from disk, which proves that a readable image was written.
        EXPECT_FALSE(QImage(QString::fromStdString(dir + "/" + shot.png)).isNull());
    }
}

TEST_F(DialogsTest, AComboBoxEntryIsEditedInItsOwnDialogAndStoredAtOnce) {
    Prepare();
    // The entry the box shows now, not the one the record held when the dialog opened.
    struct TPick {
        char Aka[30];
    };
    // The form is static and its lambdas capture nothing: all they need comes from the dialog they
    // are given. The first builds the box from the AKA records of the mailer profile.
    static const TForm form(0, "Pick", sizeof(TPick),
                            {FCombo(104, "&Address:", KAZ_FIELD(TPick, Aka),
                                    [](TSetupDialog& d, const TFormItem& it) -> TControl* {
                                        return new TZazComboBoxProf(&d, it.id, it.at.size,
                                                                    d.GetZazData().mailer,
                                                                    TMailerProfile::Aka());
                                    }),
                             FButton(803, "&Edit...", [](TSetupDialog& d) {
                                 // Takes the tag from the box as it stands at the click. For
                                 // "2:5020/1 - Home" the nested dialog opens on 2:5020/1.
                                 std::string tag = d.CurrentText(104);
                                 ExecuteAkaDialog(d.GetHandle(), d.GetZazData().mailer, tag.c_str());
                             })});
    // Starts out empty, so an address seen in the nested dialog can only have come from the box.
    TPick pick{};
    TSetupDialog outer(Frame, form, &pick);
    std::string opened;
    kazwin::SetDialogResponder([&](TDialog& d) -> int {
        if (&d == &outer) {
            SetControl(d, 104, "2:5020/1 - ");
            static_cast<TButton*>(d.GetControl(803))->Click();
            // Cancelling the outer dialog must not undo the rename, which the nested dialog has
            // already stored.
            return IDCANCEL;
        }
        opened = ControlValue(d, 101);
        SetControl(d, 102, "Home, renamed");
        return IDOK;
    });
    EXPECT_EQ(outer.Execute(), IDCANCEL);
    EXPECT_EQ(opened, "2:5020/1");
    Save();
    EXPECT_EQ(IniValue(File("zaz.ini"), "Aka", "2:5020/1"), "Home, renamed");
}

namespace {

// Dialogs say under a field what it may hold or where its choices come from.
TEST(DialogNotes, AFieldSaysWhatItMayHold) {
    struct Case {
        const TForm& form;
        int after; // the note follows this control
        // Both texts must occur in one and the same static item. Finding them in two separate
        // items does not count.
        const char* says[2];
    } cases[] = {
        {TDlgNodelistOptions::Form(), 104, {"NODELIST.999", "newest"}},
        {TDlgSystemOptions::Form(), 104, {"System a.k.a. addresses", "Insert"}},
    };
    for (const Case& c : cases) {
        bool after = false, said = false;
        // Reads the form's template directly, so no dialog is opened and no profile is needed.
        for (const TDialogItemRes& it : c.form.Template().Items) {
            // Once set, this stays set for the rest of the template, so the note may come at any
            // place after the control, not just right behind it.
            if (it.Id == c.after) after = true;
            // An item may have no text, and a null pointer must not reach std::string.
            const std::string text = it.Text ? it.Text : "";
            if (after && it.Kind == TDialogItemRes::Static && text.find(c.says[0]) != std::string::npos &&
                text.find(c.says[1]) != std::string::npos)
                said = true;
        }
        EXPECT_TRUE(said) << c.form.Caption;
    }
}

} // namespace
