// The setup lists: rows read from the records, marked and sorted; Add, Edit, Duplicate and Delete
// through the list's commands and a double click, each editing in the record's own dialog; a change
// of the file by another program is read again.
#include "app/listwin.h"
#include "app/tests/support/testframe.h"
#include "platform/msgbox.h"
#include "platform/win/dialog.h"
#include "prof/aka.h"
#include "prof/registry.h"
#include "setup/files.h"
#include "setup/handshake.h"
#include "setup/line.h"
#include "setup/lists.h"
#include "setup/msgbase.h"
#include "setup/nodelist.h"
#include "setup/nodes.h"
#include "setup/system.h"
#include "setup/tcpip.h"
#include "setup/tests/support/rows.h"
#include "util/strings.h"

#include <QImage>
#include <QWidget>
#include <algorithm>
#include <array>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

kaztest::TPrivateRunDirectory privateRunDirectory;

void SetControl(TDialog& d, int id, const char* text) {
    if (auto* check = dynamic_cast<TCheckBox*>(d.GetControl(id)))
        check->SetCheck(text[0] == '1' ? BF_CHECKED : BF_UNCHECKED);
    else
        kazwin::SetControlText(d.GetControl(id), text);
}

class ListsTest : public ::testing::Test {
protected:
    void SetUp() override {
        app = std::make_unique<kaztest::TTestApplication>();
        app->InitMainWindow();
        frame = app->GetFrameWindow();
        ASSERT_TRUE(frame->Create());
        frame->Show(SW_SHOWNORMAL);
        kazwin::ProcessEvents();
        Aka("2:5020/10", "Ten", 1);
        Aka("1:1/1", "One", 0);
        Aka("2:5020/9", "Nine", 0);
        Reg().mailer.Flush();
    }
    void TearDown() override {
        kazwin::SetDialogResponder(nullptr);
        kazplat::SetMessageBoxResponder(nullptr);
        lists.clear();
        delete app->GetFrameWindow();
        app.reset();
        kazwin::ProcessEvents();
    }
    TZazData& Reg() { return *TZazData::GetZazData(); }
    void Aka(const char* address, const char* name, int onlyThis) {
        TAkaOptions a{};
        szcopy(a.tag, address, sizeof a.tag);
        szcopy(a.name, name, sizeof a.name);
        a.AkaOnlyThis = int16_t(onlyThis);
        Reg().mailer.WriteData(a);
    }
    static std::vector<std::string> Rows(TSetupListBoxOwner& list) {
        std::vector<std::string> rows;
        for (unsigned i = 0; i < list.GetListBoxData().GetListBoxItemCount(); ++i) {
            TSmartViewLine line;
            list.GetListBoxData().GetLine(long(i), line);
            rows.emplace_back(line.text, line.length);
        }
        return rows;
    }
    static TSmartListBoxItem* Row(TSetupListBoxOwner& list, unsigned i) {
        return list.GetListBoxData().GetListBoxItem(i);
    }
    static void Command(TSetupListBoxOwner& list, unsigned id) {
        static_cast<TSmartListBoxOwner&>(list).EvCommand(id, nullptr, 0);
    }
    template <class T> T& Open() {
        lists.push_back(std::make_unique<T>(*frame, Reg().mailer));
        lists.back()->OpenWindow();
        EXPECT_TRUE(lists.back()->IsWindowOpen());
        return static_cast<T&>(*lists.back());
    }
    std::string ZazIni() { return install.Ini("zaz.ini"); }

    kaztest::TTestInstall install{"SetupList"};
    std::unique_ptr<kaztest::TTestApplication> app;
    TZazFrameWindow* frame = nullptr;
    std::vector<std::unique_ptr<TSetupProfileList>> lists;
};

} // namespace

