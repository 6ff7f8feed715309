// The three steps of packing, each on its own and without an archiver: the script for the packets
// of PktOut with each line's entry noted before anything runs, the runner's results applied, and
// the lines a run left without a result undone.
#include "support/tosstest.h"

#include "fido/binkley.h"
#include "tosser/scripter.h"

#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace tosstest;

namespace {

class TPackingTosser : public TFidoTosser {
public:
    using TFidoTosser::TFidoTosser;
    int Write(TZazScripter& scripter, std::vector<TPackEntry>& lines) {
        TBinkleyFLO outbound(log, OutboundSet, Akas);
        outbound.Initialize();
        TBinkleyFlag busy(outbound, log);
        return WriteCompressScript(scripter, lines, busy);
    }
    std::string Get(const char* section, const std::string& key) {
        char value[1024] = {}; // a Scripter line holds two paths
        Tossing.GetString(section, key.c_str(), value, sizeof value);
        return value;
    }
};

bool Exists(const std::string& p) {
    return access(p.c_str(), F_OK) == 0;
}

} // namespace

TEST(Packing, TheScriptTheResultsAndTheLinesLeftOverAreEachTheirOwnStep) {
    kaztest::TPrivateRunDirectory run;
    TTossSetup setup;
    setup.AddArchiver("TST", "/bin/true -m", "/bin/true", "XX");
    szcopy(setup.options.DefaultArchiver, "TST", sizeof setup.options.DefaultArchiver);
    setup.WriteOptions();
    std::vector<std::string> packets;
    for (int i = 0; i < 3; i++) {
        TPacketMaker maker(setup.Path("pout"), Own, Downlink, "");
        maker.Echo("TEST.ECHO", ("Packed " + std::to_string(i)).c_str());
        packets.push_back(maker.Close());
    }
    {
        TProfileFullPath ini(setup.Path("ini").c_str());
        TTossingProfile tossing(ini);
        for (const std::string& p : packets)
            tossing.WriteString(TTossingProfile::PktOut(), p.c_str(), "2:999/2,2:999/3");
    }
    TCaptureLog log;
    TAbortButton::SetStartupComplete();
    TAbortButton button(log);
    TPackingTosser tosser(log, button, setup.root.Path().c_str());
    ASSERT_TRUE(tosser.SetupTosser(false)) << Joined(log);

    TZazScripter scripter(log, button, "/bin/true", setup.Path("ptmp").c_str(),
                          setup.Path("pendrel.log").c_str());
    ASSERT_TRUE(scripter.OpenScripter());
    std::vector<TPackEntry> lines;
    ASSERT_EQ(tosser.Write(scripter, lines), 3) << Joined(log);
    EXPECT_EQ(scripter.GetLines(), 4) << "one d line for the folder, an x line per packet";
    for (size_t i = 0; i < lines.size(); i++) {
        EXPECT_EQ(lines[i].label, long(i + 2));
        EXPECT_EQ(lines[i].mode, "x");
        EXPECT_EQ(lines[i].packet, packets[i]);
        // Noted before the script runs, as a killed run leaves it.
        TPackEntry noted;
        ASSERT_TRUE(noted.Parse(tosser.Get("Scripter", std::to_string(lines[i].label)).c_str()));
        EXPECT_EQ(noted.archive, lines[i].archive);
        EXPECT_EQ(noted.packet, packets[i]);
        EXPECT_FALSE(Exists(lines[i].archive)) << "the archiver makes the bundle, not the script";
    }
    EXPECT_NE(lines[0].archive, lines[1].archive) << "each packet its own new bundle";

    // The archiver made the first bundle and failed on the second; the third line got no result.
    std::ofstream(lines[0].archive) << "bundle";
    TUnixTime timer;
    tosser.ReadCompressResults({{1, 0}, {2, 0}, {3, 7}}, lines, timer);
    EXPECT_FALSE(Exists(packets[0])) << "the packet is in its bundle";
    EXPECT_EQ(tosser.Get("PktOut", packets[0]), "");
    EXPECT_EQ(tosser.Get("XmailOut", lines[0].archive), "2:999/2,2:999/3");
    EXPECT_EQ(tosser.Get("Scripter", "2"), "");
    EXPECT_TRUE(log.Has("Error creating archive " + lines[1].archive)) << Joined(log);
    EXPECT_NE(tosser.Get("Scripter", "3"), "");

    // What the run left is undone: the packets wait in PktOut for the next run.
    std::ofstream(lines[1].archive) << "half a bundle";
    tosser.FinishPacking();
    EXPECT_FALSE(Exists(lines[1].archive)) << "an unfinished bundle goes";
    for (int i = 1; i < 3; i++) {
        EXPECT_TRUE(Exists(packets[i]));
        EXPECT_EQ(tosser.Get("PktOut", packets[i]), "2:999/2,2:999/3");
        EXPECT_EQ(tosser.Get("Scripter", std::to_string(i + 2)), "");
    }
}
