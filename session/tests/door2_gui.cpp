// The door's "Modem response" window offscreen: command 1041 opens it on the frame over the line's
// modem response log, it shows what the modem says, and it goes with the door's window part.
#include "session/door2.h"

#include "app/tests/support/testframe.h"
#include "session/connector.h"
#include "session/owner.h"
#include "tools/testkit/capturelog.h"

#include <gtest/gtest.h>

namespace {

class DoorWindow : public ::testing::Test {
protected:
    DoorWindow() : path(install.Root().c_str()), profile(log, path), port(log, profile, "vmodem:") {
        app = new kaztest::TTestApplication("Tolvern");
        app->InitMainWindow();
        frame = app->GetFrameWindow();
        frame->Create();
        frame->Show(SW_SHOWNORMAL);
        kazwin::ProcessEvents();
    }
    ~DoorWindow() override {
        door2.reset();
        door.reset();
        delete app;
        kazwin::ProcessEvents();
    }
    std::vector<std::string> ViewLines() {
        std::vector<std::string> out;
        TModemControlWindow* control = door2->GetModemResponseWindow().GetControlWindow();
        if (!control) return out;
        TSmartViewData& data = control->GetView()->GetData();
        for (long n = data.GetFirstLine(); n < data.GetLastLine(); ++n) {
            TSmartViewLine line;
            if (data.GetLine(n, line)) out.emplace_back(line.text, line.length);
        }
        return out;
    }

    kaztest::TTestInstall install{"DoorWindowTest"};
    TDdeInstance instance{nullptr};
    TCaptureLog log;
    TProfileFullPath path;
    TLineProfile profile;
    kazdoor::TConnectorPort port;
    kaztest::TTestApplication* app = nullptr;
    TZazFrameWindow* frame = nullptr;
    std::unique_ptr<kazdoor::TTolvernDoor> door;
    std::unique_ptr<kazdoor::TTolvernDoor2> door2;
};

TEST_F(DoorWindow, CommandOpensTheModemResponseWindowOverTheLinesLog) {
    door = std::make_unique<kazdoor::TTolvernDoor>("DoorWindowTest", kazdoor::TDoorLine(), port, log);
    door2 = std::make_unique<kazdoor::TTolvernDoor2>(*door, *frame, port.GetResponses());
    kazdoor::TTolvernOwner owner;
    owner.SetDoor(door.get());
    owner.showModemResponse = [&] { door2->ShowModemResponse(); };
    EXPECT_FALSE(door2->GetModemResponseWindow().IsWindowOpen());
    EXPECT_TRUE(owner.Command(kazdoor::CmViewModemResponse));
    kazwin::ProcessEvents();
    ASSERT_TRUE(door2->GetModemResponseWindow().IsWindowOpen());
    EXPECT_EQ(door2->GetModemResponseWindow().GetWindowId(), 1041);
    EXPECT_STREQ(door2->GetModemResponseWindow().GetWindowTitle(), "Modem response");
    port.GetResponses().Printf("ATZ");
    port.GetResponses().Printf("OK");
    kazwin::ProcessEvents();
    std::vector<std::string> lines = ViewLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[lines.size() - 2].find("ATZ"), std::string::npos);
    EXPECT_NE(lines.back().find("OK"), std::string::npos);
    // A second command brings the same window up.
    EXPECT_TRUE(owner.Command(kazdoor::CmViewModemResponse));
    kazwin::ProcessEvents();
    EXPECT_TRUE(door2->GetModemResponseWindow().IsWindowOpen());
    door2.reset();
    kazwin::ProcessEvents();
}

} // namespace
