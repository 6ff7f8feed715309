// The first-run configuration on a frame: a fresh install from the example files with its dialogs
// answered, updates from older configurations with their migrations, and an abandoned update whose
// retry still builds from the original files.
#include "platform/clock.h"
#include "prof/aka.h"
#include "programs/vesk/tests/support/jobframe.h"
#include "programs/vesk/veskjobs.h"
#include "tools/testkit/files.h"
#include "util/strings.h"
#include "util/stringtable.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

struct FirstRunTest : kaztest::TJobFrameTest {
    explicit FirstRunTest(bool shortRoot = false) : TJobFrameTest(shortRoot) {}
    std::vector<std::string> boxes, dialogs;
    std::string refuse; // the caption of a dialog that is cancelled
    std::string example = install.Root() + "/ini/example";

    void SetUp() override {
        kaztest::TJobFrameTest::SetUp();
        // The run's pauses pass on the virtual clock.
        kazplat::EnableVirtualClock(kazplat::TickCount());
        kazwin::SetDialogResponder([this](TDialog& d) {
            dialogs.push_back(d.GetCaption());
            return refuse == d.GetCaption() ? IDCANCEL : IDOK;
        });
        kazplat::SetMessageBoxResponder([this](const kazplat::TMessageBoxRequest& r) {
            boxes.push_back(r.text);
            return r.text == "Abort installation" ? IDYES : IDOK;
        });
        fs::create_directories(example);
        Put(example + "/zaz.ini", "[Kazorin Info]\r\nVersion=Kazorin 0.400\r\n[System]\r\nName=Example "
                                  "BBS\r\nSysop=Ex Sysop\r\nMainAddress=2:5020/999\r\n"
                                  "[MailPath]\r\nInbound=/example/in\r\n");
        Put(example + "/compress.ini", "[a]\r\nZIP=Zip archiver\r\n[aZIP]\r\next=zip\r\n");
        Put(example + "/nodes.ini", "[Node]\r\n2:5020/1=Uplink\r\n[Node2:5020/1]\r\nSysop=Up Link\r\n");
        Put(example + "/modem.ini", "[Modem]\r\nDefault=Default modem\r\n[ModemDefault]\r\nPreinit=ATZ\r\n");
        Put(example + "/line.ini",
            "[Behave]\r\nDefault=Default behaviour\r\n[BehaveDefault]\r\nDialTries=5\r\n"
            "[Line]\r\n@=Default line\r\n[Line@]\r\nComPort=COM1\r\nAnswerRing=2\r\n");
        Put(example + "/files.ini", "[a]\r\nSOFT=Software\r\n[aSOFT]\r\naF=/files/soft\r\n");
        Put(example + "/msgarea.ini", "[a]\r\nLOCAL=Local area\r\n[aLOCAL]\r\naB=Local\r\naF=local\r\n");
        Put(example + "/extevent.ini", "[ExternalEvent]\r\nBackup=Nightly backup\r\n[ExternalEventBackup]\r\n"
                                       "Program=/usr/bin/true\r\n");
        Put(example + "/vovir.ini", "[VovirConference]\r\n12=LOCAL\r\n");
    }
    void TearDown() override {
        kazplat::DisableVirtualClock();
        kaztest::TJobFrameTest::TearDown();
    }
    static void Put(const std::string& path, const std::string& text) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    void SetKazorinIni(bool fresh, bool update = true) {
        std::string text = "[VeskJobs]\r\nVersion=1\r\nRoot=" + install.Root() + "\r\n";
        if (update) text += "Update=" + example + "\r\n";
        if (fresh) text += "FirstTime=1\r\n";
        install.WriteIni(text);
    }
    std::string KazorinIni() { return kaztest::ReadFile(install.Path() + "/home/kazorin.ini"); }
    // An old configuration of that version in the INI folder.
    void OldConfiguration(const char* version) {
        const std::string ini = IniDir();
        const std::string head = std::string("[Kazorin Info]\r\nVersion=Kazorin ") + version + "\r\n";
        Put(ini + "/zaz.ini", head +
                                  "[System]\r\nName=Old BBS\r\nMainAddress=2:5020/50\r\n"
                                  "[MailPath]\r\nNetmail=/old/mail/netmail\r\nInbound=/old/in\r\n"
                                  "[Aka]\r\n2:5020/50=Old aka\r\n[Aka2:5020/50]\r\nAkaAddressMatch=All\r\n");
        Put(ini + "/line.ini",
            head + "[Password]\r\n2:5020/1=secret\r\n[Line]\r\nA=Old line\r\n[LineA]\r\nComPort=COM2\r\n");
        Put(ini + "/nodes.ini", head + "[Node]\r\n2:5020/1=Old uplink\r\n[Node2:5020/1]\r\nSysop=Old Up\r\n");
        Put(ini + "/msgarea.ini", head +
                                      "[a]\r\nECHO=Old echo\r\n[aECHO]\r\naB=Echo1\r\naF=echo\r\n"
                                      "[b]\r\nEcho1=Old base\r\n[bEcho1]\r\nbF=3\r\nbN=/old/jam\r\nbT=2\r\n");
        Put(ini + "/vovir.ini", head + "[Vovir]\r\nEnabled=1\r\nAddress=2:5020/50\r\n");
        Put(ini + "/route.ini",
            head + "[Route]\r\nOld=Old rule\r\n[RouteOld]\r\nTo=Direct\r\nFilter=All\r\n");
    }
    bool HasTag(TProfile& p, const char* prefix, const char* tag) {
        TStringList l(1000, 1000);
        p.GetTagList(prefix, l);
        return l.Find(tag, 1) != nullptr;
    }
};

