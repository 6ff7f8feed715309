// The queue windows offscreen: the queue rows' texts in each state, their commands and keys, the
// node mail window of a node down to each file and request, deleting single Binkley files from it,
// and the delete dialog's masks.
#include "app/tests/support/viewkit.h"
#include "engine/enginequeue.h"
#include "engine/fidoout.h"
#include "engine/queuewin.h"
#include "engine/tests/support/enginetest.h"
#include "engine/tests/support/queuetest.h"
#include "engine/valve.h"
#include "fido/message.h"
#include "platform/win/control.h"
#include "platform/win/dialog.h"
#include "platform/win/shell.h"
#include "platform/win/testing.h"
#include "prof/line.h"

#include <QImage>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
kaztest::TPrivateRunDirectory privateRunDirectory;
using kaztest::ReadFile;
using kaztest::TQueueFixture;
using kaztest::WriteText;

std::string RowText(TSmartListBoxData& data, long n) {
    TSmartViewLine line{};
    EXPECT_TRUE(data.GetLine(n, line));
    return std::string(line.text, line.length);
}

std::vector<std::string> Rows(TSmartListBoxData& data) {
    std::vector<std::string> rows;
    for (long i = 0; i < data.GetNumLines(); ++i)
        rows.push_back(RowText(data, i));
    return rows;
}

class QueueWindowTest : public ::testing::Test {
protected:
    ~QueueWindowTest() override {
        kazwin::SetDialogResponder(nullptr);
        kazwin::SetShellLauncher(nullptr);
    }
    TQueueFixture fx;
};

TEST(QueueSizeText, StrictLimits) {
    const std::pair<unsigned long, const char*> cases[] = {
        {0, "0b"},          {10240, "10240b"},        {10241, "10Kb"}, {10485760, "10240Kb"},
        {10485761, "10Mb"}, {0xFFFFFFFFUL, "4095Mb"},
    };
    for (const auto& c : cases) {
        char buf[20];
        EXPECT_STREQ(TOutbound::GetSizeText(c.first, buf), c.second) << c.first;
        EXPECT_STREQ(TOutbound::GetSizeText(c.first), c.second) << c.first;
    }
}

class TTagEvent : public TQueueMailEvent {
public:
    const TDialLimits& GetDialLimits() const override { return limits; }
    void AddAddress(const TAddress&) override {}
    void LeaveQueueEntry() override {}
    const TEventOptions* GetQueueEventOptions() const override { return &options; }
    TDialLimits limits{60, 5, 2, 3, 4};
    TEventOptions options = [] {
        TEventOptions o{};
        szcopy(o.Tag, "night", sizeof o.Tag);
        return o;
    }();
};

bool Enabled(TOutbound& q, unsigned id) {
    TCommandEnabler ce(id);
    q.GetListBox()->EvCommandEnable(ce);
    return ce.Enabled;
}

std::string HourIn(unsigned long seconds) {
    TZazHour h;
    h.SetHour((TZazTime::GetCurrentUnixTime() + seconds) % 86400UL);
    char buf[9];
    return h.GetHourString(buf);
}

