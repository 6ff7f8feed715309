// List and combo controls on their record fields, and the "Event time" dialog.
#include "app/combo.h"
#include "app/dialog.h"
#include "app/eventtimedlg.h"
#include "app/tests/dlgtest.h"
#include "util/ini.h"
#include <cstring>
#include <fstream>
#include <vector>

namespace {

kaztest::TPrivateRunDirectory privateRunDirectory;

class ComboTest : public kaztest::TDialogTest {
protected:
    void TearDown() override {
        kazplat::SetMessageBoxResponder(nullptr);
        TDialogTest::TearDown();
    }
    std::vector<std::string> Items(TListBox* l) {
        std::vector<std::string> out;
        for (int i = 0; i < l->GetCount(); ++i) {
            char buf[600];
            l->GetString(buf, sizeof buf, i);
            out.push_back(buf);
        }
        return out;
    }
    std::string Shown(TComboBox* c) {
        char buf[200];
        c->GetText(buf, sizeof buf);
        return buf;
    }
};

TEST_F(ComboTest, ListFieldDeletesAndReadsBack) {
    TDialog dlg(Frame, 0);
    auto* list = new TZazListBox(&dlg, 10, 40);
    dlg.Create();
    char field[40] = "alpha  beta gamma";
    list->Transfer(field, tdSetData);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"alpha", "beta", "gamma"}));
    EXPECT_EQ(list->GetSelIndex(), 0);
    std::vector<std::string> asked;
    int answer = IDCANCEL;
    kazplat::SetMessageBoxResponder([&](const kazplat::TMessageBoxRequest& r) {
        asked.push_back(r.text + "|" + r.caption);
        return answer;
    });
    list->SetSelIndex(1);
    kazwin::SendKey(list, VK_DELETE); // Cancel: nothing goes
    EXPECT_EQ(list->GetCount(), 3);
    answer = IDOK;
    kazwin::SendKey(list, VK_DELETE);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"alpha", "gamma"}));
    EXPECT_EQ(list->GetSelIndex(), 1); // the same position
    list->Transfer(field, tdGetData);
    EXPECT_STREQ(field, "alpha gamma");
    kazwin::SendKey(list, VK_DELETE); // the last one: the one before it is selected
    EXPECT_EQ(list->GetSelIndex(), 0);
    EXPECT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0], "Delete selected item?|Delete");
    dlg.Destroy();
}

