// The modem response window offscreen: it shows the modem's lines and sends the typed command as a
// script; without a modem its button does nothing.
#include "comm/modem.h"
#include "comm/modemwin.h"

#include "app/tests/support/testframe.h"
#include "comm/tests/support/portkit.h"
#include "platform/win/testing.h"
#include "util/strings.h"

#include <gtest/gtest.h>

using namespace kaztest;

namespace {

class ModemWindowTest : public ::testing::Test, public TCommTestBase, public TModemCallback {
protected:
    ModemWindowTest() : path(home.Path().c_str()), profile(log, path) {
        app = new TTestApplication("Tolvern");
        app->InitMainWindow();
        frame = app->GetFrameWindow();
        frame->Create();
        frame->Show(SW_SHOWNORMAL);
        kazwin::ProcessEvents();
        child = std::make_unique<TModemResponseWindow>(*frame, nullptr, responses);
        child->OpenWindow();
        kazwin::ProcessEvents();
        window = child->GetControlWindow();
        modemOptions.Response.SetDefaultValues();
    }
    ~ModemWindowTest() override {
        modem.reset();
        child.reset();
        delete app;
        kazwin::ProcessEvents();
    }
    void MakeModem() {
        comm = std::make_unique<TComm>(owner, log, trace);
        ASSERT_TRUE(comm->Open(pair.Device().c_str()));
        modem = std::make_unique<TModem>(log, responses, info, *this, *comm, profile, line, modemOptions,
                                         answerOptions, behave);
        modem->OpenModem();
    }
    // What the view reads.
    std::vector<std::string> ViewLines() {
        std::vector<std::string> out;
        TSmartViewData& data = window->GetView()->GetData();
        for (long n = data.GetFirstLine(); n < data.GetLastLine(); ++n) {
            TSmartViewLine line;
            if (data.GetLine(n, line)) out.emplace_back(line.text, line.length);
        }
        return out;
    }
    bool ViewHas(const std::string& part) {
        for (const auto& l : ViewLines())
            if (l.find(part) != std::string::npos) return true;
        return false;
    }

    void ModemReady() override {}
    void ModemNotReady() override {}
    void ModemConnect() override {}
    void ModemConnectFail() override {}
    void ModemRingIn(int) override {}

    struct TInfo : TCommInfoLine {
        void SetText(const char*) override {}
    } info;
    TCaptureLog log;
    TCaptureLog trace;
    TCommOwner owner{log};
    TSocketPair pair;
    TProfileFullPath path;
    TLineProfile profile;
    TLineOptions line{};
    TModemOptions modemOptions{};
    TAnswerOptions answerOptions{};
    TBehaveOptions behave{};
    TTestInstall install{"ModemWin"};
    TModemResponseLog responses;
    TTestApplication* app = nullptr;
    TZazFrameWindow* frame = nullptr;
    std::unique_ptr<TModemResponseWindow> child;
    TModemControlWindow* window = nullptr;
    std::unique_ptr<TComm> comm;
    std::unique_ptr<TModem> modem;
};

TEST_F(ModemWindowTest, TypedCommandGoesToTheModemAndItsAnswerShows) {
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(child->IsWindowOpen());
    EXPECT_TRUE(window->GetView()->IsWindow());
    MakeModem();
    char text[120] = {};
    window->GetCommandLine()->GetText(text, sizeof text);
    EXPECT_STREQ(text, "AT^r");
    EXPECT_STREQ(child->GetWindowTitle(), "Modem response");
    EXPECT_EQ(child->GetWindowId(), 1041);

    window->GetSendButton()->Click();
    std::string heard;
    ASSERT_TRUE(ReadPumping(pair.theirs, heard, 3));
    EXPECT_EQ(heard, "AT\r");
    EXPECT_TRUE(ViewHas("--- Command: AT^r ---"));

    WriteAllPumping(pair.theirs, "\r\nOK\r\n", 6);
    ASSERT_TRUE(Pump([&] {
        kazwin::ProcessEvents();
        return ViewHas("OK") && ViewLines().back() == "OK";
    }));
    int start = -1, end = -1;
    window->GetCommandLine()->GetSelection(start, end);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 4); // the whole text, so typing replaces it

    kazwin::SetControlText(window->GetCommandLine(), "ATI^r");
    window->GetSendButton()->Click();
    heard.clear();
    ASSERT_TRUE(ReadPumping(pair.theirs, heard, 4));
    EXPECT_EQ(heard, "ATI\r");
    std::string png = home / "modemwin.png";
    EXPECT_TRUE(kazwin::GrabPng(window, png.c_str()));
}

TEST_F(ModemWindowTest, WithoutModemTheButtonDoesNothing) {
    ASSERT_NE(window, nullptr);
    window->GetSendButton()->Click();
    kazwin::ProcessEvents();
    EXPECT_TRUE(responses.GetViewData().empty());
    EXPECT_TRUE(ViewLines().empty());
}

TEST_F(ModemWindowTest, ViewKeepsTheNewestTextWithinItsLimit) {
    std::string line(99, 'y');
    for (int i = 0; i < 200; ++i)
        responses.PutLine(*responses.normalLevel, (std::to_string(i) + line).c_str());
    unsigned long total = 0;
    for (const auto& l : responses.GetViewData())
        total += l.size();
    EXPECT_LE(total, TModemResponseLog::ViewTextSize);
    EXPECT_EQ(responses.GetViewData().back(), "199" + line);
    EXPECT_GT(responses.GetFirstLine(), 0);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(ViewLines().back(), "199" + line);
    EXPECT_EQ(ViewLines().size(), responses.GetViewData().size());
}

} // namespace