TEST_F(QueueWindowTest, RowsShowFlavoursKindsCountersAndStates) {
    WriteText(fx.root + "/f1.bin", std::string(20000, 'x'));
    fx.Control(999, 1, "flo", fx.root + "/f1.bin\r\n");
    fx.Control(999, 3, "cut", "packet");
    TOutbound& q = fx.Start();
    q.ScanOutbound();
    q.AddForcedAddress(TAddress(2, 999, 7), TQueAttr::Keep);
    TQueueAddress* crash = q.FindAddress(TAddress(2, 999, 3));
    TTagEvent event;
    crash->AttachEvent(&event);
    crash->StartDialing();
    crash->CallCompleted(SessionBusy);
    TQueueAddress* held = q.FindAddress(TAddress(2, 999, 1));
    held->ForceHold();
    TQueueAddress* dialing = q.AddForcedAddress(TAddress(2, 999, 9), TQueAttr::Poll | TQueAttr::Immediate);
    dialing->StartDialing();
    TQueueAddress* dead = q.AddForcedAddress(TAddress(2, 999, 11), TQueAttr::Keep);
    dead->ClearForced(TQueAttr::Keep);
    dead->RecountAttributes();
    q.CountAllFiles();
    q.NextToCall = 3;
    q.OpenWindow();
    kazwin::ProcessEvents();
    auto rows = Rows(q.GetListBoxData());
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0], "2:999/1 \t*H N F, 1 files (19Kb)\t \t<unlisted node>")
        << "held: no state, no counters";
    std::string pause = "2:999/3 <night>\t C N, 1 files (6b)\t<1/5 1/2 0/3 0/4> <pause until ";
    EXPECT_TRUE(rows[1] == pause + HourIn(60) + ">\t<unlisted node>" ||
                rows[1] == pause + HourIn(61) + ">\t<unlisted node>")
        << rows[1];
    EXPECT_EQ(rows[2], "2:999/7 \t K, 0 files (0b)\t \t<unlisted node>");
    EXPECT_EQ(rows[3], "> 2:999/9 \t*I P, 0 files (0b)\t<1/15 0/0 0/0 0/0> XXX?!\t<unlisted node>")
        << "dialling with no line bound";
    EXPECT_EQ(rows[4], "2:999/11\t---\t<unlisted node>");
    crash->AttachEvent(nullptr);
    q.CloseWindow();
}

TEST_F(QueueWindowTest, CommandsAndKeysReachTheSelectedEntry) {
    TOutbound& q = fx.Start();
    q.AddForcedAddress(TAddress(2, 999, 1), TQueAttr::Keep);
    q.OpenWindow();
    kazwin::ProcessEvents();
    TQueueAddress* e = q.FindAddress(TAddress(2, 999, 1));
    q.SelectListBoxItem(e);
    struct TCase {
        unsigned id;
        unsigned key;
        std::function<bool(TQueueAddress&)> done;
    };
    const TCase cases[] = {
        {CM_QFORCEIMMEDIATE, 'I', [](TQueueAddress& a) { return (a.Forced & TQueAttr::Immediate) != 0; }},
        {CM_QFORCEHOLD, 'H', [](TQueueAddress& a) { return (a.Forced & TQueAttr::Hold) != 0; }},
        {CM_QRESETFORCED, 'F', [](TQueueAddress& a) { return (a.Forced & TQueAttr::FlavourMask) == 0; }},
        {CM_QPOLL, 'P', [](TQueueAddress& a) { return (a.Forced & TQueAttr::Poll) != 0; }},
        {CM_QRESETCOUNTERS, 'C', [](TQueueAddress& a) { return a.Dials == 0 && a.BusyCount == 0; }},
    };
    for (bool byKey : {false, true})
        for (const TCase& c : cases) {
            SCOPED_TRACE(testing::Message() << c.id << (byKey ? " by key" : " by id"));
            e->Forced = TQueAttr::Keep | (c.id == CM_QRESETFORCED ? uint32_t(TQueAttr::Crash) : 0u);
            e->Dials = 3;
            e->BusyCount = 2;
            EXPECT_TRUE(Enabled(q, c.id));
            if (byKey)
                kazwin::SendKey(q.GetListBox(), c.key);
            else
                q.GetListBox()->EvCommand(c.id, nullptr, 0);
            EXPECT_TRUE(c.done(*e));
        }
    q.SelectListBoxItem(e);
    q.GetListBox()->EvCommand(CM_QCALLNEXT, nullptr, 0);
    EXPECT_EQ(q.NextToCall, unsigned(q.GetListBoxData().GetItemIndex(e)));
    q.CloseWindow();
}