TEST_F(ComboTest, ListItemsAddedAndEditedInTheInputDialog) {
    TDialog dlg(Frame, 0);
    auto* list = new TZazListBox(&dlg, 10, 12);
    dlg.Create();
    char field[12] = "one";
    list->Transfer(field, tdSetData);
    std::string caption, seen;
    const char* type = "two";
    kazwin::SetDialogResponder([&](TDialog& d) {
        auto& in = static_cast<TInputDialog&>(d);
        caption = d.GetCaption();
        char buf[64];
        in.GetEdit()->GetText(buf, sizeof buf);
        seen = buf;
        kazwin::SetControlText(in.GetEdit(), type);
        return IDOK;
    });
    list->SetFocus();
    kazwin::SendKey(list, VK_INSERT);
    EXPECT_EQ(caption, "Edit");
    EXPECT_EQ(seen, "");
    EXPECT_EQ(Items(list), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(list->GetSelIndex(), 1);
    list->SetSelIndex(0);
    type = " uno ";
    kazwin::SendKey(list, VK_SPACE);
    EXPECT_EQ(seen, "one");
    EXPECT_EQ(Items(list), (std::vector<std::string>{" uno ", "two"}));
    EXPECT_EQ(list->GetSelIndex(), 0);
    type = "threefold";
    kazwin::Click(list, TPoint(10, 8), false, true); // the first row
    EXPECT_EQ(Items(list), (std::vector<std::string>{"threefold", "two"}));
    // Read back stripped, and a word that does not fit whole is left out, never cut.
    list->Transfer(field, tdGetData);
    EXPECT_STREQ(field, "threefold");
    list->SetSelIndex(0);
    type = " uno ";
    kazwin::SendKey(list, VK_SPACE);
    list->Transfer(field, tdGetData);
    EXPECT_STREQ(field, "uno two");
    dlg.Destroy();
}

TEST_F(ComboTest, StringComboStripsAndSelectsTheEmptyItem) {
    App->SetDialog(3, {"Combo", {{TDialogItemRes::ComboBox, 10}}});
    TDialog dlg(Frame, 3);
    auto* combo = new TZazComboBoxString(&dlg, 10, 10, "ZMODEM\tHYDRA  JANUS");
    dlg.Create();
    char field[10] = "";
    combo->Transfer(field, tdSetData);
    EXPECT_EQ(combo->GetCount(), 4);
    EXPECT_EQ(combo->GetSelIndex(), 0);
    strcpy(field, " HYDRA ");
    combo->Transfer(field, tdSetData);
    EXPECT_EQ(combo->GetCount(), 4); // filled anew, not added to
    EXPECT_EQ(combo->GetSelIndex(), 2);
    memset(field, 'x', sizeof field);
    combo->Transfer(field, tdGetData);
    EXPECT_STREQ(field, "HYDRA");
    dlg.Destroy();
}

TEST_F(ComboTest, NumberComboClampsWhatIsTyped) {
    App->SetDialog(3, {"Combo", {{TDialogItemRes::ComboDropDown, 10}}});
    TDialog dlg(Frame, 3);
    const long speeds[] = {2400, 9600, 115200, 0};
    auto* combo = new TZazComboBoxLong(&dlg, 10, speeds);
    dlg.Create();
    int32_t field = 9600;
    EXPECT_EQ(combo->Transfer(&field, tdSetData), 4u);
    EXPECT_EQ(combo->GetCount(), 4);
    EXPECT_EQ(combo->GetSelIndex(), 2);
    kazwin::SetControlText(combo, "99999999999");
    combo->Transfer(&field, tdGetData);
    EXPECT_EQ(field, INT32_MAX);
    kazwin::SetControlText(combo, "none");
    combo->Transfer(&field, tdGetData);
    EXPECT_EQ(field, 0);
    dlg.Destroy();
}

const TIntString kFlavours[] = {{0, "Normal"}, {1, "Hold"}, {2, "Crash"}, {0, nullptr}};

TEST_F(ComboTest, ValueTableComboMapsTranslatedTextsBack) {
    ASSERT_TRUE(Translate({{"Hold", "Halten"}, {"Crash", "Eilig"}}));
    App->SetDialog(3, {"Combo", {{TDialogItemRes::ComboDropDown, 10}}});
    TDialog dlg(Frame, 3);
    auto* combo = new TZazComboBoxIntString(&dlg, 10, kFlavours);
    dlg.Create();
    int16_t field = 1;
    EXPECT_EQ(combo->Transfer(&field, tdSetData), 2u);
    EXPECT_EQ(Shown(combo), "Halten");
    EXPECT_EQ(combo->GetCount(), 3); // no empty item
    combo->SetSelIndex(2);
    combo->Transfer(&field, tdGetData);
    EXPECT_EQ(field, 2);
    const struct {
        const char* typed;
        int16_t stored;
    } cases[] = {{"Normal", 0}, {"halten", 0}, {"Halten", 1}, {"Crash", 1}, {"Eilig", 2}};
    field = 0;
    for (auto& c : cases) {
        kazwin::SetControlText(combo, c.typed);
        combo->Transfer(&field, tdGetData); // no equal text (case counts): the field keeps its value
        EXPECT_EQ(field, c.stored) << c.typed;
    }
    dlg.Destroy();
}

TEST_F(ComboTest, ProfileComboOffersEnabledRecordsAndStoresTheTag) {
    std::ofstream(Scratch / "event.ini")
        << "[Event]\nNIGHT=Night mail\nNIGHTLY=Nightly poll\nOFF=Never\n"
           "[EventNIGHT]\nActive=1\n[EventNIGHTLY]\nActive=1\n[EventOFF]\nActive=0\n";
    TProfileFullPath path(Scratch.Path().c_str());
    TProfile profile(path, "event.ini");
    App->SetDialog(3, {"Combo", {{TDialogItemRes::ComboBox, 10}}});
    struct {
        char Event[20];
    } rec;
    strcpy(rec.Event, "NIGHT");
    std::vector<std::string> items;
    std::string shown;
    kazwin::SetDialogResponder([&](TDialog& d) {
        auto* c = static_cast<TComboBox*>(d.GetControl(10));
        items = Items(c);
        shown = Shown(c);
        return IDOK;
    });
    TDialog dlg(Frame, 3);
    new TZazComboBoxProf(&dlg, 10, sizeof rec.Event, profile, "Event", "Active");
    dlg.SetTransferBuffer(&rec);
    ASSERT_EQ(dlg.Execute(), IDOK);
    EXPECT_EQ(items, (std::vector<std::string>{"", "NIGHT - Night mail", "NIGHTLY - Nightly poll"}));
    EXPECT_EQ(shown, "NIGHT - Night mail");
    EXPECT_STREQ(rec.Event, "NIGHT");
}

TEventTimeOptions Entry() {
    TEventTimeOptions e;
    e.Clear();
    e.Monday = 1;
    strcpy(e.StartHours, "0800");
    e.Length = 60;
    return e;
}

TEST_F(ComboTest, EventTimeAllThenOkSetsEveryDay) {
    TEventTimeOptions e = Entry();
    std::string caption, hours, length;
    kazwin::SetDialogResponder([&](TDialog& d) {
        caption = d.GetCaption();
        char buf[64];
        static_cast<TEdit*>(d.GetControl(110))->GetText(buf, sizeof buf);
        hours = buf;
        static_cast<TEdit*>(d.GetControl(111))->GetText(buf, sizeof buf);
        length = buf;
        static_cast<TButton*>(d.GetControl(TDlgEventTimeOptions::IdAll))->Click();
        kazwin::SetControlText(d.GetControl(112), "0:30");
        return IDOK;
    });
    EXPECT_EQ(ExecuteEventTimeDialog(Frame->GetHandle(), e), 1);
    EXPECT_EQ(caption, "Event time");
    EXPECT_EQ(hours, "0800");
    EXPECT_EQ(length, "01:00");
    for (int day = 0; day < 7; ++day)
        EXPECT_EQ(e.IsDay(day), 1) << day;
    EXPECT_EQ(e.Repeat, 30);
    EXPECT_EQ(e.Length, 60);
}

TEST_F(ComboTest, EventTimeCancelKeepsTheRecord) {
    TEventTimeOptions e = Entry();
    kazwin::SetDialogResponder([&](TDialog& d) {
        static_cast<TButton*>(d.GetControl(TDlgEventTimeOptions::IdNone))->Click();
        kazwin::SetControlText(d.GetControl(111), "5:00");
        return IDCANCEL;
    });
    EXPECT_EQ(ExecuteEventTimeDialog(Frame->GetHandle(), e), 0);
    TEventTimeOptions before = Entry();
    EXPECT_EQ(memcmp(&e, &before, sizeof e), 0);
}

TEST_F(ComboTest, EventTimeListEditsEntriesInTheDialog) {
    TDialog dlg(Frame, 0);
    auto* list = new TZazListBoxTime(&dlg, 10, 200);
    dlg.Create();
    char field[200];
    {
        TEventTimeOptions a = Entry(), b = Entry();
        b.Monday = 0;
        b.Saturday = 1;
        strcpy(b.StartHours, "2200");
        TStringCat cat(field, sizeof field);
        a.GetString(0, cat);
        b.GetString(0, cat);
    }
    std::string stored = field;
    list->Transfer(field, tdSetData);
    ASSERT_EQ(list->GetCount(), 2);
    std::vector<std::string> before = Items(list);
    // Cancel leaves the item; OK with "Al&l" rewrites it.
    kazwin::SetDialogResponder([](TDialog&) { return IDCANCEL; });
    list->SetSelIndex(1);
    list->CmViewItem();
    EXPECT_EQ(Items(list), before);
    list->Transfer(field, tdGetData);
    EXPECT_EQ(std::string(field), stored);
    kazwin::SetDialogResponder([](TDialog& d) {
        static_cast<TButton*>(d.GetControl(TDlgEventTimeOptions::IdAll))->Click();
        return IDOK;
    });
    list->CmViewItem();
    EXPECT_EQ(Items(list)[0], before[0]);
    EXPECT_NE(Items(list)[1], before[1]);
    list->Transfer(field, tdGetData);
    TStringParse parse(field);
    TEventTimeOptions first, second;
    ASSERT_TRUE(first.ParseString(parse));
    ASSERT_TRUE(second.ParseString(parse));
    EXPECT_EQ(first.Monday, 1);
    EXPECT_EQ(first.Saturday, 0);
    for (int day = 0; day < 7; ++day)
        EXPECT_EQ(second.IsDay(day), 1) << day;
    EXPECT_STREQ(second.StartHours, "2200");
    // An item that no longer reads as an event time is dropped.
    list->DeleteString(0);
    list->InsertString("   ", 0);
    list->Transfer(field, tdGetData);
    TStringParse again(field);
    ASSERT_TRUE(first.ParseString(again));
    EXPECT_STREQ(first.StartHours, "2200");
    EXPECT_FALSE(second.ParseString(again));
    dlg.Destroy();
}

} // namespace
