// The commander console: command lines typed into its input dialog (answered by the test) and
// given to the headless driver, each command's effect on the bases and msgarea.ini, and the
// commands it refuses.
#include "app/tests/dlgtest.h"
#include "platform/eventloop.h"
#include "support/tosstest.h"
#include "tools/testkit/files.h"
#include "tosser/driver.h"
#include "tosser/owner.h"
#include "util/cmdline.h"

#include <deque>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace tosstest;

namespace {

kaztest::TPrivateRunDirectory privateRunDirectory;

bool Exists(const std::string& p) {
    return access(p.c_str(), F_OK) == 0;
}

class Commander : public kaztest::TDialogTest {
protected:
    void SetUp() override {
        TDialogTest::SetUp();
        TPacketMaker maker(setup.Path("in"));
        for (const char* s : {"One", "Two", "Three"})
            maker.Echo("TEST.ECHO", s);
        maker.Close();
        TTossRun r(setup);
        ASSERT_TRUE(r.Toss());
        setup.AddArea("NEW.ONE", "JAM", "newone", "2:999/1");
        kazplat::SetMessageBoxResponder([this](const kazplat::TMessageBoxRequest& r) {
            boxes.push_back(r.caption + "|" + r.text);
            return IDOK;
        });
    }
    void TearDown() override {
        kazplat::SetMessageBoxResponder(nullptr);
        TDialogTest::TearDown();
    }
    // Each dialog: what it showed is noted, the next line is typed and OK pressed; past the
    // last line the dialog is cancelled.
    void Answer(std::deque<std::string> lines) {
        kazwin::SetDialogResponder([this, lines](TDialog& d) mutable {
            auto& in = static_cast<TInputDialog&>(d);
            titles.push_back(d.GetCaption());
            char text[200] = {};
            in.GetEdit()->GetText(text, sizeof text);
            shown.push_back(text);
            if (lines.empty()) return IDCANCEL;
            kazwin::SetControlText(in.GetEdit(), lines.front().c_str());
            lines.pop_front();
            return IDOK;
        });
    }
    std::string FileName(const char* tag) {
        TProfileFullPath ini(setup.Path("ini").c_str());
        TCaptureLog quiet;
        TJamProfile areas(quiet, ini);
        TMsgAreaOptions a{};
        areas.GetData(a, tag);
        return a.FileName;
    }

    TTossSetup setup;
    std::vector<std::string> shown, titles, boxes;
};

} // namespace

TEST_F(Commander, CommandsFromTheDialogWorkOnTheAreas) {
    TTossRun r(setup);
    Answer({"MPRINT TEST.ECHO NO.SUCH", "mcreate NOPE NEW.ONE", "mrename TEST.ECHO", "mrename TEST.ECHO a b",
            "MRename  TEST.ECHO  renamed", "frobnicate now", "pbbs"});
    EXPECT_TRUE(r.tosser.RunCommander(Frame) == false) << "some commands failed";
    // Every dialog showed the command before; the last one was cancelled.
    EXPECT_EQ(shown, (std::vector<std::string>{"", "MPRINT TEST.ECHO NO.SUCH", "mcreate NOPE NEW.ONE",
                                               "mrename TEST.ECHO", "mrename TEST.ECHO a b",
                                               "MRename  TEST.ECHO  renamed", "frobnicate now", "pbbs"}));
    EXPECT_EQ(titles[0], "Marrok Commander");
    EXPECT_TRUE(r.log.Has("JAM area: TEST.ECHO"));
    EXPECT_TRUE(r.log.Has("Message area not defined: NO.SUCH"));
    EXPECT_TRUE(r.log.Has("Message area not defined: NOPE"));
    EXPECT_TRUE(Exists(setup.Path("msg/newone.jhr"))) << "the next tag is created after the error";
    int syntax = 0;
    for (const std::string& l : r.log.lines)
        syntax += l.find("syntax: mrename area_tag new_file_name") != std::string::npos;
    EXPECT_EQ(syntax, 2);
    EXPECT_TRUE(r.log.Has("Area TEST.ECHO: Files renamed to renamed"));
    EXPECT_TRUE(Exists(setup.Path("msg/renamed.jhr")));
    EXPECT_FALSE(Exists(setup.Path("msg/testecho.jhr")));
    EXPECT_EQ(FileName("TEST.ECHO"), "renamed");
    EXPECT_EQ(setup.Subjects("TEST.ECHO"), (std::vector<std::string>{"One", "Two", "Three"}));
    EXPECT_EQ(boxes, std::vector<std::string>{"Marrok Commander|Unknown command: 'frobnicate'"});
    EXPECT_TRUE(r.log.Has("Available commander keywords:"));
    EXPECT_TRUE(r.log.Has("   mrename area_tag new_file_name"));
    EXPECT_TRUE(r.log.Has("Cannot open file"));

    // Opened again it shows the last command; an empty line ends it.
    shown.clear();
    Answer({"mpack TEST.ECHO", ""});
    r.log.Clear();
    EXPECT_TRUE(r.tosser.RunCommander(Frame));
    EXPECT_EQ(shown, (std::vector<std::string>{"pbbs", "mpack TEST.ECHO"}));
    EXPECT_TRUE(r.log.Has("Pack: TEST.ECHO"));
    EXPECT_EQ(setup.Subjects("TEST.ECHO"), (std::vector<std::string>{"One", "Two", "Three"}));
}

