// The INI refresh on a frame: old files.ini sections into records, and msgarea.ini and line.ini
// rewritten in tag order with every key of every record kept.
#include "platform/eventloop.h"
#include "prof/files.h"
#include "prof/line.h"
#include "programs/vesk/tests/support/jobframe.h"
#include "programs/vesk/veskjobs.h"
#include "tools/testkit/files.h"
#include "util/strings.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace {

struct IniRefreshTest : kaztest::TJobFrameTest {
    void WriteFilesIni(const char* version) {
        std::ofstream(IniDir() + "/files.ini", std::ios::binary)
            << "[Kazorin Info]\r\nVersion=Kazorin " << version
            << "\r\n[FileArea]\r\nNEWS=News files\r\nSOFT=Software\r\nDOCS=Documents\r\n"
               "[AreaPath]\r\nNEWS=/f/news\r\nSOFT=/f/soft\r\nDOCS=/f/docs\r\n"
               "[AreaPassword]\r\nSOFT=secret\r\n"
               "[MagicRequest]\r\nFILES=All files\r\n[MagicFiles]\r\nFILES=/f/files.lst\r\n"
               "[MagicPassword]\r\nFILES=pw\r\n";
        Reg().files.Initialize();
    }
    std::string FilesIni() { return kaztest::ReadFile(IniDir() + "/files.ini"); }
    static size_t At(const std::string& text, const std::string& part) { return text.find(part); }
};

TEST_F(IniRefreshTest, OldFileAreasAndMagicNamesBecomeRecordsOnce) {
    WriteFilesIni("0.91");
    EXPECT_EQ(RefreshIni(*frame), 0);
    TFileAreaOptions soft;
    Reg().files.GetData(soft, "SOFT");
    EXPECT_STREQ(soft.Name, "Software");
    EXPECT_STREQ(soft.AreaPath, "/f/soft");
    EXPECT_STREQ(soft.AreaPassword, "secret");
    EXPECT_EQ(soft.AreaEnabled, 1);
    TMagicRequestOptions magic;
    Reg().files.GetData(magic, "FILES");
    EXPECT_STREQ(magic.MagicFiles, "/f/files.lst");
    EXPECT_STREQ(magic.MagicPassword, "pw");
    EXPECT_EQ(magic.MagicEnabled, 1);
    const std::string ini = FilesIni();
    for (const char* gone : {"[FileArea]", "[AreaPath]", "[AreaPassword]", "[MagicRequest]", "[MagicFiles]"})
        EXPECT_EQ(At(ini, gone), std::string::npos) << gone;
    EXPECT_EQ(At(ini, "Kazorin 0.91"), std::string::npos); // a fresh header
    const std::string log = Log();
    for (const char* line :
         {"<NEWS>, News files", "<SOFT>, Software", "<DOCS>, Documents", "<FILES>, All files"})
        EXPECT_NE(At(log, line), std::string::npos) << line;

    EXPECT_EQ(RefreshIni(*frame), 0);
    EXPECT_EQ(Count(Log(), "--- Refresh file areas ---"), 1);
}

TEST_F(IniRefreshTest, NewerFilesIniIsLeftAlone) {
    WriteFilesIni("0.92");
    const std::string before = FilesIni();
    RefreshIni(*frame);
    EXPECT_EQ(FilesIni(), before);
    EXPECT_EQ(At(Log(), "--- Refresh file areas ---"), std::string::npos);
}

