// The setup list base over a real INI file: rows read from the tags and sorted, the profile locked
// while the list is read, and Add, Edit, Duplicate and Delete each ending in a fresh read.
#include "app/setuplist.h"
#include "app/tests/support/testframe.h"
#include "platform/msgbox.h"
#include "util/inifile.h"
#include "util/strings.h"
#include "util/stringtable.h"
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

kaztest::TPrivateRunDirectory privateRunDirectory;

class TTestSetupList : public TSetupListBoxOwner {
public:
    TTestSetupList(TZazFrameWindow& frame, TProfileFullPath& path)
        : TSetupListBoxOwner(frame), profile(path, "setup.ini") {}

    const char* GetWindowTitle() override { return "Test setup"; }
    int GetWindowId() override { return 0; }
    void GetProfileTags(TStringList& tags) override {
        lockedWhileRead = profile.GetLockCount() > 0;
        profile.GetTagList("Index", tags);
    }
    void GetEntryString(const char* tag, TStringCat& text) override {
        char name[100];
        profile.GetString("Index", tag, name, sizeof name);
        if (std::string(name) == "(none)") return; // a record the list writes no text for
        text.Printf("%s%s\t%s", GetEntryEnabled(tag) ? "* " : "", tag, name);
    }
    int GetEntryEnabled(const char* tag) override { return std::string(tag) == "Alpha"; }
    int EditProfileEntry(const char* tag) override {
        edited.push_back(tag);
        return edit ? edit(tag) : 0;
    }
    void DeleteProfileEntry(const char* tag) override {
        TLockProfile lock(profile);
        profile.WriteString("Index", tag, nullptr);
    }
    TProfile& GetProfile() override { return profile; }

    void Write(const char* tag, const char* name) {
        TLockProfile lock(profile);
        profile.WriteString("Index", tag, name);
    }
    std::vector<std::string> Rows() {
        std::vector<std::string> rows;
        for (unsigned i = 0; i < GetListBoxData().GetListBoxItemCount(); ++i) {
            TSmartViewLine line;
            GetListBoxData().GetLine(long(i), line);
            rows.emplace_back(line.text, line.length);
        }
        return rows;
    }
    TSetupListBoxItem* Row(unsigned i) {
        return static_cast<TSetupListBoxItem*>(GetListBoxData().GetListBoxItem(i));
    }

    TSmartProfile profile;
    bool lockedWhileRead = false;
    std::vector<std::string> edited;
    std::function<int(const char*)> edit;
};

class SetupListTest : public ::testing::Test {
protected:
    void SetUp() override {
        app = new kaztest::TTestApplication;
        frame = kaztest::ShowTestFrame(*app);
        ASSERT_NE(frame, nullptr);
        path = std::make_unique<TProfileFullPath>(dir.Path().c_str());
        list = std::make_unique<TTestSetupList>(*frame, *path);
        list->Write("beta", "Second");
        list->Write("Alpha", "First");
        list->Write("_x", "Last");
    }
    void TearDown() override {
        kazplat::SetMessageBoxResponder(nullptr);
        list.reset();
        delete app;
        kazwin::ProcessEvents();
    }

    kaztest::TTestInstall install;
    kaztest::TScratchDir dir{"kaz-setup"};
    kaztest::TTestApplication* app = nullptr;
    TZazFrameWindow* frame = nullptr;
    std::unique_ptr<TProfileFullPath> path;
    std::unique_ptr<TTestSetupList> list;
};

TEST_F(SetupListTest, OpeningReadsTheTagsIntoSortedRows) {
    list->Write(std::string(120, 'T').c_str(), "Long");
    list->Write("empty", "(none)");
    list->OpenWindow();
    ASSERT_TRUE(list->IsWindowOpen());
    EXPECT_TRUE(list->lockedWhileRead);
    EXPECT_EQ(list->GetNumberOfCells(), 2);
    // A 120-character tag is held cut to 99, and its record is not found under the cut tag.
    EXPECT_EQ(list->Rows(), (std::vector<std::string>{"* Alpha\tFirst", "beta\tSecond", "!@#@!",
                                                      std::string(99, 'T') + "\t", "_x\tLast"}));
    EXPECT_EQ(std::string(list->Row(3)->GetTag()), std::string(99, 'T'));
    // The popup offers the list commands.
    std::vector<unsigned> ids;
    kazwin::SetPopupMenuResponder([&](HMENU m) {
        for (int i = 0; i < GetMenuItemCount(m); ++i)
            ids.push_back(GetMenuItemID(m, i));
        return 0u;
    });
    list->SelectListBoxItem(list->Row(0));
    list->GetListBox()->DisplayMenu(TPoint(5, 5));
    kazwin::SetPopupMenuResponder(nullptr);
    EXPECT_EQ(ids, (std::vector<unsigned>{CM_ADDITEM, CM_COPYITEM, CM_DELETEITEM, CM_VIEWITEM}));
    // Closing the window lets the rows go.
    list->CloseWindow();
    EXPECT_EQ(list->GetListBoxData().GetListBoxItemCount(), 0u);
}

TEST_F(SetupListTest, AddEditAndDuplicateReadTheListAgain) {
    list->ReadList();
    TSmartListBoxItem* before = list->Row(0);
    // A cancelled editor leaves the rows as they were.
    list->AddListBoxItem();
    EXPECT_EQ(list->edited, (std::vector<std::string>{""}));
    EXPECT_EQ(list->Row(0), before);
    // A new record shows in its sorted place.
    list->edit = [&](const char* tag) {
        if (!*tag)
            list->Write("gamma", "Third");
        else
            list->Write(tag, "Changed");
        return 1;
    };
    list->AddListBoxItem();
    EXPECT_EQ(list->Rows(),
              (std::vector<std::string>{"* Alpha\tFirst", "beta\tSecond", "gamma\tThird", "_x\tLast"}));
    // Edit and Duplicate both open the editor on the row's own tag.
    list->Row(1)->ViewListBoxItem();
    EXPECT_EQ(list->edited.back(), "beta");
    EXPECT_EQ(list->Rows()[1], "beta\tChanged");
    list->CopyListBoxItem(list->Row(2));
    EXPECT_EQ(list->edited.back(), "gamma");
    EXPECT_EQ(list->Rows()[2], "gamma\tChanged");
}

TEST_F(SetupListTest, DeleteAsksAndRemovesTheRecord) {
    list->OpenWindow();
    std::vector<kazplat::TMessageBoxRequest> asked;
    int answer = IDCANCEL;
    kazplat::SetMessageBoxResponder([&](const kazplat::TMessageBoxRequest& r) {
        asked.push_back(r);
        return answer;
    });
    list->SelectListBoxItem(list->Row(1));
    list->CmDeleteItem();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].caption, "Delete");
    EXPECT_EQ(asked[0].text, "Delete beta ?");
    EXPECT_EQ(list->Rows().size(), 3u);
    answer = IDOK;
    list->SelectListBoxItem(list->Row(1));
    list->CmDeleteItem();
    EXPECT_EQ(list->Rows(), (std::vector<std::string>{"* Alpha\tFirst", "_x\tLast"}));
    char name[20];
    EXPECT_EQ(list->profile.GetString("Index", "beta", name, sizeof name), 0);
}

} // namespace
