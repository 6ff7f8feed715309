// Received files: their places (straight to the inbound folder, resumable in the restart folder),
// names from other systems kept inside those folders, the move of complete files after a session,
// and the tosser starter with a stand-in tosser on the virtual clock.
#include "engine/tests/support/enginetest.h"
#include "prof/statefiles.h"
#include "util/addrlist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <utime.h>

namespace {

namespace fs = std::filesystem;

constexpr unsigned long kBaseSeconds = 900000000;
constexpr unsigned long kTime = 900000000;
unsigned long VirtualSeconds() {
    return kBaseSeconds + (unsigned long)(GetTickCount() / 1000);
}

void SetTime(const std::string& path, unsigned long t) {
    struct utimbuf u {
        time_t(t), time_t(t)
    };
    utime(path.c_str(), &u);
}

class Inbound : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = kaztest::MakeShortScratchDir("kazeng-in");
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    }
    static void TearDownTestSuite() { kaztest::RemoveTree(dir); }
    static inline std::string dir;

    void SetUp() override {
        kazplat::ResetEventLoop();
        kazplat::EnableVirtualClock(1000000);
        TZazTime::SetClockOverride(VirtualSeconds);
        timers = std::make_unique<TTimerServer>(nullptr);
        TAbortButton::SetStartupComplete();
        site.inbound = scratch + "/inbound";
        site.binDir = scratch + "/bin";
        engine = std::make_unique<TKazorinEngine>(log, site, nullptr, "EngInTest");
        engine->Initialize();
    }
    void TearDown() override {
        engine.reset();
        timers.reset();
        TZazTime::SetClockOverride(nullptr);
        kazplat::ResetEventLoop();
        kazplat::DisableVirtualClock();
        kaztest::RemoveTree(scratch);
    }
    // The place chosen for an announced file: "path@offset", "refused", or "too long" when a path
    // for it would pass 255 bytes.
    std::string Place(const char* remote, unsigned long size, unsigned long time, int direct = 0) {
        TReceiveFile f(remote, size, time);
        bool tooLong = false;
        if (!engine->GetInboundFile(f, direct, &tooLong)) return tooLong ? "too long" : "refused";
        return std::string(f.LocalName) + "@" + std::to_string(f.StartOffset);
    }
    std::string Restart() { return kaztest::ReadFile(site.inbound + "/restart/restart.x"); }

    TDdeInstance instance{nullptr};
    std::unique_ptr<TTimerServer> timers;
    TCaptureLog log;
    kaztest::TTestSite site{log};
    std::string scratch = kaztest::MakeScratchDir("kazeng-infiles");
    std::unique_ptr<TKazorinEngine> engine;
};

TEST_F(Inbound, PartFilesAreRecordedAndResumed) {
    const std::string in = site.inbound, rs = site.inbound + "/restart";
    EXPECT_EQ(engine->GetRestartDirectory(), rs);
    EXPECT_EQ(Place("file.zip", 10, kTime), rs + "/file.zip@0");
    EXPECT_NE(Restart().find("file.zip=10:900000000:file.zip"), std::string::npos) << Restart();

    // A broken session left four bytes: the same name, size and time resume there.
    kaztest::WriteFile(rs + "/file.zip", "abcd");
    EXPECT_EQ(Place("FILE.ZIP", 10, kTime), rs + "/file.zip@4"); // the name in any case
    // Another time is another file, under a second name.
    EXPECT_EQ(Place("file.zip", 10, kTime + 60), rs + "/file1.zip@0");

    // A copy of the same size and time already in the inbound folder is complete.
    kaztest::WriteFile(in + "/have.txt", "xyz");
    SetTime(in + "/have.txt", kTime);
    EXPECT_EQ(Place("have.txt", 3, kTime), in + "/have.txt@3");
    EXPECT_EQ(Place("have.txt", 3, kTime + 1), rs + "/have.txt@0");

    // A part file that vanished loses its record and starts anew.
    fs::remove(rs + "/file.zip");
    EXPECT_EQ(Place("file.zip", 10, kTime), rs + "/file.zip@0");
}

