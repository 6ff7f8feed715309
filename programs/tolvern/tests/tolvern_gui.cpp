// The line program's frame in this test program, beside a server hosted here: the title and the
// state lines follow the port, the system command 10 toggles the line, and the pretty tile places
// the three windows (its arithmetic and on the frame).
#include "platform/eventloop.h"
#include "platform/rundir.h"
#include "platform/win/testing.h"
#include "prof/registry.h"
#include "programs/tolvern/tests/support/lineinstall.h"
#include "programs/tolvern/tolvern.h"
#include "tools/testkit/serverhost.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>

namespace {

kaztest::TPrivateRunDirectory privateRunDirectory;

TEST(PrettyTile, PlacesTheThreeWindowsWithAMarginOfATenthCaption) {
    struct Case {
        int w, h, caption, margin;
        TRect log, info, modem;
    } cases[] = {
        // x, y, right, bottom
        {600, 400, 20, 3, {3, 3, 597, 203}, {3, 206, 403, 397}, {406, 206, 597, 397}},
        {600, 400, 29, 3, {3, 3, 597, 203}, {3, 206, 403, 397}, {406, 206, 597, 397}},
        {901, 601, 50, 5, {5, 5, 896, 305}, {5, 310, 605, 596}, {610, 310, 896, 596}},
    };
    for (const Case& c : cases) {
        TPrettyTile t = PrettyTileRects(c.w, c.h, c.caption);
        EXPECT_EQ(t.margin, c.margin) << c.w;
        EXPECT_EQ(t.log, c.log) << c.w;
        EXPECT_EQ(t.info, c.info) << c.w;
        EXPECT_EQ(t.modem, c.modem) << c.w;
    }
}

class TolvernFrame : public ::testing::Test {
protected:
    TolvernFrame() : install({"TolGui"}) {
        kazplat::SetServerName("TolGui");
        TZazData::DeleteZazData();
        TProfilePath::ResetWinIniTried();
    }
    ~TolvernFrame() override {
        if (frame) {
            if (frame->IsWindow()) frame->Destroy(0);
            delete frame;
        }
        host.reset();
        app.reset();
        TZazData::DeleteZazData();
        MSG m;
        while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE))
            if (m.message != WM_QUIT) DispatchMessage(&m);
    }
    void Start(std::vector<std::string> args) {
        args.insert(args.begin(), "tolvern");
        for (std::string& a : args)
            argv.push_back(a.data());
        app = std::make_unique<TTolvernApplication>(int(argv.size()), argv.data());
        host = std::make_unique<kaztest::TServerHost>("TolGui", false);
        host->site.mailEvents['A'] = "NIGHT";
        host->site.pump = [] { kazwin::ProcessEvents(0); };
        app->InitMainWindow();
        frame = static_cast<TTolvernFrame*>(app->GetFrameWindow());
        frame->Attr.W = 800;
        frame->Attr.H = 560;
        ASSERT_TRUE(frame->Create());
        frame->Show(SW_SHOWNORMAL);
    }
    bool Until(const std::function<bool()>& done, int ms = 20000) { return host->PumpUntil(done, ms); }
    TRect InClient(TWindow* w) {
        TRect r = w->GetWindowRect();
        TPoint p = frame->GetMDIClient()->ScreenToClient(TPoint(r.left, r.top));
        return TRect(p, r.Size());
    }

    tolverntest::TLineInstall install;
    std::vector<char*> argv;
    std::unique_ptr<TTolvernApplication> app;
    std::unique_ptr<kaztest::TServerHost> host;
    TTolvernFrame* frame = nullptr;
};