TEST_F(FirstRunTest, WithoutUpdateNothingHappens) {
    SetKazorinIni(true, false);
    EXPECT_EQ(RunFirstTimeSetup(*frame, "Kazorin"), 1);
    EXPECT_EQ(Log().find("Creating Kazorin INI files"), std::string::npos);
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(fs::exists(IniDir() + "/msgarea.ini"));
}

TEST_F(FirstRunTest, AFreshInstallWritesEveryFile) {
    SetKazorinIni(true);
    fs::remove(IniDir() + "/winorder.x"); // the frame's own layout: the folder is empty then
    ASSERT_EQ(RunFirstTimeSetup(*frame, "Kazorin"), 1);
    const std::string root = install.Root();

    // msgarea.ini: the example's areas, the new-areas base and template, the netmail folder.
    EXPECT_TRUE(HasTag(Reg().jam, "a", "LOCAL"));
    TMsgBaseOptions folders = Base("Folders"), fresh = Base("New");
    EXPECT_EQ(folders.Format, 2);
    EXPECT_EQ(folders.Type, 4);
    EXPECT_EQ(std::string(folders.BaseName), root + "/folder");
    EXPECT_STREQ(folders.name, "Netmail areas");
    TMsgAreaOptions netmail = Area("Netmail");
    EXPECT_STREQ(netmail.BaseTag, "Folders");
    EXPECT_STREQ(netmail.FileName, "netmail");
    EXPECT_STREQ(netmail.name, "Netmail (Fido Outbound)");
    EXPECT_EQ(fresh.Format, 3);
    EXPECT_EQ(std::string(fresh.BaseName), root + "/jam");
    EXPECT_STREQ(fresh.name, "Message base for newly created areas");
    EXPECT_STREQ(Area("<new>").BaseTag, "New");

    // vovir.ini asks the gateway for its first conference.
    EXPECT_EQ(Reg().vovir.GetInt("Create", "Kazorin", 0), 1);
    TVovirOptions v;
    Reg().vovir.GetData(v);
    EXPECT_STREQ(v.Address, "2:5020/999");
    EXPECT_EQ(v.Enabled, 0);

    // zaz.ini: directories under the root, the example's system with its AKA, the tosser defaults.
    TKazorinDirectoriesOptions d;
    Reg().mailer.GetData(d);
    EXPECT_EQ(std::string(d.LogFiles), root + "/log");
    TSystemOptions sys;
    Reg().mailer.GetData(sys);
    EXPECT_STREQ(sys.Name, "Example BBS");
    EXPECT_TRUE(HasTag(Reg().mailer, "Aka", "2:5020/999"));
    TMailPathOptions mp;
    Reg().mailer.GetData(mp);
    EXPECT_EQ(std::string(mp.Inbound), root + "/inbound");
    TOutboundSetOptions os;
    Reg().mailer.GetData(os);
    EXPECT_EQ(std::string(os.SemOutbound), root + "/sem/outbound.sem");
    TMarrokOptions m;
    Reg().mailer.GetData(m);
    EXPECT_STREQ(m.DefaultArchiver, "PKT");
    EXPECT_EQ(m.dupeCheck, 1);

    // The other files, from the example set and the built-in defaults.
    TNodelistPathOptions np;
    Reg().nodelist.GetData(np);
    EXPECT_STREQ(np.IndexName, "kazorin.nl");
    EXPECT_TRUE(HasTag(Reg().nodelist, "Nodelist", "Nodelist"));
    EXPECT_TRUE(HasTag(Reg().compress, "a", "ZIP"));
    EXPECT_TRUE(HasTag(Reg().node, "Node", "2:5020/1"));
    EXPECT_TRUE(HasTag(Reg().modem, "Modem", "Default"));
    EXPECT_NE(Ini("modem.ini").find("Preinit=ATZ"), std::string::npos);
    TLineOptions line;
    Reg().line.GetData(line, "");
    EXPECT_STREQ(line.Name, "Example BBS");
    EXPECT_STREQ(line.LineModem, "Default");
    EXPECT_EQ(line.LineAutoAnswer, 1);
    EXPECT_NE(Ini("line.ini").find("AnswerRing=2"), std::string::npos); // the line's whole section
    TIpLineOptions ip;
    Reg().ip.GetData(ip);
    EXPECT_STREQ(ip.SystemName, "My TCP/IP Line");
    EXPECT_TRUE(HasTag(Reg().files, "a", "SOFT"));
    EXPECT_TRUE(HasTag(Reg().route, "Route", "Direct"));
    EXPECT_TRUE(HasTag(Reg().route, "Route", "FidoNet"));
    EXPECT_TRUE(HasTag(Reg().extEvent, "ExternalEvent", "Backup"));

    // The run happens once: Update is gone, FirstTime stays; nothing was moved.
    const std::string kazorin = KazorinIni();
    EXPECT_EQ(kazorin.find("Update="), std::string::npos);
    EXPECT_NE(kazorin.find("FirstTime=1"), std::string::npos);
    for (const auto& e : fs::directory_iterator(IniDir()))
        EXPECT_NE(e.path().extension(), ".old") << e.path();
    // The run's own boxes (the nodelist compiler may add one of its own about its log file).
    ASSERT_GE(boxes.size(), 2u);
    EXPECT_EQ(boxes.front().rfind("Kazorin has been installed on your system.", 0), 0u);
    EXPECT_EQ(boxes.back(), "Kazorin installation is completed");
    EXPECT_EQ(std::find(boxes.begin(), boxes.end(), "Abort installation"), boxes.end());
    EXPECT_GE(dialogs.size(), 6u); // system, mail paths, outbound, line, two TCP/IP
    const std::string log = Log();
    for (const char* file : {"nodelist.ini", "zaz.ini", "line.ini", "tcpip.ini", "msgarea.ini", "vovir.ini"})
        EXPECT_NE(log.find(std::string("Creating ") + file), std::string::npos) << file;
    EXPECT_NE(log.find("Fresh install!"), std::string::npos);
    EXPECT_NE(log.find("New Kazorin INI files created"), std::string::npos);

    EXPECT_EQ(RunFirstTimeSetup(*frame, "Kazorin"), 1);
    EXPECT_EQ(Count(Log(), "Creating Kazorin INI files"), 1);
}

