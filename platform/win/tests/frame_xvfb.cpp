// MDI children on a real X display: children opened without a place of their own cascade inside
// the client area, however many and however large; the Window menu lists the open children and
// activates the one chosen.
#include "platform/win/application.h"
#include "platform/win/frame.h"
#include "platform/win/menu.h"
#include "platform/win/testing.h"
#include <QGuiApplication>
#include <QMdiArea>
#include <QTest>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

struct MdiOnScreen : ::testing::Test {
    TApplication app{"MdiX"};
    TDecoratedMDIFrame* frame = nullptr;
    TMDIClient* client = nullptr;

    void SetUp() override {
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        app.SetMenu(1, {{"&Window", {{"&Cascade", CM_CASCADECHILDREN}, {"Close &all", CM_CLOSECHILDREN}}}});
        frame = new TDecoratedMDIFrame("Mdi", 1, *new TMDIClient);
        frame->Attr.W = 700;
        frame->Attr.H = 480;
        app.SetMainWindow(frame);
        ASSERT_TRUE(frame->Create());
        frame->Show(SW_SHOWNORMAL);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame->GetWidget()->window()));
        client = frame->GetClientWindow();
        kazwin::ProcessEvents(20);
    }
    TMDIChild* Open(const char* title, int w, int h) {
        auto* c = new TMDIChild(*client, title, new TWindow(nullptr));
        c->Attr.W = w;
        c->Attr.H = h;
        c->Create();
        kazwin::ProcessEvents(20);
        return c;
    }
    // The items of the Window menu after the commands, as the menu shows them when it opens.
    std::vector<std::string> Listed(HMENU popup) {
        frame->EvInitMenuPopup(popup, 0, false);
        std::vector<std::string> out;
        for (int i = 0; i < ::GetMenuItemCount(popup); ++i) {
            unsigned id = ::GetMenuItemID(popup, i);
            if (id < IDW_FIRSTMDICHILD || id >= IDW_FIRSTMDICHILD + MDI_LISTED_CHILDREN) continue;
            char text[200] = "";
            ::GetMenuString(popup, unsigned(i), text, sizeof text, MF_BYPOSITION);
            bool checked = ::GetMenuState(popup, unsigned(i), MF_BYPOSITION) & MF_CHECKED;
            out.push_back(std::string(checked ? "* " : "") + text);
        }
        return out;
    }
};

TEST_F(MdiOnScreen, NewChildrenCascadeInsideTheClientArea) {
    auto* area = qobject_cast<QMdiArea*>(client->GetWidget());
    ASSERT_NE(area, nullptr);
    QRect inside(QPoint(0, 0), area->viewport()->size());
    struct Case {
        const char* title;
        int w, h;
    } cases[] = {{"Modems", 420, 250},
                 {"Outbound Queue", 480, 260},
                 {"Message Areas", 500, 300},
                 {"Lines", 450, 280},
                 {"Log", 400, 240},
                 {"Events", 430, 250},
                 {"Wider than the area", 2000, 200},
                 {"Taller than the area", 300, 1500}};
    std::vector<QPoint> corners;
    for (const Case& c : cases) {
        TMDIChild* child = Open(c.title, c.w, c.h);
        QRect r = child->GetWidget()->parentWidget()->geometry();
        EXPECT_TRUE(inside.contains(r)) << c.title << ": " << r.x() << "," << r.y() << " " << r.width() << "x"
                                        << r.height() << " in " << inside.width() << "x" << inside.height();
        corners.push_back(r.topLeft());
    }
    // Each of the first children opens one step down and right of the one before.
    EXPECT_EQ(corners[0], QPoint(0, 0));
    EXPECT_GT(corners[1].x(), corners[0].x());
    EXPECT_EQ(corners[1].x(), corners[1].y());
}

TEST_F(MdiOnScreen, TheWindowMenuListsTheOpenChildren) {
    HMENU popup = ::GetSubMenu(frame->GetMenu(), 0);
    ASSERT_TRUE(IsMenu(popup));
    EXPECT_TRUE(Listed(popup).empty());
    TMDIChild* modems = Open("Modems", 300, 200);
    TMDIChild* queue = Open("Outbound Queue", 300, 200);
    Open("Message Areas", 300, 200);
    using Items = std::vector<std::string>;
    EXPECT_EQ(Listed(popup), (Items{"&1 Modems", "&2 Outbound Queue", "* &3 Message Areas"}));
    // Opening the menu again lists them once.
    EXPECT_EQ(Listed(popup).size(), 3u);

    frame->SendCommand(IDW_FIRSTMDICHILD + 1);
    kazwin::ProcessEvents(20);
    EXPECT_EQ(client->GetActiveMDIChild(), queue);
    EXPECT_EQ(Listed(popup), (Items{"&1 Modems", "* &2 Outbound Queue", "&3 Message Areas"}));

    modems->ShutDownWindow(0);
    kazwin::ProcessEvents(20);
    EXPECT_EQ(Listed(popup), (Items{"* &1 Outbound Queue", "&2 Message Areas"}));
    frame->SendCommand(CM_CLOSECHILDREN);
    kazwin::ProcessEvents(20);
    EXPECT_TRUE(Listed(popup).empty());
}

} // namespace
