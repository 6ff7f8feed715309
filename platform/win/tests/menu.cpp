// Menu trees: templates, deep copies, walking and changing items, and resources of a module.
#include "platform/win/menu.h"
#include "platform/win/module.h"
#include <gtest/gtest.h>

namespace {

TModule& Res() {
    static TModule m("res");
    static bool once = [] {
        m.SetMenu(
            1, {{"&File",
                 {{"&Open", 101}, {}, {"&Recent", {{"One", 201}, {"Two", 202}}}, {"E&xit", 102, MF_GRAYED}}},
                {"&Help", 110}});
        m.SetString(101, "Open a file");
        return true;
    }();
    (void)once;
    return m;
}

TEST(MenuTest, TemplateBuildsTheTree) {
    TMenu menu(Res(), 1);
    ASSERT_TRUE(menu.IsOK());
    EXPECT_EQ(menu.GetMenuItemCount(), 2);
    HMENU file = menu.GetSubMenu(0);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(GetMenuItemCount(file), 4);
    EXPECT_EQ(GetMenuItemID(file, 0), 101u);
    EXPECT_EQ(GetMenuItemID(file, 1), 0u);          // separator
    EXPECT_EQ(GetMenuItemID(file, 2), 0xFFFFFFFFu); // popup
    EXPECT_EQ(menu.GetMenuItemID(1), 110u);         // a command on the bar itself
    EXPECT_EQ(GetMenuState(file, 102, MF_BYCOMMAND) & MF_GRAYED, unsigned(MF_GRAYED));
    char buf[32];
    EXPECT_EQ(menu.GetMenuString(202, buf, sizeof buf, MF_BYCOMMAND), 3); // found in depth
    EXPECT_STREQ(buf, "Two");
    EXPECT_EQ(menu.GetMenuString(0, buf, 4, MF_BYPOSITION), 3); // cut to the buffer
    EXPECT_STREQ(buf, "&Fi");
    EXPECT_EQ(menu.GetMenuString(999, buf, sizeof buf, MF_BYCOMMAND), 0);
    EXPECT_STREQ(buf, "");
}

TEST(MenuTest, DeepCopyIsIndependent) {
    TMenu original(Res(), 1);
    TMenu copy(original);
    ASSERT_NE(copy.GetHandle(), original.GetHandle());
    ASSERT_NE(copy.GetSubMenu(0), original.GetSubMenu(0));
    copy.ModifyMenu(101, MF_BYCOMMAND | MF_STRING, 101, "&Ouvrir");
    char buf[32];
    original.GetMenuString(101, buf, sizeof buf, MF_BYCOMMAND);
    EXPECT_STREQ(buf, "&Open");
    copy.GetMenuString(101, buf, sizeof buf, MF_BYCOMMAND);
    EXPECT_STREQ(buf, "&Ouvrir");
}

TEST(MenuTest, AppendInsertDeleteAndStates) {
    TMenu menu(Res(), 1);
    HMENU file = menu.GetSubMenu(0);
    unsigned v = menu.GetHandle()->Version;
    ASSERT_TRUE(AppendMenu(file, MF_STRING, 103, "&Save"));
    EXPECT_GT(menu.GetHandle()->Version, v); // the root sees changes below it
    ASSERT_TRUE(InsertMenu(file, 0, MF_BYPOSITION | MF_STRING, 100, "&New"));
    EXPECT_EQ(GetMenuItemID(file, 0), 100u);
    EXPECT_EQ(GetMenuItemID(file, 5), 103u);
    EXPECT_EQ(CheckMenuItem(file, 103, MF_BYCOMMAND | MF_CHECKED), 0u);
    EXPECT_EQ(GetMenuState(file, 103, MF_BYCOMMAND) & MF_CHECKED, unsigned(MF_CHECKED));
    EXPECT_EQ(EnableMenuItem(file, 102, MF_BYCOMMAND | MF_ENABLED), unsigned(MF_GRAYED));
    EXPECT_EQ(EnableMenuItem(file, 999, MF_BYCOMMAND), 0xFFFFFFFFu);
    HMENU recent = GetSubMenu(file, 3);
    ASSERT_TRUE(IsMenu(recent));
    ASSERT_TRUE(DeleteMenu(file, 3, MF_BYPOSITION)); // takes the popup with it
    EXPECT_FALSE(IsMenu(recent));
    EXPECT_FALSE(DeleteMenu(file, 42, MF_BYPOSITION));
}

TEST(MenuTest, StringsAreReplaceableAndBounded) {
    TModule m("strings");
    m.SetString(5, "Hello");
    char buf[4];
    EXPECT_EQ(m.LoadString(5, buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "Hel");
    m.SetString(5, "Bonjour");
    EXPECT_EQ(m.LoadString(5), "Bonjour");
    EXPECT_EQ(m.LoadString(6, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(m.LoadMenu(77), nullptr);
    m.SetMenu("MAINMENU", {{"&A", 1}});
    HMENU h = m.LoadMenu("mainmenu"); // names ignore case
    EXPECT_TRUE(IsMenu(h));
    DestroyMenu(h);
}

} // namespace