TEST_F(QueueWindowTest, NodeMailWindowListsEachFileAndDeletesSingleBinkleyFiles) {
    WriteText(fx.root + "/a.bin", "aaaa");
    WriteText(fx.root + "/b.bin", "bb");
    std::string flo = fx.Control(
        999, 1, "flo", "^" + fx.root + "/a.bin\r\n" + fx.root + "/none.bin\r\n" + fx.root + "/b.bin\r\n");
    TOutbound& q = fx.Start();
    TRequestFile r1, r2;
    r1.Set("FILES", "");
    r2.Set("secret.zip", "pw");
    q.GetZazOutbound().WriteRequestList(TAddress(2, 999, 1), {r1, r2});
    q.ScanOutbound();
    std::vector<kazwin::TShellRequest> opened;
    kazwin::SetShellLauncher([&](const kazwin::TShellRequest& r) {
        opened.push_back(r);
        return true;
    });
    q.OpenWindow();
    kazwin::ProcessEvents();
    q.SelectListBoxItem(q.FindAddress(TAddress(2, 999, 1)));
    kazwin::SendKey(q.GetListBox(), VK_RETURN);
    kazwin::ProcessEvents();
    TOutFilesWindow& w = q.GetFilesWindow();
    ASSERT_TRUE(w.IsWindowOpen());
    EXPECT_TRUE(w.IsWindowTitle("Outbound Files"));
    std::string a = fx.root + "/a.bin", b = fx.root + "/b.bin", none = fx.root + "/none.bin";
    auto rows = Rows(w.GetListBoxData());
    ASSERT_EQ(rows.size(), 8u) << testing::PrintToString(rows);
    EXPECT_EQ(rows[0], "To: 2:999/1\t");
    EXPECT_EQ(rows[1], "Request files\t23b\t") << "the size of the request file it makes";
    EXPECT_EQ(rows[2], "   FILES\t");
    EXPECT_EQ(rows[3], "   secret.zip\t") << "no password";
    EXPECT_EQ(rows[4], "Binkley queue (" + flo + ")\t");
    EXPECT_EQ(rows[5].rfind("   a.bin (" + a + ")\t4b\t2", 0), 0u) << rows[5];
    EXPECT_EQ(rows[6].rfind("   b.bin (" + b + ")\t2b\t2", 0), 0u) << rows[6];
    EXPECT_EQ(rows[7], "!   none.bin (" + none + ")\t0b\t") << "a missing file comes last, without date";
    for (const auto& e : fs::directory_iterator(fx.root + "/temp"))
        ADD_FAILURE() << "the request file made for the listing stays: " << e.path();

    auto select = [&](unsigned i) { w.SelectListBoxItem(w.GetRow(i)); };
    auto deletable = [&] {
        TCommandEnabler ce(CM_DELETEITEM);
        w.GetListBox()->EvCommandEnable(ce);
        return ce.Enabled;
    };
    select(2);
    EXPECT_FALSE(deletable()) << "own-layout rows stay";
    select(4);
    EXPECT_FALSE(deletable()) << "the list itself stays";
    select(6);
    kazwin::SendKey(w.GetListBox(), VK_SPACE);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].Verb, "open");
    EXPECT_EQ(opened[0].Target, b);

    // Cancel changes nothing; OK takes the file and its line.
    select(5);
    ASSERT_TRUE(deletable());
    kazplat::SetMessageBoxResponder([&](const kazplat::TMessageBoxRequest& r) {
        fx.boxes.push_back(r.caption + ": " + r.text);
        return IDCANCEL;
    });
    w.GetListBox()->EvCommand(CM_DELETEITEM, nullptr, 0);
    EXPECT_TRUE(fs::exists(a));
    EXPECT_EQ(w.GetRowCount(), 8u);
    kazplat::SetMessageBoxResponder([&](const kazplat::TMessageBoxRequest&) { return IDOK; });
    w.GetListBox()->EvCommand(CM_DELETEITEM, nullptr, 0);
    ASSERT_FALSE(fx.boxes.empty());
    EXPECT_EQ(fx.boxes.back(), "Binkley: Delete " + a + "?");
    EXPECT_FALSE(fs::exists(a)) << "a file marked ^ is deleted";
    EXPECT_EQ(ReadFile(flo).find("a.bin"), std::string::npos);
    EXPECT_NE(ReadFile(flo).find("b.bin"), std::string::npos);
    EXPECT_EQ(w.GetRowCount(), 7u);
    // b.bin has no mark: its line goes, the file stays.
    select(5);
    ASSERT_EQ(RowText(w.GetListBoxData(), 5).rfind("   b.bin", 0), 0u);
    w.GetListBox()->EvCommand(CM_DELETEITEM, nullptr, 0);
    EXPECT_TRUE(fs::exists(b));
    EXPECT_EQ(ReadFile(flo).find("b.bin"), std::string::npos);
    q.CloseWindow();
}