TEST_F(FirstRunTest, UpdatesMigrateByTheOldVersion) {
    struct TCase {
        const char* version;
        bool passwords, newBase, folders;
    };
    for (const TCase c : {TCase{"0.73", true, true, true}, TCase{"0.80", false, false, true},
                          TCase{"0.95", false, false, false}}) {
        SCOPED_TRACE(c.version);
        for (const auto& e : fs::directory_iterator(IniDir()))
            if (e.path().filename() != "example") fs::remove_all(e.path());
        OldConfiguration(c.version);
        fs::create_directories(IniDir() + "/0400-1.old");
        SetKazorinIni(false);
        ASSERT_EQ(RunFirstTimeSetup(*frame, "Kazorin"), 1);

        // The old files went to the first free backup folder and came back as records.
        EXPECT_TRUE(fs::exists(IniDir() + "/0400-2.old/zaz.ini"));
        EXPECT_NE(Log().find("moved to folder '" + IniDir() + "/0400-2.old'"), std::string::npos);
        EXPECT_TRUE(HasTag(Reg().jam, "a", "ECHO"));
        EXPECT_TRUE(HasTag(Reg().line, "Line", "A"));
        EXPECT_TRUE(HasTag(Reg().mailer, "Aka", "2:5020/50"));
        EXPECT_TRUE(HasTag(Reg().route, "Route", "Old"));
        EXPECT_FALSE(HasTag(Reg().route, "Route", "Direct"));
        TSystemOptions sys;
        Reg().mailer.GetData(sys);
        EXPECT_STREQ(sys.Name, "Old BBS");

        TNodeOptions n;
        Reg().node.GetData(n, "2:5020/1");
        EXPECT_STREQ(n.Sysop, "Old Up");
        EXPECT_EQ(std::string(n.PacketPassword) == "secret", c.passwords);
        EXPECT_EQ(HasTag(Reg().jam, "b", "New"), c.newBase);
        EXPECT_EQ(HasTag(Reg().jam, "b", "Folders"), c.folders);
        if (c.folders) {
            EXPECT_STREQ(Base("Folders").BaseName, "/old/mail");
            EXPECT_STREQ(Area("Netmail").FileName, "netmail");
        }
        TVovirOptions v;
        Reg().vovir.GetData(v);
        EXPECT_EQ(v.Enabled, c.newBase ? 0 : 1); // reset below 0.74
        EXPECT_EQ(Reg().vovir.GetInt("Create", "Kazorin", 0), 0);
        EXPECT_EQ(KazorinIni().find("Update="), std::string::npos);
        fs::remove_all(IniDir() + "/0400-1.old");
        fs::remove_all(IniDir() + "/0400-2.old");
    }
}