TEST_F(ListsTest, AkaRowsAreMarkedAndSortedByAddressAndEditedThroughTheirDialog) {
    TSetupAkas& list = Open<TSetupAkas>();
    EXPECT_EQ(std::string(list.GetWindowTitle()), "Aka Addresses");
    EXPECT_EQ(list.GetWindowId(), 2204);
    const std::vector<std::string> start = {"1:1/1\tOne", "2:5020/9\tNine", "* 2:5020/10\tTen"};
    EXPECT_EQ(Rows(list), start);

    // Add, then Cancel: nothing changes and the rows are not read again.
    TSmartListBoxItem* first = Row(list, 0);
    std::vector<std::string> captions;
    kazwin::SetDialogResponder([&](TDialog& d) {
        captions.push_back(d.GetCaption());
        SetControl(d, 101, "3:33/3");
        return IDCANCEL;
    });
    Command(list, CM_ADDITEM);
    EXPECT_EQ(captions, std::vector<std::string>{"System A.k.a. (Also Known As)"});
    EXPECT_EQ(Row(list, 0), first);
    EXPECT_EQ(Rows(list), start);

    // Add with OK: the new record in its place.
    kazwin::SetDialogResponder([&](TDialog& d) {
        SetControl(d, 101, "2:5020/11");
        SetControl(d, 102, "Eleven");
        SetControl(d, 105, "1");
        return IDOK;
    });
    Command(list, CM_ADDITEM);
    EXPECT_EQ(Rows(list), (std::vector<std::string>{"1:1/1\tOne", "2:5020/9\tNine", "* 2:5020/10\tTen",
                                                    "* 2:5020/11\tEleven"}));

    // Edit opens the selected record; a changed address keeps the old record beside the new one.
    std::string opened;
    kazwin::SetDialogResponder([&](TDialog& d) {
        char text[40];
        static_cast<TEdit*>(d.GetControl(101))->GetText(text, sizeof text);
        opened = text;
        SetControl(d, 101, "2:5020/8");
        return IDOK;
    });
    list.SelectListBoxItem(Row(list, 1));
    Command(list, CM_VIEWITEM);
    EXPECT_EQ(opened, "2:5020/9");
    EXPECT_EQ(Rows(list)[1], "2:5020/8\tNine");
    EXPECT_EQ(Rows(list)[2], "2:5020/9\tNine");

    // Duplicate and a double click open the same editor on the row's record.
    kazwin::SetDialogResponder([&](TDialog& d) {
        char text[40];
        static_cast<TEdit*>(d.GetControl(101))->GetText(text, sizeof text);
        opened = text;
        return IDCANCEL;
    });
    list.SelectListBoxItem(Row(list, 0));
    Command(list, CM_COPYITEM);
    EXPECT_EQ(opened, "1:1/1");
    opened.clear();
    list.SelectListBoxItem(Row(list, 3));
    list.EvLButtonDblClk();
    EXPECT_EQ(opened, "2:5020/10");

    // Delete asks first; then the key and the record's section are gone.
    std::vector<std::string> asked;
    int answer = IDCANCEL;
    kazplat::SetMessageBoxResponder([&](const kazplat::TMessageBoxRequest& r) {
        asked.push_back(r.text);
        return answer;
    });
    list.SelectListBoxItem(Row(list, 2));
    Command(list, CM_DELETEITEM);
    EXPECT_EQ(asked, std::vector<std::string>{"Delete 2:5020/9 ?"});
    EXPECT_EQ(Rows(list).size(), 5u);
    answer = IDOK;
    list.SelectListBoxItem(Row(list, 2));
    Command(list, CM_DELETEITEM);
    EXPECT_EQ(Rows(list), (std::vector<std::string>{"1:1/1\tOne", "2:5020/8\tNine", "* 2:5020/10\tTen",
                                                    "* 2:5020/11\tEleven"}));
    std::string ini = ZazIni();
    EXPECT_EQ(ini.find("2:5020/9="), std::string::npos);
    EXPECT_EQ(ini.find("[Aka2:5020/9]"), std::string::npos);
    EXPECT_NE(ini.find("[Aka2:5020/8]"), std::string::npos);

    // One picture of the list.
    std::string dir = std::string(KAZ_BIN_DIR) + "/../test-output";
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(kazwin::GrabPng(frame, (dir + "/setup-akas.png").c_str()));
}