TEST_F(QueueWindowTest, QueueWindowPictureShowsEachRowAndTheSelection) {
    fx.Control(999, 1, "cut", "crash packet");
    fx.Control(999, 2, "hut", "held packet");
    TOutbound& q = fx.Start();
    q.ScanOutbound();
    q.AddForcedAddress(TAddress(2, 999, 7), TQueAttr::Keep);
    // The first entry is dialled by line C of the engine, as the server binds a call.
    TDdeInstance dde{nullptr};
    TCaptureLog log;
    kaztest::TTestSite site{log};
    TOutboundEngineQueue adapter(q);
    TKazorinEngine engine(log, site, &adapter, "QueueWindowTest");
    TKazorinValve line(engine, 'C', &q);
    TQueueAddress* dialled = q.FindAddress(TAddress(2, 999, 1));
    dialled->SetOutboundLine(&line);
    dialled->StartDialing();
    q.CountAllFiles();
    q.OpenWindow();
    kazwin::ProcessEvents(20);
    TSmartListBox* box = q.GetListBox();
    ASSERT_NE(box, nullptr);
    q.SelectListBoxItem(q.FindAddress(TAddress(2, 999, 2)));
    kazwin::ProcessEvents(20);
    box->UpdateWindow();
    kaztest::TScratchDir dir("kaz-qwin");
    std::string png = getenv("KAZ_KEEP_PNG") ? "/tmp/kazdbg-queue.png" : (dir / "queue.png");
    ASSERT_TRUE(kazwin::GrabPng(box, png.c_str()));
    QImage img(QString::fromStdString(png));
    ASSERT_FALSE(img.isNull());
    const int h = box->GetTextLineHeight();
    ASSERT_GT(h, 0);
    ASSERT_GT(img.height(), 4 * h);
    auto band = [&](int row) { return TRect(0, row * h, img.width(), (row + 1) * h); };
    auto rows = Rows(q.GetListBoxData());
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_NE(rows[0].find("<calling C>"), std::string::npos) << rows[0];
    EXPECT_NE(rows[1].find(" H "), std::string::npos) << rows[1];
    EXPECT_NE(rows[2].find(" K,"), std::string::npos) << rows[2];
    using kaztest::CountShade;
    using kaztest::TShade;
    EXPECT_GT(CountShade(img, band(0), TShade::Dark), 20) << "row text is drawn";
    EXPECT_EQ(CountShade(img, band(0), TShade::Highlight), 0);
    EXPECT_GT(CountShade(img, band(1), TShade::Highlight), img.width()) << "the selected row is highlighted";
    EXPECT_GT(CountShade(img, band(2), TShade::Dark), 20);
    EXPECT_EQ(CountShade(img, band(3), TShade::Dark), 0) << "nothing below the last row";
    q.CloseWindow();
}