TEST_F(FirstRunTest, AnAbandonedUpdateIsRetriedFromTheOriginalFiles) {
    OldConfiguration("0.73");
    SetKazorinIni(false);
    refuse = "Common TCP/IP settings";
    EXPECT_EQ(RunFirstTimeSetup(*frame, "Kazorin"), 0);
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back(), "Kazorin installation has been aborted");
    EXPECT_NE(std::find(boxes.begin(), boxes.end(), "Abort installation"), boxes.end());
    EXPECT_NE(KazorinIni().find("Update="), std::string::npos);
    for (const char* written :
         {"nodelist.ini", "zaz.ini", "compress.ini", "nodes.ini", "modem.ini", "line.ini"})
        EXPECT_TRUE(fs::exists(IniDir() + "/" + written)) << written;
    EXPECT_FALSE(HasTag(Reg().jam, "a", "ECHO")); // msgarea.ini comes after the TCP/IP step
    EXPECT_TRUE(fs::exists(IniDir() + "/0400-1.old/msgarea.ini"));

    refuse.clear();
    boxes.clear();
    ASSERT_EQ(RunFirstTimeSetup(*frame, "Kazorin"), 1);
    // The half-built files went aside; the configuration came from the first backup folder.
    EXPECT_TRUE(fs::exists(IniDir() + "/0400-2.old/zaz.ini"));
    EXPECT_TRUE(fs::exists(IniDir() + "/0400-1.old/msgarea.ini"));
    EXPECT_TRUE(HasTag(Reg().jam, "a", "ECHO"));
    EXPECT_TRUE(HasTag(Reg().jam, "b", "New")); // still migrated as from 0.73
    TNodeOptions n;
    Reg().node.GetData(n, "2:5020/1");
    EXPECT_STREQ(n.PacketPassword, "secret");
    const std::string kazorin = KazorinIni();
    EXPECT_EQ(kazorin.find("Update="), std::string::npos);
    EXPECT_EQ(kazorin.find("UpdateBackup="), std::string::npos);
}

