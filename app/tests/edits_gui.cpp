// Typed edits: what each shows after the focus leaves it, the numbers they read back, and a record
// moved into a dialog and back through them.
#include "app/dialog.h"
#include "app/edits.h"
#include "app/tests/dlgtest.h"
#include "util/address.h"
#include <cstring>
#include <functional>
#include <map>
#include <memory>

namespace {

kaztest::TPrivateRunDirectory privateRunDirectory;

class EditsTest : public kaztest::TDialogTest {
protected:
    void SetUp() override {
        TDialogTest::SetUp();
        SetMainKazorinAddress(TAddress(2, 5020, 1));
    }
};

std::string Text(TEdit* e) {
    char buf[256] = "";
    e->GetText(buf, sizeof buf);
    return buf;
}

struct TNormalCase {
    const char* kind;
    std::function<TZazEdit*(TWindow*)> make;
    const char* typed;
    const char* shown;
};

TEST_F(EditsTest, FocusLossNormalisesWhatWasTyped) {
    const TNormalCase cases[] = {
        {"hour", [](TWindow* d) { return new TZazEditHour(d, 10, 24); }, "9:5", "09:05"},
        {"hour over the limit", [](TWindow* d) { return new TZazEditHour(d, 10, 24); }, "25:30", "24:00"},
        {"repeat", [](TWindow* d) { return new TZazEditHour(d, 10, 12); }, "13", "12:00"},
        {"address", [](TWindow* d) { return new TZazEditAddress(d, 10, 40); }, "5030/7.1", "2:5030/7.1"},
        {"bare node", [](TWindow* d) { return new TZazEditAddress(d, 10, 40); }, "99", "2:5020/99"},
        {"route target", [](TWindow* d) { return new TZazEditAddressTo(d, 10, 40); }, "direct", "Direct"},
        {"pattern", [](TWindow* d) { return new TZazEditAddressWild(d, 10, 40); }, "2:5020/all",
         "2:5020/All"},
        {"address list", [](TWindow* d) { return new TZazEditAddressList(d, 10, 100); },
         "2:5020/3 2:5020/1 2:5020/3", "2:5020/1 3"},
        {"groups", [](TWindow* d) { return new TZazEditZazGroups(d, 10); }, "ABA", "AB"},
        {"line tags", [](TWindow* d) { return new TZazEditLineTags(d, 10); }, "ab#a1", "AB#"},
        {"filter", [](TWindow* d) { return new TZazEditNlFilter(d, 10); }, "  cm,xa ", "CM,XA"},
        {"hour list", [](TWindow* d) { return new TZazEditHourList(d, 10, 200); }, "17:00 8 0800",
         "0800 1700"},
    };
    for (const TNormalCase& c : cases) {
        TDialog dlg(Frame, 0);
        TZazEdit* e = c.make(&dlg);
        dlg.Create();
        kazwin::SetControlText(e, c.typed);
        EXPECT_EQ(Text(e), c.typed) << c.kind; // nothing changes while the user types
        LeaveFocus(e);
        EXPECT_EQ(Text(e), c.shown) << c.kind;
        dlg.Destroy();
    }
}

TEST_F(EditsTest, NumbersClampInsteadOfWrapping) {
    struct {
        const char* text;
        int asInt;
        long asLong;
    } cases[] = {
        {"99999", 32767, 99999},
        {"-99999", -32768, -99999},
        {"123456789012", 32767, 2147483647}, // the int reads 9 characters, the long 19
        {"-9999999999", -32768, -2147483647L - 1},
        {"1234567890", 32767, 1234567890}, // ten digits read back in full as a long
        {" 42abc", 42, 42},
        {"abc", 0, 0},
    };
    TDialog dlg(Frame, 0);
    auto* e = new TZazEdit(&dlg, 10, 30);
    dlg.Create();
    for (auto& c : cases) {
        e->SetText(c.text);
        EXPECT_EQ(e->GetInt(), c.asInt) << c.text;
        EXPECT_EQ(e->GetLong(), c.asLong) << c.text;
    }
    dlg.Destroy();
}

#pragma pack(push, 1)
struct TOptions {
    int16_t Retries;
    int32_t Baud;
    char Boss[40];
    uint16_t Length;
    char Groups[40];
    char Lines[30];
    char Filter[80];
    char Hours[60];
    char Path[80];
};
#pragma pack(pop)

class TOptionsDialog : public TZazDialog {
public:
    TOptionsDialog(TWindow* parent, TOptions& rec) : TZazDialog(parent, 0) {
        new TZazEditInt(this, 101);
        new TZazEditLong(this, 102);
        new TZazEditAddress(this, 103, sizeof rec.Boss);
        new TZazEditHour(this, 104, 24);
        new TZazEditZazGroups(this, 105);
        new TZazEditLineTags(this, 106);
        new TZazEditNlFilter(this, 107);
        new TZazEditHourList(this, 108, sizeof rec.Hours);
        new TZazEditPath(this, 109, sizeof rec.Path, "Program");
        new TButton(this, IDOK, "OK", 0, 0, 0, 0, true);
        new TButton(this, IDCANCEL, "Cancel", 0, 0, 0, 0);
        SetTransferBuffer(&rec);
    }
};

TOptions Sample() {
    TOptions rec;
    memset(&rec, 0, sizeof rec);
    rec.Retries = 3;
    rec.Baud = 115200;
    strcpy(rec.Boss, "5020/99");
    rec.Length = 90;
    strcpy(rec.Groups, "ab");
    strcpy(rec.Lines, "A");
    strcpy(rec.Filter, "CM");
    strcpy(rec.Hours, "0800");
    strcpy(rec.Path, "/usr/bin/true");
    return rec;
}

TEST_F(EditsTest, RecordGoesInNormalisedAndComesBackOnOk) {
    TOptions rec = Sample();
    std::map<int, std::string> shown;
    kazwin::SetDialogResponder([&](TDialog& d) {
        for (int id = 101; id <= 109; ++id)
            shown[id] = Text(static_cast<TEdit*>(d.GetControl(id)));
        kazwin::SetControlText(d.GetControl(101), "40000");
        kazwin::SetControlText(d.GetControl(102), "-7");
        kazwin::SetControlText(d.GetControl(103), "2:5030/1");
        kazwin::SetControlText(d.GetControl(104), "1:5"); // read back without leaving the field
        kazwin::SetControlText(d.GetControl(105), "xyx");
        kazwin::SetControlText(d.GetControl(106), "bb");
        kazwin::SetControlText(d.GetControl(107), " ip ");
        kazwin::SetControlText(d.GetControl(108), "1200 0600");
        kazwin::SetControlText(d.GetControl(109), "/bin/sh");
        return IDOK;
    });
    TOptionsDialog dlg(Frame, rec);
    ASSERT_EQ(dlg.Execute(), IDOK);
    EXPECT_EQ(shown[101], "3");
    EXPECT_EQ(shown[102], "115200");
    EXPECT_EQ(shown[103], "2:5020/99"); // completed from the main address when loaded
    EXPECT_EQ(shown[104], "01:30");
    EXPECT_EQ(shown[105], "ab"); // groups, tags and filters load as stored
    EXPECT_EQ(shown[108], "0800");
    EXPECT_EQ(rec.Retries, 32767);
    EXPECT_EQ(int32_t(rec.Baud), -7); // a copy: the packed field is not aligned for a reference
    EXPECT_STREQ(rec.Boss, "2:5030/1");
    EXPECT_EQ(rec.Length, 65);
    EXPECT_STREQ(rec.Groups, "xy");
    EXPECT_STREQ(rec.Lines, "B");
    EXPECT_STREQ(rec.Filter, "IP");
    EXPECT_STREQ(rec.Hours, "0600 1200");
    EXPECT_STREQ(rec.Path, "/bin/sh");
}

TEST_F(EditsTest, CancelLeavesTheRecordAsLoaded) {
    TOptions rec = Sample();
    kazwin::SetDialogResponder([&](TDialog& d) {
        kazwin::SetControlText(d.GetControl(101), "1");
        kazwin::SetControlText(d.GetControl(105), "Q");
        return IDCANCEL;
    });
    TOptionsDialog dlg(Frame, rec);
    ASSERT_EQ(dlg.Execute(), IDCANCEL);
    TOptions expected = Sample();
    strcpy(expected.Boss, "2:5020/99"); // loading mends the address field itself
    EXPECT_EQ(memcmp(&rec, &expected, sizeof rec), 0);
}

TEST_F(EditsTest, ZeroLengthFieldSaysSo) {
    char field[4] = "abc";
    TDialog dlg(Frame, 0);
    auto* e = new TZazEdit(&dlg, 10, 0);
    dlg.Create();
    EXPECT_EQ(e->Transfer(field, tdSetData), 0u);
    EXPECT_EQ(Text(e), "TextLen == 0");
    dlg.Destroy();
}

TEST_F(EditsTest, BrowsePicksAFileFromTheTextsFolder) {
    TDialog dlg(Frame, 0);
    auto* e = new TZazEditPath(&dlg, 10, 80, "Program");
    dlg.Create();
    e->SetText("/usr/lib/kazorin/old.exe");
    std::string start, filter;
    kazwin::SetDialogResponder([&](TDialog& d) {
        auto& data = static_cast<TOpenSaveDialog&>(d).GetData();
        start = data.InitialDir ? data.InitialDir : "";
        filter = data.Filter ? data.Filter : "";
        return static_cast<TOpenSaveDialog&>(d).SetChosen("/usr/bin/new") ? IDOK : IDCANCEL;
    });
    e->CmEditPath();
    EXPECT_EQ(start, "/usr/lib/kazorin/");
    EXPECT_EQ(filter, "All files (*.*)|*.*|");
    EXPECT_EQ(Text(e), "/usr/bin/new");
    int from, to;
    e->GetSelection(from, to);
    EXPECT_EQ(from, 0);
    EXPECT_EQ(to, 12);
    kazwin::SetDialogResponder([](TDialog&) { return IDCANCEL; });
    e->CmEditPath();
    EXPECT_EQ(Text(e), "/usr/bin/new");
    dlg.Destroy();
}

} // namespace