TEST_F(IniRefreshTest, AnAbortedConversionIsOfferedAgain) {
    WriteFilesIni("0.91");
    kazplat::PostCallback([this] { frame->GetAbortButton().PressAbort(); });
    RefreshIni(*frame);
    std::string ini = FilesIni();
    EXPECT_NE(At(ini, "Kazorin 0.91"), std::string::npos);
    EXPECT_NE(At(ini, "[AreaPath]"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(IniDir() + "/msgarea.new"));

    RefreshIni(*frame);
    TFileAreaOptions docs;
    Reg().files.GetData(docs, "DOCS");
    EXPECT_STREQ(docs.AreaPath, "/f/docs");
    EXPECT_EQ(At(FilesIni(), "[AreaPath]"), std::string::npos);
}

TEST_F(IniRefreshTest, SortingKeepsEveryRecordInTagOrder) {
    for (const char* tag : {"Zeta", "alpha", "Beta"}) {
        TMsgAreaOptions a{};
        szcopy(a.tag, tag, sizeof a.tag);
        szcopy(a.name, (std::string("Area ") + tag).c_str(), sizeof a.name);
        szcopy(a.BaseTag, "B1", sizeof a.BaseTag);
        szcopy(a.ImpExp, "2:5020/1 2", sizeof a.ImpExp);
        Reg().jam.WriteData(a);
    }
    for (const char* tag : {"Z", "A"}) {
        TLineOptions l{};
        Reg().line.GetData(l, tag);
        szcopy(l.Name, tag, sizeof l.Name);
        Reg().line.WriteData(l);
        TAnswerOptions ans;
        Reg().line.GetData(ans);
        ans.AnswerRing = 3;
        Reg().line.WriteData(ans);
    }
    TEmsiSystemOptions emsi{};
    szcopy(emsi.Tag, "2:5020/1", sizeof emsi.Tag);
    szcopy(emsi.Value, "Their system", sizeof emsi.Value);
    Reg().line.WriteData(emsi);
    Reg().jam.Flush();
    Reg().line.Flush();
    const std::string oldArea = Ini("msgarea.ini");

    RefreshIni(*frame);
    const std::string area = Ini("msgarea.ini");
    ASSERT_NE(At(area, "[aalpha]"), std::string::npos) << area;
    EXPECT_LT(At(area, "[aalpha]"), At(area, "[aBeta]"));
    EXPECT_LT(At(area, "[aBeta]"), At(area, "[aZeta]"));
    EXPECT_EQ(Ini("msgarea.bak"), oldArea);
    EXPECT_FALSE(std::filesystem::exists(IniDir() + "/msgarea.new"));
    TMsgAreaOptions beta;
    Reg().jam.GetData(beta, "Beta");
    EXPECT_STREQ(beta.name, "Area Beta");
    EXPECT_STREQ(beta.ImpExp, "2:5020/1 2");

    const std::string line = Ini("line.ini");
    EXPECT_LT(At(line, "[LineA]"), At(line, "[LineZ]")) << line;
    EXPECT_TRUE(std::filesystem::exists(IniDir() + "/line.bak"));
    TLineOptions z{};
    Reg().line.GetData(z, "Z");
    TAnswerOptions ans;
    Reg().line.GetData(ans);
    EXPECT_EQ(ans.AnswerRing, 3); // the sub-record of the line's section came along
    TEmsiSystemOptions e{};
    Reg().line.GetData(e, "2:5020/1");
    EXPECT_STREQ(e.Value, "Their system");
    const std::string log = Log();
    EXPECT_NE(At(log, "Msgarea.ini sorted"), std::string::npos);
    EXPECT_NE(At(log, "Line.ini sorted"), std::string::npos);

    // The registry's profile goes on working on the renamed file.
    TMsgAreaOptions later{};
    szcopy(later.tag, "Later", sizeof later.tag);
    Reg().jam.WriteData(later);
    Reg().jam.Flush();
    EXPECT_NE(At(Ini("msgarea.ini"), "[aLater]"), std::string::npos);
    EXPECT_NE(At(Ini("msgarea.ini"), "[aZeta]"), std::string::npos);
}

TEST_F(IniRefreshTest, SectionsOfNoKindSurviveTheSort) {
    std::ofstream(IniDir() + "/line.ini", std::ios::binary)
        << "[Kazorin Info]\r\nVersion=Kazorin 0.73\r\n[Password]\r\n2:5020/1=secret\r\n[Line]\r\nB=Line "
           "B\r\n[LineB]\r\nComPort=COM2\r\n";
    std::ofstream(IniDir() + "/msgarea.ini", std::ios::binary)
        << "[Kazorin Info]\r\nVersion=Kazorin 0.73\r\n[Unknown]\r\nkey=value\r\n";
    RefreshIni(*frame);
    EXPECT_NE(Ini("line.ini").find("2:5020/1=secret"), std::string::npos) << Ini("line.ini");
    EXPECT_NE(Ini("line.ini").find("ComPort=COM2"), std::string::npos);
    EXPECT_NE(Ini("msgarea.ini").find("key=value"), std::string::npos) << Ini("msgarea.ini");
}

TEST_F(IniRefreshTest, ARunningOperationMakesItDoNothing) {
    WriteFilesIni("0.91");
    TAbortButtonProcess other(frame->GetAbortButton());
    ASSERT_TRUE(other.CanStartProcess());
    RefreshIni(*frame);
    EXPECT_NE(At(FilesIni(), "[AreaPath]"), std::string::npos);
    EXPECT_EQ(At(Log(), "Sorting"), std::string::npos);
}

} // namespace