TEST_F(ListsTest, DomainsSortByTagAndKeepAnEmptyTagAsAt) {
    TSetupDomains& list = Open<TSetupDomains>();
    EXPECT_TRUE(Rows(list).empty()); // no index section yet
    for (const char* comment : {"Zeta net", "Primary"}) {
        kazwin::SetDialogResponder([&](TDialog& d) {
            if (std::string(comment) == "Zeta net") SetControl(d, 101, "zeta");
            SetControl(d, 102, comment);
            SetControl(d, 103, std::string(comment) == "Primary" ? "1" : "0");
            return IDOK;
        });
        Command(list, CM_ADDITEM);
    }
    EXPECT_EQ(Rows(list), (std::vector<std::string>{"* @\tPrimary", "zeta\tZeta net"}));
    EXPECT_NE(ZazIni().find("[Domain@]"), std::string::npos);
}

TEST_F(ListsTest, AChangeByAnotherProgramIsReadAgain) {
    TSetupAkas& list = Open<TSetupAkas>();
    ASSERT_EQ(Rows(list).size(), 3u);
    std::string root = install.Root();
    pid_t child = fork();
    if (child == 0) {
        // Another program on the same configuration.
        TProfileFullPath path((root + "/ini").c_str());
        TMailerProfile other(path);
        TAkaOptions a{};
        szcopy(a.tag, "4:44/4", sizeof a.tag);
        szcopy(a.name, "Four", sizeof a.name);
        other.WriteData(a);
        other.Flush();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int waited = 0; waited < 10000 && Rows(list).size() == 3; waited += 50)
        kazwin::ProcessEvents(50);
    EXPECT_EQ(Rows(list),
              (std::vector<std::string>{"1:1/1\tOne", "2:5020/9\tNine", "* 2:5020/10\tTen", "4:44/4\tFour"}));
}