TEST_F(TolvernFrame, TitleAndStateFollowThePortAndSystemCommandTenTogglesIt) {
    Start({"-L", "A", "-DO"});
    ASSERT_TRUE(Until([&] { return frame->GetDoor()->GetBehaviour() == "NIGHT"; }));
    ASSERT_TRUE(Until([&] { return frame->GetShownTitle() == "A"; }));
    EXPECT_FALSE(frame->GetDoor()->IsPortOpen()) << "-DO";

    frame->SendCommand(kazdoor::CmOpenLine);
    ASSERT_TRUE(Until([&] { return frame->GetDoor()->IsModemReady(); }));
    ASSERT_TRUE(Until([&] { return frame->GetShownTitle() == "A - Test line"; })) << frame->GetShownTitle();
    EXPECT_TRUE(host->Recorded("A:PortOpened()"));
    // The door's lines are the information window's.
    EXPECT_STREQ(frame->GetInfoLine(kazdoor::TTolvernDoor::InfoLineState).GetTitle(), "Line state");
    EXPECT_TRUE(Until([&] {
        return std::string(frame->GetInfoLine(kazdoor::TTolvernDoor::InfoLineState).GetText()) ==
               frame->GetDoor()->GetStateString();
    })) << frame->GetInfoLine(kazdoor::TTolvernDoor::InfoLineState).GetText();
    EXPECT_STREQ(frame->GetInfoLine(kazdoor::TTolvernDoor::InfoBehaviour).GetTitle(), "Current behaviour");
    EXPECT_STREQ(frame->GetInfoLine(kazdoor::TTolvernDoor::InfoBehaviour).GetText(), "NIGHT");
    // So are the transfer progress lines, idle between sessions.
    std::vector<std::string> rows;
    TSmartListBoxData& info = frame->GetInfoLog().GetListBoxData();
    for (unsigned i = 0; i < info.GetListBoxItemCount(); ++i)
        if (auto* line = dynamic_cast<TInfoLogLine*>(info.GetListBoxItem(i)))
            rows.push_back(std::string(line->GetTitle()) + "=" + line->GetText());
    EXPECT_NE(std::find(rows.begin(), rows.end(), "Send=idle"), rows.end()) << ::testing::PrintToString(rows);
    EXPECT_NE(std::find(rows.begin(), rows.end(), "Receive=idle"), rows.end())
        << ::testing::PrintToString(rows);

    // The line's status as it stands, for the eye.
    frame->SendCommand(TTolvernFrame::CmPrettyTile);
    host->PumpUntil([] { return false; }, 300);
    EXPECT_NE(frame->GetInfoLog().GetChildWindow(), nullptr);
    const std::filesystem::path shots = std::filesystem::path(KAZ_BIN_DIR).parent_path() / "screenshots";
    std::filesystem::create_directories(shots);
    EXPECT_TRUE(kazwin::GrabPng(frame, (shots / "tolvern.png").c_str()));

    frame->WindowProc(WM_SYSCOMMAND, TTolvernFrame::SysCmLineOpenClose, 0);
    ASSERT_TRUE(Until([&] { return !frame->GetDoor()->IsPortOpen(); }));
    ASSERT_TRUE(Until([&] { return frame->GetShownTitle() == "A"; })) << frame->GetShownTitle();
    EXPECT_TRUE(host->Recorded("A:PortClosed()"));
    frame->WindowProc(WM_SYSCOMMAND, TTolvernFrame::SysCmLineOpenClose, 0);
    ASSERT_TRUE(Until([&] { return frame->GetDoor()->IsPortOpen(); }));
}

TEST_F(TolvernFrame, PrettyTileRestoresAMaximisedChildAndPlacesTheWindows) {
    Start({"-L", "A", "-DO"});
    ASSERT_TRUE(Until([&] { return host->Recorded("A:TolvernReady()"); }));
    TZazChildWindow* log = frame->GetMainLog().GetChildWindow();
    ASSERT_NE(log, nullptr) << "the default layout opens the log";
    log->Show(SW_SHOWMAXIMIZED);
    kazwin::ProcessEvents(50);
    frame->SendCommand(TTolvernFrame::CmPrettyTile);
    kazwin::ProcessEvents(50);
    EXPECT_FALSE(log->IsZoomed());

    const TRect client = frame->GetFullClientRect();
    const TPrettyTile t = PrettyTileRects(client.Width(), client.Height(), GetSystemMetrics(SM_CYCAPTION));
    EXPECT_EQ(InClient(log), t.log);
    ASSERT_NE(frame->GetInfoLog().GetChildWindow(), nullptr);
    EXPECT_EQ(InClient(frame->GetInfoLog().GetChildWindow()), t.info);
    TZazChildWindow* modem = frame->GetModemResponseWindow()->GetChildWindow();
    ASSERT_NE(modem, nullptr);
    const TRect m = InClient(modem);
    EXPECT_LE(m.right, client.Width() - t.margin) << "ends at the margin even when it keeps a larger size";
    EXPECT_EQ(m.top, t.modem.top);
}

TEST_F(TolvernFrame, KeysReachTheLineCommandsAndTheTogglesAreKeptInTheLineOptions) {
    Start({"-L", "A", "-DO"});
    ASSERT_TRUE(Until([&] { return host->Recorded("A:TolvernReady()"); }));
    struct Case {
        UINT key, modifiers;
        const char* iniKey;
        std::function<int()> value;
    } cases[] = {
        {'W', MK_CONTROL, "LineAutoAnswer", [&] { return frame->GetDoor()->GetLine().autoAnswer; }},
        {'Q', MK_CONTROL, "QuickDial", [&] { return frame->GetDoor()->GetLine().quickDial; }},
        {'H', MK_CONTROL, "HoldAllMail", [&] { return frame->GetDoor()->GetLine().holdAllMail; }},
    };
    for (const Case& c : cases) {
        const int before = c.value();
        kazwin::SendKey(frame, c.key, c.modifiers);
        kazwin::ProcessEvents(20);
        EXPECT_EQ(c.value(), !before) << c.iniKey;
        TCaptureLog quiet;
        TProfileFullPath ini((install.Root() + "/ini").c_str());
        TLineProfile lines(quiet, ini);
        TLineOptions stored{};
        lines.GetData(stored, "A");
        const int onDisk = std::string(c.iniKey) == "LineAutoAnswer" ? stored.LineAutoAnswer
                           : std::string(c.iniKey) == "QuickDial"    ? stored.QuickDial
                                                                     : stored.HoldAllMail;
        EXPECT_EQ(onDisk, !before) << c.iniKey;
    }
    // F4 opens the closed line.
    kazwin::SendKey(frame, VK_F4);
    ASSERT_TRUE(Until([&] { return frame->GetDoor()->IsPortOpen(); }));
}

} // namespace
