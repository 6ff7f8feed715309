// Echomail storage and export as the area's base asks: the SEEN-BY check, import and "tiny"
// SEEN-BY lines, and areas without a base that only pass mail on.
#include "support/tosstest.h"

#include <dirent.h>
#include <gtest/gtest.h>

using namespace tosstest;

namespace {

struct TFlags {
    int check, import, hide, tiny, format;
};

// The base's flags for the area's JAM base (format 1: pass-through).
void SetBase(TTossSetup& setup, const TFlags& f) {
    TCaptureLog quiet;
    TProfileFullPath ini(setup.Path("ini").c_str());
    TJamProfile areas(quiet, ini);
    TMsgBaseOptions b{};
    areas.GetData(b, "JAM");
    b.check = (int16_t)f.check;
    b.import = (int16_t)f.import;
    b.hide = (int16_t)f.hide;
    b.tiny = (int16_t)f.tiny;
    b.Format = (int16_t)f.format;
    areas.WriteData(b);
}

struct TExport {
    int copies = 0;
    bool seen5 = false; // the incoming SEEN-BY's stranger is still listed
};

TExport ExportedTo(TTossSetup& setup, const TAddress& to) {
    TExport e;
    DIR* d = opendir(setup.Path("pout").c_str());
    while (const dirent* n = d ? readdir(d) : nullptr) {
        if (n->d_name[0] == '.') continue;
        TCaptureLog log;
        TFidoPacket p(log);
        if (!p.OpenPacket((setup.Path("pout") + "/" + n->d_name).c_str())) continue;
        if (p.Header.Key.To != to) continue;
        TFidoMsg m(log);
        while (p.IsMessage() && p.ReadMessage(m)) {
            e.copies++;
            m.ParseSeenPathLists(2);
            if (m.Imp->SeenByIn.Find(TAddressX(TAddress(2, 999, 5))) != TAddressList::NotFound)
                e.seen5 = true;
        }
    }
    if (d) closedir(d);
    return e;
}

} // namespace

TEST(Echomail, BaseFlagsDecideWhatIsStoredAndWhereCopiesGo) {
    const struct {
        TFlags flags;
        int downlinkCopies; // 2:999/3 is in the incoming SEEN-BY
        bool strangerKept;  // 2:999/5 of the incoming SEEN-BY still in the exported copy
        size_t stored;
    } cases[] = {
        {{0, 1, 0, 0, 3}, 1, true, 1},  // no check: the listed link is sent a copy
        {{1, 1, 0, 0, 3}, 0, false, 1}, // check: a link already seen gets nothing
        {{0, 1, 0, 1, 3}, 1, false, 1}, // tiny: only the links and we are listed
        {{0, 0, 0, 0, 3}, 1, true, 1},  // not imported: stored without SEEN-BY
        {{0, 1, 1, 0, 3}, 1, true, 1},  // hidden: stored as kludge lines
        {{0, 1, 0, 0, 1}, 1, true, 0},  // pass-through: exported only
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "check " << c.flags.check << " import " << c.flags.import << " hide " << c.flags.hide
                     << " tiny " << c.flags.tiny << " format " << c.flags.format);
        TTossSetup setup;
        SetBase(setup, c.flags);
        {
            TPacketMaker m(setup.Path("in"));
            m.msg.CreateMessage(Uplink, TAddress(2, 999, 0, 0), "Alice Sender", "All", "Seen", 0);
            m.msg.Echomail = 1;
            TFidoSubFields::SetLine(m.msg.SubFields.AreaLine, "TEST.ECHO");
            m.msg.SubFields.SetTear(nullptr);
            m.msg.SubFields.SetOrigin("Uplink", Uplink);
            m.msg.Text.PutBlock("Body\r", 5);
            TAddressList seen(10, 10);
            seen.Add(TAddressX(Downlink));
            seen.Add(TAddressX(TAddress(2, 999, 5)));
            m.msg.AddSeenList(seen);
            m.msg.SetSeenPathKludges(Uplink, Own);
            m.pkt->WriteMessage(m.msg);
            m.Close();
        }
        TTossRun r(setup);
        ASSERT_TRUE(r.Toss());
        const TExport down = ExportedTo(setup, Downlink);
        EXPECT_EQ(down.copies, c.downlinkCopies);
        if (down.copies) EXPECT_EQ(down.seen5, c.strangerKept);
        EXPECT_EQ(ExportedTo(setup, Uplink).copies, 0);
        ASSERT_EQ(setup.Subjects("TEST.ECHO").size(), c.stored);
    }
}