TEST_F(Commander, RenameRefusesNamesThatWouldCostFiles) {
    TTossRun r(setup);
    Answer({"mcreate NEW.ONE", "mrename TEST.ECHO newone", "mrename TEST.ECHO muchtoolong",
            "mrename TEST.ECHO ../up", "mrename NO.SUCH other"});
    r.tosser.RunCommander(Frame);
    EXPECT_TRUE(r.log.Has("Files of the name newone exist already"));
    EXPECT_TRUE(r.log.Has("File name must be a plain name of at most 8 characters: muchtoolong"));
    EXPECT_TRUE(r.log.Has("File name must be a plain name of at most 8 characters: ../up"));
    EXPECT_TRUE(r.log.Has("No such area NO.SUCH"));
    EXPECT_EQ(FileName("TEST.ECHO"), "testecho");
    EXPECT_EQ(setup.Subjects("TEST.ECHO"), (std::vector<std::string>{"One", "Two", "Three"}));
    EXPECT_TRUE(Exists(setup.Path("msg/newone.jhr")));
}

// The program's button as the frame builds it: its pump serves the program's waiting messages.
class TPumpingButton : public TAbortButton {
public:
    TPumpingButton(TLogWrite& log, TApplication& app) : TAbortButton(log), app(app) {}

protected:
    int DoOurPump() override { return app.PumpWaitingMessages() ? 1 : 0; }

private:
    TApplication& app;
};

TEST_F(Commander, AbortStopsTheListingOfAnArea) {
    // The operator presses Abort as the listing starts; its press waits in the queue until the
    // message base pumps the program's button.
    for (bool press : {false, true}) {
        SCOPED_TRACE(press ? "Abort pressed" : "no Abort");
        TCaptureLog log;
        TPumpingButton button(log, *App);
        ASSERT_EQ(&TAbortButton::GetAbortButton(), &button);
        TTossRun r(setup);
        kazwin::SetDialogResponder([&, first = true](TDialog& d) mutable {
            if (!first) return IDCANCEL;
            first = false;
            kazwin::SetControlText(static_cast<TInputDialog&>(d).GetEdit(), "mprint TEST.ECHO");
            if (press) kazplat::PostCallback([&] { button.PressAbort(); });
            return IDOK;
        });
        r.tosser.RunCommander(Frame);
        int listed = 0;
        for (const std::string& l : r.log.lines)
            listed += l.find(" msgNum=") != std::string::npos;
        EXPECT_TRUE(r.log.Has("JAM area: TEST.ECHO"));
        EXPECT_EQ(listed, press ? 0 : 3);
        EXPECT_EQ(button.GetAborts(), press ? 1 : 0);
    }
}

TEST_F(Commander, TheOwnersCommandOpensTheConsole) {
    TCaptureLog log;
    TAbortButton button(log);
    TMarrokCmdOptions options;
    TTosserOwner owner(log, button, setup.root.Path().c_str(), options);
    owner.InitTosserOwner();
    Answer({"mcreate NEW.ONE"});
    owner.CmUserCommand(TTosserOwner::CmCommander);
    EXPECT_EQ(shown.size(), 2u);
    EXPECT_TRUE(Exists(setup.Path("msg/newone.jhr")));
}

TEST_F(Commander, TheHeadlessDriverRunsCommandLines) {
    const std::string logFile = setup.Path("driver.log");
    std::vector<std::string> args = {"marrok",          "-l", logFile,         setup.root.Path(), "-c",
                                     "mcreate NEW.ONE", "-c", "mprint NEW.ONE"};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    EXPECT_EQ(TosserDriverMain((int)argv.size(), argv.data()), 0);
    EXPECT_TRUE(Exists(setup.Path("msg/newone.jhr")));
    const std::string text = kaztest::ReadFile(logFile);
    EXPECT_NE(text.find("JAM area: NEW.ONE"), std::string::npos) << text;
    EXPECT_TRUE(shown.empty()) << "no dialog";

    TCaptureLog log;
    EXPECT_EQ(RunTosserCommands(setup.root.Path().c_str(), {"mpack NO.SUCH"}, log), 1);
    EXPECT_TRUE(log.Has("Message area not defined: NO.SUCH"));
}