TEST_F(QueueWindowTest, NetmailRowsNameEachMessageAndItsFile) {
    TZazData* z = TZazData::GetZazData();
    TOutboundSetOptions o{};
    o.ScanFrontDoor = 1;
    z->mailer.WriteData(o);
    fx.WriteNetmailArea("NETMSG", 2);
    TOutbound& q = fx.Start();
    TFidoOutbound& fido = q.GetFidoOutbound();
    fido.Initialize();
    ASSERT_TRUE(fido.GetArea().Create(0));
    fido.GetArea().Close();
    TFidoMsg m(TLogWrite::GetNoLog());
    m.CreateMessage(TAddress(2, 999, 2), TAddress(2, 999, 5), "Alice", "Bob", "Hello", TFidoAttr::Crash);
    m.Text.PutBlock("Text\r", 5);
    ASSERT_TRUE(q.WriteNetmailMessage(m));
    q.ScanOutbound();
    TQueueAddress* e = q.FindAddress(TAddress(2, 999, 5));
    ASSERT_NE(e, nullptr);
    TOutFilesWindow& w = q.GetFilesWindow();
    w.ShowEntry(*e);
    auto rows = Rows(w.GetListBoxData());
    ASSERT_GE(rows.size(), 3u) << testing::PrintToString(rows);
    EXPECT_EQ(rows[0], "To: 2:999/5\t");
    EXPECT_EQ(rows[1].rfind("FrontDoor queue", 0), 0u) << rows[1];
    char path[300];
    snprintf(path, sizeof path, "%s/msg/netmail/%lu.msg", fx.root.c_str(), (unsigned long)m.MsgNum);
    EXPECT_EQ(rows[2], std::to_string(m.MsgNum).insert(0, "   ") + ", 2:999/2 -> 2:999/5 (" + path + ")\t");
    EXPECT_TRUE(fs::exists(path));
    for (const auto& entry : fs::recursive_directory_iterator(fx.root + "/pktout"))
        if (!entry.is_directory()) ADD_FAILURE() << "the packet made for the listing stays: " << entry.path();
}

struct TDeleteCase {
    const char* what;
    std::vector<std::pair<int, int>> checks; // control, state
    std::vector<bool> left;                  // netmail, binkley file list, send list, requests
    uint32_t forced;
};