TEST_F(ListsTest, EveryListShowsMarksSortsAndDeletesItsRecords) {
    struct Expect {
        const char* title;
        int id;
        const char* prefix;
        const char* mark; // null: never marked
        // The tags its records take: words, addresses (sorted by address), a letter or a number.
        enum { Words, Addresses, Letters, Numbers } tags;
        const TForm& form; // the record's dialog
        // The record is the index key's value, with no section of its own.
        bool keyOnly = false;
    };
    // Each list of the frame, in its order.
    const Expect expect[] = {
        {"Aka Addresses", 2204, "Aka", "AkaOnlyThis", Expect::Addresses, TDlgAkaOptions::Form()},
        {"Domains", 2118, "Domain", "PrimaryDomain", Expect::Words, TDlgDomainOptions::Form()},
        {"Nodelist Files", 1116, "Nodelist", "Enabled", Expect::Words, TDlgNodelistOptions::Form()},
        {"Phone Translations", 1117, "PhoneTranslation", nullptr, Expect::Words,
         TDlgPhoneTranslationOptions::Form(), true},
        {"Remote Nodes", 1178, "Node", nullptr, Expect::Addresses, TDlgNodeOptions::Form()},
        {"Compression Programs", 1176, "a", "e", Expect::Words, TDlgArchiverOptions::Form()},
        {"Netmail Routing", 1175, "Route", "Enabled", Expect::Words, TDlgRouteOptions::Form()},
        {"Message Area Groups", 1181, "g", nullptr, Expect::Letters, TDlgMsgAreaGroupOptions::Form()},
        {"Message Bases", 1179, "b", nullptr, Expect::Words, TDlgMsgBaseOptions::Form()},
        {"Message Areas", 1180, "a", "t", Expect::Words, TDlgMsgAreaOptions::Form()},
        {"AreaFix Forwarding", 177, "FixForward", "Unconditional", Expect::Words,
         TDlgFixForwardOptions::Form()},
        {"Vovir Database Conferences", 1143, "VovirConference", nullptr, Expect::Numbers,
         TDlgVovirConferenceOptions::Form(), true},
        {"Modems", 1302, "Modem", nullptr, Expect::Words, TDlgModemOptions::Form()},
        {"Behaviours", 1193, "Behave", nullptr, Expect::Words, TDlgBehaveOptions::Form()},
        {"Handshakes", 1303, "Handshake", "HandshakeEnabled", Expect::Words, TDlgHandshakeOptions::Form()},
        {"File Areas", 1135, "a", "t", Expect::Words, TDlgFileAreaOptions::Form()},
        {"Magic Requests", 1136, "m", "mE", Expect::Words, TDlgMagicRequestOptions::Form()},
        {"Service Requests", 1137, "s", "sE", Expect::Words, TDlgServiceRequestOptions::Form()},
        {"File Echo Areas", 138, "FileEcho", nullptr, Expect::Words, TDlgFileEchoOptions::Form()},
    };
    // Per kind of tag: two records (the first sorting after the second), a record added, one
    // duplicated, and what the tag control of a new record shows.
    const std::array<std::string, 5> tagsOf[] = {
        {"zed", "Alpha", "ADD", "DUP", ""},
        {"3:3/10", "3:3/9", "3:3/11", "3:3/12", "0:0/0"},
        {"Z", "B", "C", "D", ""},
        {"7", "5", "8", "9", "0"},
    };
    auto all = MakeSetupLists(*frame, Reg());
    ASSERT_EQ(all.size(), std::size(expect));
    kazplat::SetMessageBoxResponder([&](const kazplat::TMessageBoxRequest&) { return IDOK; });
    for (size_t i = 0; i < all.size(); ++i) {
        const Expect& e = expect[i];
        TSetupProfileList& list = *all[i];
        SCOPED_TRACE(e.title);
        const TSetupListKind& kind = list.GetKind();
        EXPECT_EQ(std::string(list.GetWindowTitle()), e.title);
        EXPECT_EQ(list.GetWindowId(), e.id);
        EXPECT_STREQ(kind.prefix, e.prefix);
        EXPECT_STREQ(kind.markKey ? kind.markKey : "", e.mark ? e.mark : "");
        EXPECT_EQ(list.GetSortOrder(), e.tags == Expect::Addresses ? TSmartListBoxOwner::SortByAddress
                                                                   : TSmartListBoxOwner::SortByKey);

        // Two records: the first sorts after the second by the list's order, and carries the mark.
        TProfile& profile = list.GetProfile();
        const auto& [first, second, added, copy, fresh] = tagsOf[e.tags];
        char key[100], section[130];
        TProfile::SetTag(kind.prefix, first.c_str(), key, sizeof key, section, sizeof section);
        {
            TLockProfile lock(profile);
            profile.WriteString(kind.prefix, first.c_str(), "First");
            profile.WriteString(kind.prefix, second.c_str(), "Second");
            if (!kind.plainKeys) profile.WriteString(section, "Other", "kept until the delete");
            if (e.mark) profile.WriteString(section, e.mark, "1");
            profile.Flush();
        }
        list.OpenWindow();
        std::vector<std::string> want = {second + "\tSecond", (e.mark ? "* " : "") + first + "\tFirst"};
        // The AKA list also holds the three of the fixture.
        if (e.id == 2204) want.insert(want.begin(), {"1:1/1\tOne", "2:5020/9\tNine", "* 2:5020/10\tTen"});
        EXPECT_EQ(Rows(list), want);

        // Delete: the key goes, and with it the record's own section.
        for (unsigned r = 0; r < list.GetListBoxData().GetListBoxItemCount(); ++r)
            if (static_cast<TSetupListBoxItem*>(Row(list, r))->GetTag() == first)
                list.SelectListBoxItem(Row(list, r));
        Command(list, CM_DELETEITEM);
        EXPECT_EQ(Rows(list).size(), want.size() - 1);
        char value[40] = "";
        EXPECT_EQ(profile.GetString(kind.prefix, first.c_str(), value, sizeof value), 0);
        EXPECT_EQ(profile.GetString(section, "Other", value, sizeof value), 0);
        EXPECT_NE(profile.GetString(kind.prefix, second.c_str(), value, sizeof value), 0);

        // Add, Edit and Duplicate open the list's own dialog on the row's record; OK writes the
        // record through the profile under the tag the dialog holds, and the list is read again.
        const TFormItem* tagItem = nullptr;
        for (const TFormItem& item : e.form.Items)
            if (item.IsField() && item.at.offset == 0) tagItem = &item;
        ASSERT_NE(tagItem, nullptr);
        struct Step {
            unsigned command;
            std::string opens, stores;
        };
        const Step steps[] = {
            {CM_ADDITEM, fresh, added}, {CM_VIEWITEM, second, second}, {CM_COPYITEM, second, copy}};
        for (const Step& step : steps) {
            SCOPED_TRACE(step.command);
            const TForm* opened = nullptr;
            std::string shown = "<not opened>";
            kazwin::SetDialogResponder([&](TDialog& d) {
                auto* dialog = dynamic_cast<TSetupDialog*>(&d);
                opened = dialog ? &dialog->GetForm() : nullptr;
                shown = kaztest::ControlValue(d, tagItem->id);
                kaztest::SetControl(d, tagItem->id, step.stores);
                return IDOK;
            });
            for (unsigned r = 0; r < list.GetListBoxData().GetListBoxItemCount(); ++r)
                if (static_cast<TSetupListBoxItem*>(Row(list, r))->GetTag() == second)
                    list.SelectListBoxItem(Row(list, r));
            Command(list, step.command);
            EXPECT_EQ(opened, &e.form);
            EXPECT_EQ(shown, step.opens);
            profile.Flush();
            std::string text = install.Ini(std::filesystem::path(profile.GetFullPath()).filename().string());
            EXPECT_NE(kaztest::IniValue(text, kind.prefix, step.stores), "<no key>") << text;
            TProfile::SetTag(kind.prefix, step.stores.c_str(), key, sizeof key, section, sizeof section);
            if (!e.keyOnly) {
                EXPECT_NE(text.find(std::string("[") + section + "]"), std::string::npos) << text;
            } else if (step.command == CM_COPYITEM) {
                EXPECT_EQ(kaztest::IniValue(text, kind.prefix, step.stores), "Second") << text;
            }
            std::vector<std::string> tags;
            for (unsigned r = 0; r < list.GetListBoxData().GetListBoxItemCount(); ++r)
                tags.push_back(static_cast<TSetupListBoxItem*>(Row(list, r))->GetTag());
            EXPECT_NE(std::find(tags.begin(), tags.end(), step.stores), tags.end());
            // A duplicate leaves the record it started from.
            EXPECT_NE(std::find(tags.begin(), tags.end(), second), tags.end());
        }
        kazwin::SetDialogResponder(nullptr);
        list.CloseWindow();
    }
}

// An empty address list says on its first line how to add one.
TEST_F(ListsTest, AnEmptyAkaListSaysHowToAddAnAddress) {
    TSetupAkas& list = Open<TSetupAkas>();
    EXPECT_NE(list.GetEmptyText().find("Insert"), std::string::npos);
    EXPECT_NE(list.GetEmptyText().find("right-click"), std::string::npos);
    for (const char* tag : {"2:5020/10", "1:1/1", "2:5020/9"})
        list.DeleteProfileEntry(tag);
    list.ReadList();
    ASSERT_TRUE(Rows(list).empty());
    // Beside an empty list of another kind, which has no such line, its first line holds text.
    TSetupDomains& domains = Open<TSetupDomains>();
    ASSERT_TRUE(Rows(domains).empty());
    auto firstLine = [](TSetupListBoxOwner& l) {
        l.GetListBox()->Invalidate(true);
        kazwin::ProcessEvents(20);
        return l.GetListBox()->GetWidget()->grab().toImage().copy(0, 0, 150, 14);
    };
    QImage withHint = firstLine(list), without = firstLine(domains);
    ASSERT_EQ(withHint.size(), without.size());
    EXPECT_NE(withHint, without);
}
