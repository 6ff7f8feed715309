// Area list import and export on a frame: AREAS.BBS lines into bases, areas, AKA and node records,
// lists written by crashmail's crashexport, ECHOMAIL.NA descriptions, and export then re-import.
#include "programs/vesk/areaimport.h"

#include "prof/aka.h"
#include "prof/nodes.h"
#include "programs/vesk/tests/support/jobframe.h"
#include "programs/vesk/veskjobs.h"
#include "tools/testkit/files.h"
#include "tools/testkit/peer.h"
#include "util/strings.h"
#include "util/stringtable.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace {

// Runs the area import and export commands on a test frame and checks the records and log text
// they leave behind. A test writes a list into the install folder, and Run queues its path as the
// file dialog's answer and starts the command by number: 741 imports AREAS.BBS, 742 imports
// ECHOMAIL.NA and 751 exports both. The results are then read back from the profiles as area,
// base, node and AKA records. Records last through a test, so a second Run sees what the first one
// stored, and the re-import tests depend on that.
struct AreaImportTest : kaztest::TJobFrameTest {
    void SetUp() override {
        kaztest::TJobFrameTest::SetUp();
        // The main address becomes the origin AKA of new bases when the list itself gives none.
        // The exclamation mark in the system name is deliberate: the export test needs it to see
        // how the AREAS.BBS header treats that character.
        TSystemOptions s;
        s.Clear();
        szcopy(s.Name, "My ! System", sizeof s.Name);
        szcopy(s.Sysop, "Joe Sysop", sizeof s.Sysop);
        szcopy(s.MainAddress, "2:5020/100", sizeof s.MainAddress);
        Reg().mailer.WriteData(s);
    }
    std::string Write(const std::string& name, const std::string& text) {
        std::string path = install.Path() + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    int Run(int command, std::initializer_list<std::string> files) {
        // The dialogs take these paths in order, one each, so command 751 needs the AREAS.BBS path
        // before the ECHOMAIL.NA path. An empty list stands for a cancelled dialog.
        for (const std::string& f : files)
            chosen.push_back(f);
        // The result is 1 for a completed command and 0 when the dialog was cancelled, the file
        // could not be opened or another operation was running.
        return RunAreaImportExport(*frame, command);
    }
    std::vector<std::string> BaseTags() {
        TStringList l(1000, 1000);
        Reg().jam.GetTagList(TJamProfile::MsgBase(), l);
        std::vector<std::string> out;
        // GetString gives null past the last entry, which ends the loop. The tags keep the order
        // of the list, and the export test compares two such results including that order.
        for (unsigned i = 0; l.GetString(i); i++)
            out.push_back(l.GetString(i));
        return out;
    }
    bool HasArea(const char* tag) {
        TStringList l(1000, 1000);
        Reg().jam.GetTagList(TJamProfile::MsgArea(), l);
        return l.Find(tag, 0) != nullptr;
    }
    bool HasNode(const char* address) {
        TStringList l(1000, 1000);
        Reg().node.GetTagList(TNodeProfile::Node(), l);
        return l.Find(address, 0) != nullptr;
    }
};

TEST_F(AreaImportTest, LinesMakeBasesAreasAkasAndNodes) {
    // The start of a line selects the base format: P is pass-through, ! is JAM and $ is Squish.
    // The path's last part is the file name and the rest is the folder, so /j/AREA2 gives folder
    // /j and file AREA2, while /msg/ has no file name left.
    const std::string bbs = Write("areas.bbs", "P AREA1 2:5020/1 2 3\n"
                                               "P AREA5 2:5020/1\n"
                                               "!/j/AREA2 AREA2\n"
                                               "!/j/AREA3 AREA3 2:5020/7,8\n"
                                               "$/sq/AREA4 AREA4\n"
                                               "!/j/BADECHO BADECHO\n"
                                               "/msg/ NOPATH\n"
                                               "123 NUMBERED\n"
                                               "; comment\n"
                                               "/msg/LOCAL\n");
    ASSERT_EQ(Run(741, {bbs}), 1);

    // Without a header the first line is an area.
    TMsgAreaOptions a1 = Area("AREA1");
    EXPECT_STREQ(a1.BaseTag, "Echo1");
    // A pass-through area stores no messages, so both its file name and the folder of its base
    // stay empty.
    EXPECT_STREQ(a1.FileName, "");
    EXPECT_STREQ(a1.ImpExp, "2:5020/1 2 3");
    TMsgBaseOptions e1 = Base("Echo1");
    EXPECT_EQ(e1.Format, 1);
    EXPECT_EQ(e1.Type, 2);
    EXPECT_STREQ(e1.BaseName, "");
    // The list has no header and names no address for the base, so this is the main address
    // written in SetUp.
    EXPECT_STREQ(e1.OriginAka, "2:5020/100");
    EXPECT_STREQ(Area("AREA5").BaseTag, "Echo1"); // the pass-through base again

    // Two JAM areas of one folder share a base; Squish and the local BADECHO get their own.
    TMsgAreaOptions a2 = Area("AREA2"), a3 = Area("AREA3"), a4 = Area("AREA4"), bad = Area("BADECHO");
    EXPECT_STREQ(a2.BaseTag, a3.BaseTag);
    EXPECT_STREQ(a2.FileName, "AREA2");
    EXPECT_STREQ(a3.FileName, "AREA3");
    // The comma list 2:5020/7,8 is stored in the short form with spaces, where a bare number takes
    // zone and net from the address before it.
    EXPECT_STREQ(a3.ImpExp, "2:5020/7 8");
    TMsgBaseOptions jam = Base(a2.BaseTag);
    EXPECT_EQ(jam.Format, 3);
    EXPECT_STREQ(jam.BaseName, "/j");
    EXPECT_EQ(Base(a4.BaseTag).Format, 4);
    EXPECT_STREQ(Base(a4.BaseTag).BaseName, "/sq");
    EXPECT_STRNE(bad.BaseTag, a2.BaseTag);
    EXPECT_EQ(Base(bad.BaseTag).Type, 3);
    // Four bases hold six areas: Echo1 for AREA1 and AREA5, one for AREA2 and AREA3 in /j, one for
    // AREA4 in /sq and one for BADECHO, which shares the folder /j but differs in type.
    EXPECT_EQ(BaseTags().size(), 4u);

    // Unusable lines: only the path without a file name is reported.
    const std::string log = Log();
    EXPECT_NE(log.find("Area NOPATH: No path: /msg/"), std::string::npos);
    EXPECT_FALSE(HasArea("NOPATH"));
    EXPECT_FALSE(HasArea("NUMBERED"));
    EXPECT_NE(log.find("Total 6 areas configured"), std::string::npos);
    EXPECT_NE(log.find("6 new areas, 0 areas updated"), std::string::npos);

    // Every linked system has a node record, the base's AKA an AKA record.
    for (const char* n : {"2:5020/1", "2:5020/2", "2:5020/3", "2:5020/7", "2:5020/8"})
        EXPECT_TRUE(HasNode(n)) << n;
    TStringList akas(1000, 1000);
    Reg().mailer.GetTagList(TMailerProfile::Aka(), akas);
    EXPECT_NE(akas.Find("2:5020/100", 0), nullptr);
}

TEST_F(AreaImportTest, ReimportUpdatesLinksAndKeepsTheRest) {
    ASSERT_EQ(Run(741, {Write("a.bbs", "!/j/AREA2 AREA2 2:5020/1\n")}), 1);
    TMsgAreaOptions a = Area("AREA2");
    // An AREAS.BBS line carries neither description nor group, so an import has nothing to replace
    // them with and must leave the stored values alone.
    szcopy(a.name, "Kept description", sizeof a.name);
    szcopy(a.Group, "C", sizeof a.Group);
    Reg().jam.WriteData(a);

    // AREA6 follows an updated area on purpose: values loaded for AREA2 would show up in it if the
    // import carried them over to the next line.
    ASSERT_EQ(Run(741, {Write("b.bbs", "!/j/AREA2 AREA2 2:5020/9\n!/j/AREA6 AREA6\n")}), 1);
    TMsgAreaOptions again = Area("AREA2");
    EXPECT_STREQ(again.name, "Kept description");
    EXPECT_STREQ(again.Group, "C");
    // The links are replaced, not merged: 2:5020/1 from the first list is gone.
    EXPECT_STREQ(again.ImpExp, "2:5020/9");
    // The new area that follows takes nothing over from the one before it.
    TMsgAreaOptions fresh = Area("AREA6");
    EXPECT_STREQ(fresh.name, "");
    EXPECT_STREQ(fresh.Group, "");
    EXPECT_STREQ(fresh.BaseTag, again.BaseTag);
    EXPECT_EQ(BaseTags().size(), 1u);
    EXPECT_NE(Log().find("1 new areas, 1 areas updated"), std::string::npos);
}

TEST_F(AreaImportTest, NamesCutToTheFieldNeverShareAFile) {
    // Both names in /j cut to eight characters give LONGNAME. The first area keeps it and the
    // second gets a digit in place of the last character, LONGNAM1, since two areas on one file
    // would mix their messages.
    const std::string bbs = Write("cut.bbs", "!/j/LONGNAMEONE L1\n!/j/LONGNAMETWO L2\n!/k/LONGNAMEONE L3\n");
    ASSERT_EQ(Run(741, {bbs}), 1);
    EXPECT_STREQ(Area("L1").FileName, "LONGNAME");
    EXPECT_STREQ(Area("L2").FileName, "LONGNAM1");
    EXPECT_STREQ(Area("L3").FileName, "LONGNAME"); // another folder
    // A second run keeps each area on its own file.
    ASSERT_EQ(Run(741, {bbs}), 1);
    EXPECT_STREQ(Area("L1").FileName, "LONGNAME");
    EXPECT_STREQ(Area("L2").FileName, "LONGNAM1");
    EXPECT_NE(Log().find("0 new areas, 3 areas updated"), std::string::npos);
}

TEST_F(AreaImportTest, CancelledDialogOrMissingFileChangesNothing) {
    EXPECT_EQ(Run(741, {}), 0);
    // Here the dialog does return a path, but no such file exists, so the command fails at opening
    // and logs the full path.
    EXPECT_EQ(Run(741, {install.Path() + "/none.bbs"}), 0);
    EXPECT_NE(Log().find("Unable to open configuration file: " + install.Path() + "/none.bbs"),
              std::string::npos);
    EXPECT_TRUE(BaseTags().empty());
    // The dialog offered the default name and, the second time, the folder chosen before.
    ASSERT_EQ(filters.size(), 2u);
    EXPECT_EQ(filters[0], "areas.bbs|areas.bbs|");
    EXPECT_EQ(titles[0], "Import - AREAS.BBS");
    // The first dialog was cancelled, so there was no chosen folder to start from yet.
    EXPECT_EQ(startDirs[1], "");
    chosen.push_back(Write("x.bbs", "P X\n"));
    EXPECT_EQ(RunAreaImportExport(*frame, 741), 1);
    // The folder comes from the second dialog, whose file could not be opened: the choice is
    // remembered even when the import fails.
    EXPECT_EQ(startDirs[2], install.Path());
}

TEST_F(AreaImportTest, AnotherRunningOperationRefusesTheCommand) {
    // This object holds the frame's abort button until the test ends, and the button admits one
    // long operation at a time.
    TAbortButtonProcess other(frame->GetAbortButton());
    ASSERT_TRUE(other.CanStartProcess());
    EXPECT_EQ(Run(741, {Write("a.bbs", "P AREA1\n")}), 0);
    // No recorded title means that the refusal came before the dialog opened, so the operator is
    // not asked for a file in vain.
    EXPECT_TRUE(titles.empty());
}

TEST_F(AreaImportTest, EchomailNaSetsDescriptionsOfKnownAreas) {
    ASSERT_EQ(Run(741, {Write("a.bbs", "P ONE\nP TWO\n")}), 1);
    // The tag ends at the first tab or space and matches without regard to case, so "two" finds
    // TWO. Spacing inside a description is kept and trailing blanks are dropped. The last line has
    // a tag but no text and must not clear the description set above.
    ASSERT_EQ(Run(742, {Write("e.na", "; comment\n"
                                      "ONE\tFirst   area  \n"
                                      "two Second\twith tab\n"
                                      "UNKNOWN Nobody\n"
                                      "ONE\n")}),
              1);
    EXPECT_STREQ(Area("ONE").name, "First   area");
    EXPECT_STREQ(Area("TWO").name, "Second\twith tab");
    EXPECT_FALSE(HasArea("UNKNOWN"));
    // Only ONE and TWO count: the unknown tag creates no area, and the bare second ONE is not a
    // further update.
    EXPECT_NE(Log().find("0 new areas, 2 areas updated"), std::string::npos);
}

TEST_F(AreaImportTest, ExportSkipsLocalAreasAndReimportsToTheSameBases) {
    // One area of each format, plus the local BADECHO that the export has to leave out.
    ASSERT_EQ(Run(741, {Write("a.bbs", "P PASS 2:5020/1 2\n"
                                       "!/j/JAMA JAMA 2:5020/3\n"
                                       "$/sq/SQA SQA\n"
                                       "/msg/MSGA MSGA 1:1/1\n"
                                       "!/j/BADECHO BADECHO\n")}),
              1);
    TMsgAreaOptions jama = Area("JAMA");
    szcopy(jama.name, "Jam area", sizeof jama.name);
    Reg().jam.WriteData(jama);

    const std::string outBbs = install.Path() + "/out/areas.bbs", outNa = install.Path() + "/out/echomail.na";
    ASSERT_EQ(Run(751, {outBbs, outNa}), 1);
    const std::string bbs = kaztest::ReadFile(outBbs), na = kaztest::ReadFile(outNa);
    // The header separates system name and sysop with an exclamation mark, so the one inside the
    // name is written as a plus sign. The ECHOMAIL.NA header has no such separator and keeps the
    // name unchanged.
    EXPECT_EQ(bbs.rfind("My + System ! Joe Sysop\n", 0), 0u) << bbs;
    EXPECT_NE(na.find("; System: My ! System, Joe Sysop\n"), std::string::npos) << na;
    EXPECT_EQ(bbs.find("BADECHO"), std::string::npos);
    EXPECT_NE(bbs.find("!/j/JAMA"), std::string::npos);
    EXPECT_NE(bbs.find("$/sq/SQA"), std::string::npos);
    EXPECT_NE(bbs.find("2:5020/1 2"), std::string::npos);
    EXPECT_NE(na.find("JAMA                              Jam area\n"), std::string::npos) << na;
    EXPECT_NE(bbs.find("; End of AREAS.BBS\n"), std::string::npos);
    const auto basesBefore = BaseTags();

    ASSERT_EQ(Run(741, {outBbs}), 1);
    // The four are PASS, JAMA, SQA and MSGA. No new area also shows that the header line was not
    // read as one.
    EXPECT_NE(Log().find("0 new areas, 4 areas updated"), std::string::npos);
    EXPECT_EQ(BaseTags(), basesBefore);
    EXPECT_STREQ(Area("PASS").ImpExp, "2:5020/1 2");
    EXPECT_STREQ(Area("MSGA").ImpExp, "1:1/1");
}

// crashmail's own export of its configuration.
struct CrashexportTest : AreaImportTest {
    kaztest::TScratchDir peer{"kzx", true};
    void SetUp() override {
        // The skip returns from SetUp at once, so the records and the prefs file below are not
        // written, and the test body does not run.
        if (!kaztest::HaveProgram("crashexport"))
            GTEST_SKIP() << "crashexport is not installed (Debian package crashmail)";
        AreaImportTest::SetUp();
        const std::string T = peer.Path();
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before crashexport reads it. PASS.ECHO is given no format or path, which makes
        // it the pass-through case.
        std::ofstream(T + "/prefs") << "SYSOP \"Crash Tester\"\n"
                                       "LOGFILE \"" +
                                           T + "/log\"\nINBOUND \"" + T + "\"\nOUTBOUND \"" + T +
                                           "\"\nTEMPDIR \"" + T + "\"\nCREATEPKTDIR \"" + T +
                                           "\"\nAKA 2:999/2\n"
                                           "NODE 2:999/1 \"\" \"\"\nNODE 2:999/3 \"\" \"\"\n"
                                           "NETMAIL \"NETMAIL\" 2:999/2 MSG \"" +
                                           T +
                                           "/msg/NETMAIL\"\n"
                                           "AREA \"TEST.ECHO\" 2:999/2 MSG \"" +
                                           T +
                                           "/msg/TESTECHO\"\nDESCRIPTION \"A test echo\"\n"
                                           "EXPORT 2:999/1 2:999/3\n"
                                           "AREA \"JAM.ECHO\" 2:999/2 JAM \"" +
                                           T +
                                           "/jam/JAMECHO\"\nDESCRIPTION \"Jam one\"\nEXPORT 2:999/1\n"
                                           "AREA \"PASS.ECHO\" 2:999/2\nEXPORT 2:999/1 2:999/3\n";
    }
    std::string Export(const char* kind) {
        const std::string out = peer.Path() + "/" + kind;
        // A fatal assertion cannot be used in a function that returns a value. After a failed
        // export the path is still returned, and the caller's ASSERT on the import result decides
        // whether the test goes on.
        EXPECT_EQ(kaztest::RunPeer({"crashexport", peer.Path() + "/prefs", out, kind}, 30), 0);
        return out;
    }
};

TEST_F(CrashexportTest, ItsAreasBbsAndForwardListImport) {
    const std::string T = peer.Path();
    ASSERT_EQ(Run(741, {Export("AREASBBS")}), 1);
    const std::string log = Log();
    EXPECT_NE(log.find("File created at: Default origin, Crash Tester"), std::string::npos) << log;
    // Read as an area line, a header beginning "Default origin" would give the path Default and
    // the tag origin.
    EXPECT_FALSE(HasArea("origin")); // the header is no area

    TMsgAreaOptions msg = Area("TEST.ECHO"), jam = Area("JAM.ECHO"), pass = Area("PASS.ECHO");
    EXPECT_STREQ(msg.FileName, "TESTECHO");
    // The two links 2:999/1 and 2:999/3 end up in the short form, the second as its node number
    // alone.
    EXPECT_STREQ(msg.ImpExp, "2:999/1 3");
    EXPECT_EQ(Base(msg.BaseTag).Format, 2);
    // The path from the prefs file is split: its folder names the base, and TESTECHO is the file
    // name of the area.
    EXPECT_EQ(Base(msg.BaseTag).BaseName, T + "/msg");
    EXPECT_STREQ(jam.FileName, "JAMECHO");
    EXPECT_EQ(Base(jam.BaseTag).Format, 3);
    EXPECT_EQ(Base(jam.BaseTag).BaseName, T + "/jam");
    EXPECT_EQ(Base(pass.BaseTag).Format, 1);
    EXPECT_STREQ(pass.ImpExp, "2:999/1 3");
    // Tags of imported bases are generated and start with Echo, whatever the format of the base.
    for (const std::string& b : BaseTags())
        EXPECT_EQ(b.rfind("Echo", 0), 0u) << b;
    EXPECT_TRUE(HasNode("2:999/1"));
    EXPECT_TRUE(HasNode("2:999/3"));

    // Descriptions are set only on areas that already exist, so the forward list has to follow the
    // AREAS.BBS import.
    ASSERT_EQ(Run(742, {Export("FORWARD")}), 1);
    EXPECT_STREQ(Area("TEST.ECHO").name, "A test echo");
    EXPECT_STREQ(Area("JAM.ECHO").name, "Jam one");

    // Our export of it reads back as the same areas.
    ASSERT_EQ(Run(751, {install.Path() + "/x.bbs", install.Path() + "/x.na"}), 1);
    ASSERT_EQ(Run(741, {install.Path() + "/x.bbs"}), 1);
    // All three echo areas are found again by tag, so the round trip through the export adds none.
    EXPECT_NE(Log().find("0 new areas, 3 areas updated"), std::string::npos);
    EXPECT_STREQ(Area("JAM.ECHO").FileName, "JAMECHO");
    EXPECT_STREQ(Area("TEST.ECHO").ImpExp, "2:999/1 3");
}

} // namespace
