// The README's pictures, taken from the screen of a real X display (Xvfb): what the window system
// shows after the server's own repaints, not a fresh offscreen rendering. Each picture is written to
// the folder that KAZORIN_PICTURES names (the README's are programs/vesk/), else under
// build/screenshots.
#include "programs/vesk/tests/support/veskframe.h"

#include "platform/profile.h"
#include "setup/ports.h"
#include "setup/tests/support/rows.h"

#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <cstdlib>
#include <set>

namespace {

kaztest::TPrivateRunDirectory privateRunDirectory;

class VeskOnScreen : public kaztest::TVeskFrameFixture {
protected:
    void ShowAt(int w, int h) {
        // Calm: no nodelist set up yet.
        TNodelistPathOptions none{};
        TZazData::GetZazData()->nodelist.WriteData(none);
        Start({}, w, h);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame->GetWidget()->window()));
        kazwin::ProcessEvents(300);
    }
    // The frame's part of the screen (and a window over it), written as the named picture.
    void Picture(const char* name, TWindow* over = nullptr) {
        kazwin::ProcessEvents(300);
        QRect g = frame->GetWidget()->window()->frameGeometry();
        if (over) g = g.united(over->GetWidget()->window()->frameGeometry());
        QImage shot =
            QGuiApplication::primaryScreen()->grabWindow(0, g.x(), g.y(), g.width(), g.height()).toImage();
        ASSERT_FALSE(shot.isNull());
        // Something was drawn: a blank screen has one colour.
        std::set<QRgb> colours;
        for (int y = 0; y < shot.height() && colours.size() < 8; y += 7)
            for (int x = 0; x < shot.width() && colours.size() < 8; x += 7)
                colours.insert(shot.pixel(x, y));
        EXPECT_GE(colours.size(), 8u);
        const char* folder = getenv("KAZORIN_PICTURES");
        std::string dir = folder && *folder ? folder : std::string(KAZ_BIN_DIR) + "/../screenshots";
        std::filesystem::create_directories(dir);
        std::string png = dir + "/" + name;
        ASSERT_TRUE(shot.save(png.c_str(), "PNG"));
        EXPECT_LT(std::filesystem::file_size(png), 100u * 1024) << png;
    }
};

// The server as a sysop first sees it: no nodelist yet, the log and the external events.
TEST_F(VeskOnScreen, FirstStart) {
    ShowAt(760, 740);
    ASSERT_TRUE(WaitForLog(kaztest::kNoNodelist));
    Picture("first-start.png");
}

// Setup | Connection | Ports with a virtual modem and a TCP port, and the dialog of a third.
TEST_F(VeskOnScreen, PortsWindow) {
    ShowAt(900, 660);
    WritePrivateProfileString("Ports", "COM1", "vmodem:listen=45101;ring=500;dial=1002=127.0.0.1:45102",
                              "kazorin.ini");
    WritePrivateProfileString("Ports", "COM2", "tcp:bbs.example.org:23", "kazorin.ini");
    ASSERT_TRUE(frame->RunMenuCommand(TSetupPorts::Kind().id));
    TSetupProfileList* list = frame->FindSetupList(unsigned(TSetupPorts::Kind().id));
    ASSERT_TRUE(list && list->IsWindowOpen());
    frame->SendCommand(CM_TILECHILDRENHORIZ);
    bool shown = false;
    kazwin::SetDialogResponder([&](TDialog& d) {
        using D = TDlgPortOptions;
        kaztest::SetControl(d, D::IdKind, "Virtual modem");
        kaztest::SetControl(d, D::IdListen, "45102");
        kaztest::SetControl(d, D::IdDial, "1001=127.0.0.1:45101");
        d.MoveWindow(900 - d.GetWindowRect().Width() - 10, 660 - d.GetWindowRect().Height() - 10,
                     d.GetWindowRect().Width(), d.GetWindowRect().Height(), true);
        Picture("ports.png", &d);
        shown = true;
        return IDCANCEL;
    });
    static_cast<TSmartListBoxOwner*>(list)->EvCommand(CM_ADDITEM, nullptr, 0);
    EXPECT_TRUE(shown);
}

} // namespace