TEST_F(FirstRunTest, NoRoomForABackupFolderEndsTheRunUntouched) {
    OldConfiguration("0.95");
    for (int i = 1; i <= 199; i++)
        fs::create_directories(IniDir() + "/0400-" + std::to_string(i) + ".old");
    Put(IniDir() + "/ini.old", "in the way\n"); // the last name is taken by a file
    SetKazorinIni(false);
    EXPECT_EQ(RunFirstTimeSetup(*frame, "Kazorin"), 0);
    EXPECT_NE(Log().find("Unable to create directory " + IniDir() + "/ini.old"), std::string::npos);
    EXPECT_TRUE(boxes.empty()); // not even the abort box
    EXPECT_NE(kaztest::ReadFile(IniDir() + "/zaz.ini").find("Kazorin 0.95"), std::string::npos);
    EXPECT_NE(KazorinIni().find("Update="), std::string::npos);
}

// The first run puts the nodelist under the root, and the index keeps each nodelist file's full path
// in a field of 99 characters: a short root.
struct FirstRunNodelistTest : FirstRunTest {
    FirstRunNodelistTest() : FirstRunTest(true) {}
};

TEST_F(FirstRunNodelistTest, TheNodelistNamesTheSystemAndItsLine) {
    SetKazorinIni(true);
    // The support network's list, enabled in the fresh nodelist.ini, holds this system's entry.
    Put(install.Root() + "/nodelist/KAZNET.123",
        ";A test nodelist\r\nZone,2,Zone_Two,Here,Zc,1-1,300,CM\r\nHost,5020,Net_5020,Here,Nc,1-1,300,CM\r\n"
        ",999,Sample_BBS,Moscow,Ivan_Petrov,7-095-555-1234,33600,CM,XA\r\n");
    ASSERT_EQ(RunFirstTimeSetup(*frame, "Kazorin"), 1);
    EXPECT_NE(std::find(dialogs.begin(), dialogs.end(), "Select your node address"), dialogs.end());
    TSystemOptions sys;
    Reg().mailer.GetData(sys);
    EXPECT_STREQ(sys.MainAddress, "2:5020/999");
    EXPECT_STREQ(sys.Name, "Sample BBS");
    EXPECT_STREQ(sys.Location, "Moscow");
    EXPECT_STREQ(sys.Sysop, "Ivan Petrov");
    TAkaOptions aka;
    Reg().mailer.GetData(aka, "2:5020/999");
    EXPECT_STREQ(aka.name, "Example BBS"); // the name before the nodelist's
    TLineOptions line;
    Reg().line.GetData(line, "");
    EXPECT_STREQ(line.Name, "Sample BBS");
    EXPECT_STREQ(line.Phone, "7-095-555-1234");
    EXPECT_EQ(std::string(line.Flags).rfind("CM", 0), 0u) << line.Flags;
    EXPECT_EQ(Reg().mailer.GetInt("Nodelist", "BrowseAddress", 0), 2);
}

} // namespace