TEST_F(QueueWindowTest, DeleteDialogRemovesExactlyTheCheckedKinds) {
    const TDeleteCase cases[] = {
        {"defaults", {}, {false, false, false, false}, TQueAttr::Keep},
        {"only poll",
         {{101, 0}, {107, 0}, {103, 0}, {104, 0}, {106, 0}},
         {true, true, true, true},
         TQueAttr::Keep},
        {"netmail",
         {{107, 0}, {102, 0}, {103, 0}, {104, 0}, {106, 0}},
         {false, true, true, true},
         TQueAttr::Keep | TQueAttr::Poll | TQueAttr::Immediate},
        {"binkley files",
         {{101, 0}, {102, 0}, {103, 0}, {104, 0}, {106, 0}},
         {true, false, true, true},
         TQueAttr::Keep | TQueAttr::Poll | TQueAttr::Immediate},
        {"send and keep",
         {{101, 0}, {107, 0}, {102, 0}, {104, 0}, {105, 1}},
         {true, true, false, true},
         TQueAttr::Poll | TQueAttr::Immediate},
        {"requests",
         {{101, 0}, {107, 0}, {102, 0}, {103, 0}},
         {true, true, true, false},
         TQueAttr::Keep | TQueAttr::Poll | TQueAttr::Immediate},
    };
    WriteText(fx.root + "/s.bin", "s");
    WriteText(fx.root + "/f.bin", "f");
    TOutbound& q = fx.Start();
    const TAddress node(2, 999, 1);
    for (const TDeleteCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out = fx.Control(999, 1, "out", "netmail packet");
        std::string flo = fx.Control(999, 1, "flo", fx.root + "/f.bin\r\n");
        TRequestFile r;
        r.Set("FILES", "");
        q.GetZazOutbound().WriteRequestList(node, {r});
        q.GetZazOutbound().WriteSendList(node, {TSendFile(node, 0, (fx.root + "/s.bin").c_str(), nullptr)});
        q.ScanOutbound();
        TQueueAddress* e = q.AddForcedAddress(node, TQueAttr::Keep | TQueAttr::Poll | TQueAttr::Immediate);
        ASSERT_NE(e, nullptr);
        q.SelectListBoxItem(e);
        int shown = 0;
        kazwin::SetDialogResponder([&](TDialog& d) -> int {
            ++shown;
            EXPECT_STREQ(d.GetCaption(), "Delete outbound queue node");
            const int order[] = {101, 107, 102, 103, 104, 106, 105};
            for (int id : order) {
                auto* box = dynamic_cast<TCheckBox*>(d.GetControl(id));
                if (!box) {
                    ADD_FAILURE() << id;
                    return IDCANCEL;
                }
                EXPECT_EQ(box->GetCheck(), id == 105 ? BF_UNCHECKED : BF_CHECKED) << id;
            }
            for (const auto& ch : c.checks)
                static_cast<TCheckBox*>(d.GetControl(ch.first))
                    ->SetCheck(ch.second ? BF_CHECKED : BF_UNCHECKED);
            return IDOK;
        });
        EXPECT_EQ(e->AskDeleteItem(), 0) << "the row never goes by the list's own delete";
        EXPECT_EQ(shown, 1);
        std::vector<TSendFile> sends;
        std::vector<TRequestFile> reqs;
        EXPECT_EQ(fs::exists(out), c.left[0]);
        EXPECT_EQ(fs::exists(flo), c.left[1]);
        EXPECT_EQ(q.GetZazOutbound().ReadSendList(node, sends) > 0, c.left[2]);
        EXPECT_EQ(q.GetZazOutbound().ReadRequestList(node, reqs) > 0, c.left[3]);
        EXPECT_TRUE(fs::exists(fx.root + "/f.bin")) << "files of a list without a mark stay";
        TQueueAddress* after = q.FindAddress(node);
        ASSERT_NE(after, nullptr);
        EXPECT_EQ(after->Forced, c.forced);
        // Clean up for the next case.
        q.GetZazOutbound().ClearSendList(node);
        q.GetZazOutbound().ClearRequestList(node);
        fs::remove(out);
        fs::remove(flo);
        after->ClearForced(TQueAttr::Keep | TQueAttr::Poll | TQueAttr::Immediate);
        q.ScanOutbound();
    }
    // Cancel changes nothing.
    std::string out = fx.Control(999, 1, "out", "netmail packet");
    q.ScanOutbound();
    kazwin::SetDialogResponder([](TDialog&) { return IDCANCEL; });
    q.FindAddress(node)->AskDeleteItem();
    EXPECT_TRUE(fs::exists(out));
}

TEST(QueueMask, KindAndSourceGroupsMatchApart) {
    const std::tuple<uint32_t, uint32_t, int> cases[] = {
        {TQueAttr::Fido | TQueAttr::Netmail, TQueAttr::Fido, 1},
        {TQueAttr::Binkley | TQueAttr::Netmail, TQueAttr::Fido, 0},
        {TQueAttr::Binkley | TQueAttr::Netmail, TQueAttr::Netmail | TQueAttr::Binkley, 1},
        {TQueAttr::Binkley | TQueAttr::File, TQueAttr::Netmail | TQueAttr::Binkley, 0},
        {TQueAttr::Zaz | TQueAttr::File | uint32_t(QueFileBox), uint32_t(QueFileBox) | TQueAttr::Zaz, 1},
        {TQueAttr::Zaz | TQueAttr::File, uint32_t(QueFileBox) | TQueAttr::Zaz, 0},
        {TQueAttr::Zaz | TQueAttr::Request, TQueAttr::File | TQueAttr::Zaz, 0},
        {TQueAttr::Zaz | TQueAttr::Request, 0, 1},
    };
    for (const auto& [attr, mask, want] : cases)
        EXPECT_EQ(MatchesQueueMask(attr, mask), want) << attr << " " << mask;
}

} // namespace