TEST_F(Inbound, RemoteNamesStayInTheirFolders) {
    const std::string in = site.inbound, rs = site.inbound + "/restart";
    EXPECT_EQ(Place("../../evil.sh", 1, kTime), rs + "/evil.sh@0");
    EXPECT_EQ(Place("C:\\DOS\\x.pkt", 1, kTime), rs + "/x.pkt@0");
    EXPECT_EQ(Place("..", 1, kTime), "refused");
    EXPECT_EQ(Place("", 1, kTime), "refused");
    EXPECT_TRUE(log.Has("Received file name refused"));
    EXPECT_FALSE(fs::exists(scratch + "/evil.sh"));

    // Files taken straight to the inbound folder never overwrite one that is there.
    kaztest::WriteFile(in + "/12345678.req", "old");
    EXPECT_EQ(Place("12345678.req", 3, kTime, 1), in + "/12345671.req@0");
    EXPECT_EQ(Place("sub/new.req", 3, kTime, 1), in + "/new.req@0");
    EXPECT_EQ(kaztest::ReadFile(in + "/12345678.req"), "old");
}

// In an inbound of 160 characters a 99-character name fits the restart folder (its part file takes a
// shorter name) but not the inbound folder: it is refused before it comes, as too long, rather than
// received into the restart folder that it could never leave. A short name is placed as ever.
TEST_F(Inbound, AFileWhoseInboundPathWouldPass255BytesIsRefusedAsTooLong) {
    std::string deep = scratch + "/deep";
    while (deep.size() < 160)
        deep += deep.size() + 1 < 160 ? "/d" : "d";
    engine.reset();
    site.inbound = deep;
    engine = std::make_unique<TKazorinEngine>(log, site, nullptr, "EngInTest");
    engine->Initialize();
    const std::string longName = std::string(95, 'l') + ".pkt";
    struct Case {
        std::string name;
        int direct;
        std::string want;
    } cases[] = {
        {"short.pkt", 0, deep + "/restart/short.pkt@0"},
        {"short.req", 1, deep + "/short.req@0"},
        {longName, 0, "too long"},
        {longName, 1, "too long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + (c.direct ? " direct" : ""));
        EXPECT_EQ(Place(c.name.c_str(), 10, kTime, c.direct), c.want);
    }
    EXPECT_TRUE(log.Has("Path longer than 255 bytes refused: " + deep + "/" + longName));
    EXPECT_EQ(Restart().find(std::string(60, 'l')), std::string::npos) << Restart();
    EXPECT_EQ(Place("..", 1, kTime), "refused") << "a bad name is no path too long";
}

// Names that cannot be keys of restart.x as they stand get a restart name that can; the record
// keeps the name sent, the part resumes, and the file reaches the inbound folder under that name.
TEST_F(Inbound, NamesThatCannotBeKeysGetSafeRestartNames) {
    const std::string in = site.inbound, rs = site.inbound + "/restart";
    struct {
        const char* remote;
        const char* local;
    } cases[] = {
        {"a=b.txt", "a_b.txt"}, {"[x].txt", "_x].txt"}, {";x.txt", "_x.txt"},       {" [y.txt", "_[y.txt"},
        {"  x.txt", "__x.txt"}, {"==.txt", "__.txt"},   {"x[=;].txt", "x[_;].txt"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.remote);
        EXPECT_EQ(Place(c.remote, 4, kTime), rs + "/" + c.local + "@0");
        EXPECT_NE(Restart().find(std::string(c.local) + "=4:900000000:" + c.remote), std::string::npos)
            << Restart();
        kaztest::WriteFile(rs + "/" + c.local, "ab");
        EXPECT_EQ(Place(c.remote, 4, kTime), rs + "/" + c.local + "@2");
        kaztest::WriteFile(rs + "/" + c.local, "abcd");
    }
    // A record of an earlier release, under a key it could write, still resumes.
    kaztest::WriteFile(rs + "/old.txt", "abc");
    {
        TProfileFullPath paths(rs.c_str());
        TInboundProfile restart(paths);
        TInboundFileOptions record{"old.txt", 4, int32_t(kTime), "old.txt"};
        TLockProfile lock(restart);
        ASSERT_TRUE(restart.WriteData(record));
    }
    EXPECT_EQ(Place("old.txt", 4, kTime), rs + "/old.txt@3");
    kaztest::WriteFile(rs + "/old.txt", "abcd");
    engine->MoveToInbound();
    for (auto& c : cases)
        EXPECT_EQ(kaztest::ReadFile(in + "/" + c.remote), "abcd") << c.remote;
    EXPECT_EQ(kaztest::ReadFile(in + "/old.txt"), "abcd");
}

TEST_F(Inbound, CompleteFilesMoveAfterTheSession) {
    const std::string in = site.inbound, rs = site.inbound + "/restart";
    ASSERT_EQ(Place("done.pkt", 3, kTime), rs + "/done.pkt@0");
    ASSERT_EQ(Place("half.zip", 10, kTime), rs + "/half.zip@0");
    ASSERT_EQ(Place("dir/other.pkt", 2, kTime), rs + "/other.pkt@0");
    ASSERT_EQ(Place("gone.pkt", 2, kTime), rs + "/gone.pkt@0");
    kaztest::WriteFile(rs + "/done.pkt", "pkt");
    kaztest::WriteFile(rs + "/half.zip", "part");
    kaztest::WriteFile(rs + "/other.pkt", "ok");
    kaztest::WriteFile(in + "/other.pkt", "older"); // a name taken: the moved one gets another
    engine->MoveToInbound();
    EXPECT_EQ(kaztest::ReadFile(in + "/done.pkt"), "pkt");
    EXPECT_EQ(kaztest::ReadFile(in + "/other1.pkt"), "ok");
    EXPECT_EQ(kaztest::ReadFile(in + "/other.pkt"), "older");
    EXPECT_TRUE(fs::exists(rs + "/half.zip")); // incomplete: kept for a resume
    std::string x = Restart();
    EXPECT_NE(x.find("half.zip="), std::string::npos);
    EXPECT_EQ(x.find("done.pkt="), std::string::npos);
    EXPECT_EQ(x.find("other.pkt="), std::string::npos);
    EXPECT_EQ(x.find("gone.pkt="), std::string::npos); // vanished: its record dropped
    // The part resumes in a later session.
    EXPECT_EQ(Place("half.zip", 10, kTime), rs + "/half.zip@4");
}

// What came from a remote that gave its session password is noted for the tosser with its size and
// time; a file of the same name from anyone else, even of the same size and time, is not.
TEST_F(Inbound, FilesOfAPasswordSessionAreNotedAndNothingElse) {
    const std::string in = site.inbound, rs = site.inbound + "/restart";
    TProfileFullPath paths(rs.c_str());
    auto noted = [&](const char* name) {
        TInboundProfile restart(paths);
        struct stat st {};
        return stat((in + "/" + name).c_str(), &st) == 0 &&
               restart.IsSecureFile(name, (unsigned long)st.st_size, (unsigned long)st.st_mtime);
    };
    ASSERT_EQ(Place("NODEDIFF.201", 3, kTime), rs + "/NODEDIFF.201@0");
    kaztest::WriteFile(rs + "/NODEDIFF.201", "abc");
    SetTime(rs + "/NODEDIFF.201", kTime);
    engine->MoveToInbound("NODEDIFF.201", "2:999/1");
    EXPECT_TRUE(noted("NODEDIFF.201")) << Restart();
    EXPECT_NE(Restart().find("NODEDIFF.201=3 900000000 2:999/1"), std::string::npos) << Restart();

    // Taken away, then the same name, size and time again from a caller without a password.
    fs::remove(in + "/NODEDIFF.201");
    ASSERT_EQ(Place("NODEDIFF.201", 3, kTime), rs + "/NODEDIFF.201@0");
    kaztest::WriteFile(rs + "/NODEDIFF.201", "xyz");
    SetTime(rs + "/NODEDIFF.201", kTime);
    engine->MoveToInbound("NODEDIFF.201");
    EXPECT_EQ(kaztest::ReadFile(in + "/NODEDIFF.201"), "xyz");
    EXPECT_FALSE(noted("NODEDIFF.201")) << Restart();

    // Notes of files no longer in the inbound go at the end of a session.
    {
        TInboundProfile restart(paths);
        ASSERT_TRUE(restart.NoteSecureFile("gone.lst", 1, kTime, "2:999/1"));
    }
    engine->MoveToInbound();
    EXPECT_EQ(Restart().find("gone.lst"), std::string::npos) << Restart();
}

TEST(MarrokStarter, CommandLines) {
    TEngineSite::TTosser all;
    all.internal = 1;
    all.toss = all.scan = all.bad = all.net = all.maint = all.power = all.vovirMail = all.vovirConf = 1;
    all.vovirEnabled = 1;
    TEngineSite::TTosser noVovir = all;
    noVovir.vovirEnabled = 0;
    TEngineSite::TTosser clear;
    clear.internal = 1;
    TEngineSite::TTosser external;
    external.external = 1;
    external.externalCommand = "/opt/toss/run -x";
    struct Case {
        TEngineSite::TTosser options;
        const char* line;
    } cases[] = {
        {all, "/bin/marrok -RM -T -S -B -N -M -P -GE -GC"},
        {noVovir, "/bin/marrok -RM -T -S -B -N -M -P"},
        {clear, "/bin/marrok -RM"},
        {external, "/opt/toss/run -x"},
        {TEngineSite::TTosser(), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TMarrokStarter::CommandLine("/bin/marrok", c.options), c.line);
    EXPECT_EQ(TMarrokStarter::CommandLine("/my bin/marrok", clear), "\"/my bin/marrok\" -RM");
}

// Which released node the tosser's state file still holds packets or bundles for: only that
// work starts a packing run when a line lets go of a node's flag.
TEST_F(Inbound, WorkWaitingForAReleasedNodeIsFoundInTheTossersStateFile) {
    TProfileFullPath paths(scratch.c_str());
    TTossingProfile tossing(paths);
    tossing.WriteString(TTossingProfile::PktOut(), "/o/pktout/a.pkt", "2:5020/1,2:5020/2");
    tossing.WriteString(TTossingProfile::XmailOut(), "/o/out/b.mo1", "2:5020/1,2:5020/4.1");
    tossing.WriteString(TTossingProfile::PktOut(), "/o/pktout/c.pkt", "2:5020/1");
    tossing.WriteString(TTossingProfile::XmailOut(), "/o/out/d.mo1", "2:5020/1,");
    tossing.WriteString(TTossingProfile::LastXmail(), "2:5020/7", "zip 1 2,/o/out/e.mo1");
    struct Case {
        std::vector<TAddress> released;
        std::string waiting;
    };
    const Case cases[] = {
        {{TAddress(2, 5020, 2)}, "2:5020/2"},
        {{TAddress(2, 5020, 9), TAddress(2, 5020, 4, 1)}, "2:5020/4.1"},
        {{TAddress(2, 5020, 4)}, ""}, // the point's boss is not the point
        {{TAddress(2, 5020, 7)}, ""}, // a bundle that may grow is no work waiting
        {{TAddress(2, 5020, 1)}, ""}, // the sender, and entries without a target
        {{}, ""},
    };
    for (const Case& c : cases) {
        TAddressList released(4, 4);
        for (const TAddress& a : c.released)
            released.Add(TAddressX(a));
        EXPECT_EQ(TMarrokStarter::WaitingFor(
                      tossing, [&](const TAddress& a) { return released.Find(a) != TAddressList::NotFound; }),
                  c.waiting)
            << (c.released.empty() ? std::string("none") : c.waiting);
    }
}

TEST_F(Inbound, TosserStartsTenSecondsAfterTheLastSessionAndNeverTwiceAtOnce) {
    // The stand-in tosser notes its switches and runs until released.
    std::string notes = scratch + "/marrok.args", release = scratch + "/release";
    kaztest::WriteFile(site.binDir + "/marrok",
                       "#!/bin/sh\necho \"$@\" >> \"" + notes + "\"\ni=0\nwhile [ ! -e \"" + release +
                           "\" ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done\n");
    chmod((site.binDir + "/marrok").c_str(), 0755);
    site.tosser.internal = 1;
    site.tosser.toss = site.tosser.scan = site.tosser.bad = site.tosser.net = site.tosser.maint = 1;
    site.tosser.power = site.tosser.vovirMail = site.tosser.vovirConf = site.tosser.vovirEnabled = 1;
    TMarrokStarter& starter = engine->GetMarrokStarter();

    uint64_t start = GetTickCount();
    starter.StartTosser(TKazorinEngine::TosserDelaySeconds);
    kazplat::RunUntil([] { return false; }, GetTickCount() + 5000);
    starter.StartTosser(TKazorinEngine::TosserDelaySeconds); // a second session 5 s later
    ASSERT_TRUE(kazplat::RunUntil([&] { return !starter.IsDelayed(); }, GetTickCount() + 20000));
    uint64_t took = GetTickCount() - start;
    EXPECT_GE(took, 15000u);
    EXPECT_LE(took, 16100u);
    EXPECT_TRUE(log.Has("Starting Internal Tosser"));
    ASSERT_TRUE(starter.IsRunning());
    // A session ending while it runs: no second tosser at once, but one more run after it, as the
    // session's files may have come after the running toss looked at the inbound.
    starter.StartTosser(0);
    starter.StartTosser(TKazorinEngine::TosserDelaySeconds);
    kazplat::RunUntil([] { return false; }, GetTickCount() + 11000);
    EXPECT_TRUE(starter.IsAgain());
    EXPECT_EQ(std::count_if(log.lines.begin(), log.lines.end(),
                            [](const std::string& l) { return l.find("Tosser still running") != l.npos; }),
              1);
    const std::string once = "-RM -T -S -B -N -M -P -GE -GC\n";
    for (int i = 0; i < 2000 && kaztest::ReadFile(notes).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(kaztest::ReadFile(notes), once);

    // The loop watches the real program on the virtual clock; a run ends at once while release exists.
    auto runUntil = [&](const std::function<bool()>& done, int rounds = 2000) {
        for (int i = 0; i < rounds && !done(); ++i) {
            kazplat::RunUntil([] { return false; }, GetTickCount() + 600);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    };
    kaztest::WriteFile(release, "");
    ASSERT_TRUE(runUntil([&] { return kaztest::ReadFile(notes) == once + once && !starter.IsRunning(); }));
    EXPECT_FALSE(starter.IsAgain());
    EXPECT_FALSE(
        runUntil([&] { return kaztest::ReadFile(notes).size() > 2 * once.size(); }, 20)); // once more only

    // Asked when none runs, it starts at once.
    fs::remove(release);
    starter.StartTosser(0);
    for (int i = 0; i < 2000 && kaztest::ReadFile(notes).size() < 3 * once.size(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(kaztest::ReadFile(notes), once + once + once);
    kaztest::WriteFile(release, "");
    for (int i = 0; i < 2000 && starter.IsRunning(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

} // namespace
