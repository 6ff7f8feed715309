// Tests of the duplicate message check: identities, runs, generations, compaction and damaged files.
#include "fido/dupes.h"

#include "fido/message.h"
#include "tools/testkit/capturelog.h"
#include "tools/testkit/childtest.h"
#include "tools/testkit/peer.h"
#include "tools/testkit/scratch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The number starts at 100000 so that identities stay equally long: 9 characters of prefix and 6
// digits make 15 for any i below 900000. The tests that count bytes in the identity file depend on
// this length.
std::string Id(int i) {
    return "2:5020/1 " + std::to_string(100000 + i);
}

class DupesTest : public ::testing::Test {
protected:
    void SetUp() override {
        Root = kaztest::MakeScratchDir("kzd");
        ASSERT_FALSE(Root.empty());
        Dir = (Root / "dupes").string();
    }
    // Runs after the test body's local tables are gone. Their destructors may still write into
    // Dir, so the tree is removed only here.
    void TearDown() override { kaztest::RemoveTree(Root.string()); }

    fs::path Root;
    // SetUp only composes this path and creates nothing there, so the first ReadTable of a test
    // has to make the directory itself.
    std::string Dir;
    TCaptureLog Log;
};

// The requested size is cut down to whole thousands and held between 1000 and 8000: 1999 gives
// 1000, 2500 gives 2000, 20000 gives 8000. One table object is opened again for each case without
// a WriteTable in between, so ReadTable must also take an open table and adopt the new size.
TEST_F(DupesTest, TableSizes) {
    struct {
        int Size, Capacity;
    } cases[] = {{0, 1000}, {500, 1000}, {1999, 1000}, {2500, 2000}, {8000, 8000}, {20000, 8000}};
    TDupeCheck table(Log);
    for (const auto& c : cases) {
        ASSERT_TRUE(table.ReadTable(Dir.c_str(), c.Size, 0));
        EXPECT_EQ(table.GetCapacity(), c.Capacity) << c.Size;
    }
}

TEST_F(DupesTest, IdentitiesAndAreas) {
    // The two strings differ only in character 121, beyond the part of an identity that is
    // compared, so the table must take them for the same message.
    const std::string longX = std::string(120, 'a') + "x", longY = std::string(120, 'a') + "y";
    struct {
        int AreaOption;
        const char* FirstId;
        const char* FirstArea;
        const char* SecondId;
        const char* SecondArea;
        bool Dupe;
    } cases[] = {
        {0, "2:5020/1 12345678", "TEST.ECHO", "2:5020/1 12345678", "TEST.ECHO", true},
        {0, "2:5020/1 abcdef01", "TEST.ECHO", "2:5020/1 ABCDEF01", "TEST.ECHO", true}, // case does not count
        {0, "2:5020/1 1", "A.ECHO", "2:5020/1 1", "B.ECHO", true},
        {1, "2:5020/1 1", "A.ECHO", "2:5020/1 1", "B.ECHO", false},
        {1, "2:5020/1 1", "A.ECHO", "2:5020/1 1", "A.ECHO", true},
        {1, "2:5020/1 1", nullptr, "2:5020/1 1", nullptr, true}, // netmail
        {0, "2:5020/1 1", "A.ECHO", "2:5020/1 2", "A.ECHO", false},
        {0, longX.c_str(), nullptr, longY.c_str(), nullptr, true}, // only 99 count
    };
    for (const auto& c : cases) {
        // The table of the previous case closed at the end of its loop pass and left its files
        // behind. Without removing them its identities would be found here, as several cases share
        // "2:5020/1 1".
        fs::remove_all(Dir);
        TDupeCheck table(Log);
        ASSERT_TRUE(table.ReadTable(Dir.c_str(), 1000, c.AreaOption));
        EXPECT_FALSE(table.IsDupe(c.FirstId, c.FirstArea));
        EXPECT_TRUE(table.AddMessage(c.FirstId, c.FirstArea));
        // The lookup comes before the add, because the add would record the second identity and
        // make any later lookup succeed. AddMessage must then give the opposite answer: true means
        // the message was new.
        EXPECT_EQ(table.IsDupe(c.SecondId, c.SecondArea), c.Dupe) << c.SecondId;
        EXPECT_EQ(table.AddMessage(c.SecondId, c.SecondArea), !c.Dupe) << c.SecondId;
    }
}

// A message that cannot be checked counts as new. With no table open, or with a null or empty
// identity, AddMessage returns true and records nothing, so repeats pass as well and neither the
// count nor the identity file grows.
TEST_F(DupesTest, MessagesWithoutIdentityAndClosedTables) {
    TDupeCheck table(Log);
    EXPECT_FALSE(table.IsDupe("2:5020/1 1", nullptr)); // nothing open
    EXPECT_TRUE(table.AddMessage("2:5020/1 1", nullptr));
    ASSERT_TRUE(table.ReadTable(Dir.c_str(), 1000, 0));
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(table.AddMessage(nullptr, "A.ECHO"));
        EXPECT_TRUE(table.AddMessage("", "A.ECHO"));
    }
    EXPECT_EQ(table.GetNewCount(), 0);
    EXPECT_EQ(fs::file_size(fs::path(Dir) / "dupeid.k~z"), 0u);
}

// Every earlier identity is found at every moment: in the sorted part, in the entries added since
// the last sort and across the merges of the two, with a miss looked up just before its add.
TEST_F(DupesTest, LookupsWhileTheTableGrows) {
    TDupeCheck table(Log);
    // A capacity of 8000 keeps the 3000 entries in one generation, so a failed lookup here cannot
    // come from a rollover.
    ASSERT_TRUE(table.ReadTable(Dir.c_str(), 8000, 1));
    for (int i = 0; i < 3000; ++i) {
        const std::string id = Id(i);
        ASSERT_FALSE(table.IsDupe(id.c_str(), "TEST.ECHO")) << i;
        ASSERT_TRUE(table.AddMessage(id.c_str(), "TEST.ECHO")) << i;
        ASSERT_FALSE(table.AddMessage(id.c_str(), "TEST.ECHO")) << i;
        ASSERT_TRUE(table.IsDupe(id.c_str(), "TEST.ECHO")) << i;
        ASSERT_FALSE(table.IsDupe(id.c_str(), "OTHER.ECHO")) << i;
        // Besides the newest entry, two older ones are probed so that lookups reach different
        // depths of the table. For i = 100 these are 50 and 98, the latter being the last multiple
        // of 7.
        ASSERT_TRUE(table.IsDupe(Id(i / 2).c_str(), "TEST.ECHO")) << i;
        ASSERT_TRUE(table.IsDupe(Id(i - i % 7).c_str(), "TEST.ECHO")) << i;
        // The identity that the next pass will add must still be unknown. This catches a search
        // that settles for a neighbour in the sort order.
        ASSERT_FALSE(table.IsDupe(Id(i + 1).c_str(), "TEST.ECHO")) << i;
    }
    EXPECT_EQ(table.GetNewCount(), 3000);
    for (int i = 0; i < 3000; ++i)
        ASSERT_TRUE(table.IsDupe(Id(i).c_str(), "TEST.ECHO")) << i;
}

TEST_F(DupesTest, SecondRunFindsTheFirstRunsMessages) {
    {
        TDupeCheck first(Log);
        ASSERT_TRUE(first.ReadTable(Dir.c_str(), 1000, 1));
        for (int i = 0; i < 700; ++i) // more than the unsorted limit: the table sorts on the way
            ASSERT_TRUE(first.AddMessage(Id(i).c_str(), "TEST.ECHO"));
        // WriteTable also closes the table, which gives the second object access to the files
        // while the first one still exists in principle; the inner block then ends its life too.
        first.WriteTable();
        EXPECT_FALSE(first.IsOpen());
    }
    TDupeCheck second(Log);
    ASSERT_TRUE(second.ReadTable(Dir.c_str(), 1000, 1));
    // The entries come back as the current generation, not as an old one: 700 is below the
    // capacity of 1000, so nothing has rolled over.
    EXPECT_EQ(second.GetNewCount(), 700);
    for (int i = 0; i < 700; ++i)
        ASSERT_FALSE(second.AddMessage(Id(i).c_str(), "TEST.ECHO")) << i;
    EXPECT_TRUE(second.AddMessage(Id(700).c_str(), "TEST.ECHO"));
    // Id(1) is known for TEST.ECHO only. The table was opened with the area option 1, so the same
    // identity in another area is a new message, also after a reload.
    EXPECT_TRUE(second.AddMessage(Id(1).c_str(), "OTHER.ECHO"));
    // The destructor writes the table back.
}

// What was added after a mark is forgotten, also when the table sorted itself in between, and the
// forgetting holds in the written table; across a rollover it is refused.
TEST_F(DupesTest, EntriesAddedAfterAMarkAreForgotten) {
    {
        TDupeCheck table(Log);
        ASSERT_TRUE(table.ReadTable(Dir.c_str(), 1000, 1));
        for (int i = 0; i < 300; ++i)
            ASSERT_TRUE(table.AddMessage(Id(i).c_str(), "TEST.ECHO"));
        const TDupeCheck::TMark mark = table.GetMark();
        for (int i = 300; i < 900; ++i) // past the unsorted limit: the new entries are sorted in
            ASSERT_TRUE(table.AddMessage(Id(i).c_str(), "TEST.ECHO"));
        // Sorting has mixed the 600 later entries with the first 300, so forgetting cannot simply
        // cut off the tail of the table. The loop below checks both sides of the mark.
        ASSERT_TRUE(table.ForgetSince(mark));
        EXPECT_EQ(table.GetNewCount(), 300);
        for (int i = 0; i < 900; ++i)
            ASSERT_EQ(table.IsDupe(Id(i).c_str(), "TEST.ECHO"), i < 300) << i;
        // A forgotten identity must be accepted as new again. It also leaves 301 entries for the
        // reload below, with 500 as the one exception to i < 300.
        ASSERT_TRUE(table.AddMessage(Id(500).c_str(), "TEST.ECHO"));
        table.WriteTable();
    }
    TDupeCheck table(Log);
    ASSERT_TRUE(table.ReadTable(Dir.c_str(), 1000, 1));
    for (int i = 0; i < 900; ++i)
        ASSERT_EQ(table.IsDupe(Id(i).c_str(), "TEST.ECHO"), i < 300 || i == 500) << i;
    // The reloaded table holds 301 entries, so 699 more fill it and the 700th, Id(1699), starts a
    // new generation. The mark then belongs to a generation that is no longer the current one.
    const TDupeCheck::TMark mark = table.GetMark();
    for (int i = 1000; i < 1800; ++i) // the generation rolls over
        ASSERT_TRUE(table.AddMessage(Id(i).c_str(), "TEST.ECHO"));
    EXPECT_FALSE(table.ForgetSince(mark));
    // The refused call must leave the table as it was, so the newest entry is still found.
    EXPECT_TRUE(table.IsDupe(Id(1799).c_str(), "TEST.ECHO"));
}

TEST_F(DupesTest, GenerationsRollOverAndCompact) {
    fs::path ids = fs::path(Dir) / "dupeid.k~z";
    // Without areas a record takes the identity and one more byte: 15 + 1 = 16.
    const uintmax_t record = Id(0).size() + 1;
    {
        TDupeCheck table(Log);
        ASSERT_TRUE(table.ReadTable(Dir.c_str(), 1000, 0));
        for (int i = 0; i < 1001; ++i)
            ASSERT_TRUE(table.AddMessage(Id(i).c_str(), nullptr));
        // The 1001st add finds the generation full. The first 1000 entries become the old
        // generation, which is still searched, and the new one starts with Id(1000).
        EXPECT_EQ(table.GetOldCount(), 1000);
        EXPECT_EQ(table.GetNewCount(), 1);
        for (int i = 0; i < 1001; ++i)
            ASSERT_TRUE(table.IsDupe(Id(i).c_str(), nullptr)) << i;
    }
    // Nothing to win yet: the old generation's records are all the file holds (the newest waited
    // in memory until the table was written).
    EXPECT_EQ(fs::file_size(ids), 1001 * record);
    // The reopened table has 1000 old entries and 1 new one. Adding 1001 to 1999 fills the new
    // generation, and Id(2000) triggers the second rollover, which leaves 1000 to 1999 as old and
    // 2000 as new.
    TDupeCheck table(Log);
    ASSERT_TRUE(table.ReadTable(Dir.c_str(), 1000, 0));
    for (int i = 0; i < 1001; ++i)
        ASSERT_TRUE(table.IsDupe(Id(i).c_str(), nullptr)) << i;
    for (int i = 1001; i < 2001; ++i)
        ASSERT_TRUE(table.AddMessage(Id(i).c_str(), nullptr));
    // The second rollover forgot the first 1000 and dropped their records.
    EXPECT_EQ(table.GetOldCount(), 1000);
    EXPECT_EQ(table.GetNewCount(), 1);
    for (int i = 0; i < 1000; ++i)
        ASSERT_FALSE(table.IsDupe(Id(i).c_str(), nullptr)) << i;
    for (int i = 1000; i < 2001; ++i)
        ASSERT_TRUE(table.IsDupe(Id(i).c_str(), nullptr)) << i;
    table.WriteTable();
    EXPECT_EQ(fs::file_size(ids), 1001 * record + 17); // and the layout stamp in front
    // Compaction moved the records within the identity file, so the lookups are repeated on a
    // table read back from disk. They succeed only if the written index points to the new
    // positions.
    ASSERT_TRUE(table.ReadTable(Dir.c_str(), 1000, 0));
    for (int i = 1000; i < 2001; ++i)
        ASSERT_TRUE(table.IsDupe(Id(i).c_str(), nullptr)) << i;
}

TEST_F(DupesTest, IndexOfAnotherLayoutIsRebuiltFromTheIdentities) {
    const fs::path index = fs::path(Dir) / "dupex.k~z";
    {
        TDupeCheck table(Log);
        ASSERT_TRUE(table.ReadTable(Dir.c_str(), 1000, 1));
        // Exactly two full generations: 0 to 999 are old, 1000 to 1999 are new. The next message
        // therefore has to roll over, which the second run relies on.
        for (int i = 0; i < 2000; ++i)
            ASSERT_TRUE(table.AddMessage(Id(i).c_str(), "TEST.ECHO"));
    }
    // Copied only after the table has closed, so the saved index agrees with the identity file as
    // it is now, before compaction.
    fs::copy_file(index, Root / "before");
    {
        TDupeCheck table(Log);
        ASSERT_TRUE(table.ReadTable(Dir.c_str(), 1000, 1));
        ASSERT_TRUE(table.AddMessage(Id(2000).c_str(), "TEST.ECHO")); // rollover and compaction
    }
    // The index as it was before the identity file moved its records.
    fs::copy_file(Root / "before", index, fs::copy_options::overwrite_existing);
    Log.Clear();
    {
        TDupeCheck table(Log);
        ASSERT_TRUE(table.ReadTable(Dir.c_str(), 1000, 1));
        EXPECT_TRUE(Log.Has("Dupe index does not match "));
        // The rebuild has only the identity file to go by, and that one kept 1000 to 2000. The
        // lookup with OTHER.ECHO below shows that the area is recovered together with the
        // identity.
        for (int i = 1000; i < 2001; ++i)
            ASSERT_TRUE(table.IsDupe(Id(i).c_str(), "TEST.ECHO")) << i;
        EXPECT_FALSE(table.IsDupe(Id(1000).c_str(), "OTHER.ECHO"));
        EXPECT_FALSE(table.IsDupe(Id(2001).c_str(), "TEST.ECHO"));
    }
    // Written back, the rebuilt index matches again.
    Log.Clear();
    TDupeCheck table(Log);
    ASSERT_TRUE(table.ReadTable(Dir.c_str(), 1000, 1));
    EXPECT_TRUE(Log.lines.empty());
    EXPECT_TRUE(table.IsDupe(Id(1500).c_str(), "TEST.ECHO"));
}

// Started by KillAtEachRenameKeepsTheKnownMessages: one message more, a rollover that compacts.
TEST(DupesChild, RollOverOnce) {
    if (!kaztest::IsChildTest("KAZ_DUPES_CHILD")) GTEST_SKIP() << "started by KillAtEachRename";
    TCaptureLog log;
    TDupeCheck table(log);
    ASSERT_TRUE(table.ReadTable(getenv("KAZ_DUPES_DIR"), 1000, 0));
    // The parent filled the table with 0 to 1999, so this single add finds the generation full and
    // causes the rollover.
    ASSERT_TRUE(table.AddMessage(Id(2000).c_str(), nullptr));
    table.WriteTable();
}

TEST_F(DupesTest, KillAtEachRenameKeepsTheKnownMessages) {
    if (!kaztest::HaveProgram("strace")) GTEST_SKIP() << "strace is not installed (Debian package strace)";
    // Being installed is not enough, since a container or a kernel setting may forbid tracing. A
    // trial run on a harmless program tells a skip from a real failure.
    if (kaztest::RunPeer({"strace", "-qq", "-o", "/dev/null", "true"}, 30) != 0)
        GTEST_SKIP() << "strace cannot trace here";
    {
        TDupeCheck table(Log);
        ASSERT_TRUE(table.ReadTable(Dir.c_str(), 1000, 0));
        for (int i = 0; i < 2000; ++i)
            ASSERT_TRUE(table.AddMessage(Id(i).c_str(), nullptr));
    }
    char self[4096] = {};
    // readlink adds no terminating zero. The buffer starts zeroed and its last byte is withheld
    // from the call, so the path is terminated at any length.
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string work = (Root / "work").string();
    // The child inherits both variables through strace. One switches its test on, the other points
    // it at the working copy, so the filled table in Dir stays untouched.
    setenv("KAZ_DUPES_CHILD", "1", 1);
    setenv("KAZ_DUPES_DIR", work.c_str(), 1);
    auto run = [&](int when) {
        return kaztest::RunPeer(
            {"strace", "-f", "-qq", "-o", "/dev/null", "-e",
             "inject=rename,renameat,renameat2:signal=SIGKILL:when=" + std::to_string(when), self,
             "--gtest_filter=DupesChild.RollOverOnce"},
            120, (Root / "child.out").string());
    };
    int kills = 0;
    // Each pass kills the child at a later rename than the pass before. A child that ends with 0
    // met no such rename any more, so the renames have been gone through and the loop stops.
    for (int when = 1; when < 10; ++when) {
        // A fresh copy for each pass, because the killed run before it may have left a
        // half-finished rollover.
        fs::remove_all(work);
        fs::copy(Dir, work);
        const int rc = run(when);
        TDupeCheck table(Log);
        ASSERT_TRUE(table.ReadTable(work.c_str(), 1000, 0));
        // Only 1000 to 1999 are checked. A rollover that got through rightly forgets 0 to 999, so
        // their presence depends on the moment of the kill.
        for (int i = 1000; i < 2000; ++i)
            ASSERT_TRUE(table.IsDupe(Id(i).c_str(), nullptr)) << "killed at rename " << when << ": " << i;
        if (rc == 0) break;
        ++kills;
    }
    unsetenv("KAZ_DUPES_CHILD");
    unsetenv("KAZ_DUPES_DIR");
    EXPECT_GE(kills, 2); // the identity file's rename and the index's
}

TEST_F(DupesTest, DamagedOrMissingFilesStartAnEmptyTable) {
    fs::path index = fs::path(Dir) / "dupex.k~z";
    fs::path ids = fs::path(Dir) / "dupeid.k~z";
    // An ASSERT that fails in here ends the lambda and not the test. The block's table closes on
    // return, so the files are complete when the caller damages them.
    auto fill = [&] {
        TDupeCheck table(Log);
        ASSERT_TRUE(table.ReadTable(Dir.c_str(), 1000, 0));
        for (int i = 0; i < 10; ++i)
            table.AddMessage(Id(i).c_str(), nullptr);
    };
    fill();
    // The index is 116 bytes of header and 8 bytes for each of the 10 entries. This pins the
    // layout that the damage below depends on: offset 104 lies within the header.
    ASSERT_EQ(fs::file_size(index), 116u + 80u);
    {
        std::fstream f(index, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(104);
        f.put('\x7f'); // the new count, now against the header CRC
    }
    {
        TDupeCheck table(Log);
        ASSERT_TRUE(table.ReadTable(Dir.c_str(), 1000, 0));
        EXPECT_EQ(table.GetNewCount(), 0);
        // The identity file is emptied together with the rejected index, so new records start at
        // offset 0 and not behind ones that nothing refers to.
        EXPECT_EQ(fs::file_size(ids), 0u);
        EXPECT_FALSE(table.IsDupe(Id(1).c_str(), nullptr));
    }
    fill();
    fs::remove(index);
    {
        TDupeCheck table(Log);
        ASSERT_TRUE(table.ReadTable(Dir.c_str(), 1000, 0));
        EXPECT_EQ(table.GetNewCount(), 0);
        EXPECT_EQ(fs::file_size(ids), 0u);
    }
    // Records cut off behind the index's back simply do not match.
    fill();
    // Records take 16 bytes, so 30 bytes keep the first whole and 14 of the 15 characters of the
    // second. Id(0) is still found, the other nine are not, although the index goes on counting 10
    // entries.
    fs::resize_file(ids, 30);
    TDupeCheck table(Log);
    ASSERT_TRUE(table.ReadTable(Dir.c_str(), 1000, 0));
    EXPECT_EQ(table.GetNewCount(), 10);
    EXPECT_TRUE(table.IsDupe(Id(0).c_str(), nullptr));
    for (int i = 1; i < 10; ++i)
        EXPECT_FALSE(table.IsDupe(Id(i).c_str(), nullptr));
    // The log has not been cleared since the test began, so this covers the earlier two cases as
    // well: starting over with an empty table is done silently.
    EXPECT_TRUE(Log.lines.empty());
}

TEST_F(DupesTest, MessagesByTheirKludges) {
    TDupeCheck table(Log);
    ASSERT_TRUE(table.ReadTable(Dir.c_str(), 1000, 1));
    // A null value leaves that kludge out of the message, which lets the cases below combine RFCID
    // and MSGID freely.
    auto make = [&](TFidoMsg& m, const char* rfcId, const char* msgId, const char* area) {
        m.CreateMessage(TAddress(2, 5020, 1), TAddress(2, 5020, 2), "A", "B", "S", 0);
        TFidoSubFields::SetLine(m.SubFields.RfcId, rfcId);
        TFidoSubFields::SetLine(m.SubFields.MsgId, msgId);
        TFidoSubFields::SetLine(m.SubFields.AreaLine, area);
    };
    TFidoMsg first(Log), sameRfc(Log), byMsgId(Log), otherArea(Log), none(Log);
    make(first, "<abc@example.org>", "2:5020/1 00000001", "TEST.ECHO");
    make(sameRfc, "<ABC@example.org>", "2:5020/1 00000002", "TEST.ECHO"); // RFCID decides
    // With no RFCID the MSGID serves as the identity. Both kinds share one set of identities, so
    // this MSGID matches the RFCID of the first message.
    make(byMsgId, nullptr, "<abc@example.org>", "TEST.ECHO");
    make(otherArea, "<abc@example.org>", nullptr, "OTHER.ECHO");
    make(none, nullptr, nullptr, "TEST.ECHO");
    EXPECT_TRUE(table.AddMessage(first));
    EXPECT_TRUE(table.IsDupe(sameRfc));
    EXPECT_FALSE(table.AddMessage(sameRfc));
    EXPECT_TRUE(table.IsDupe(byMsgId));
    EXPECT_FALSE(table.IsDupe(otherArea));
    // Adding a message without either kludge works twice, since it is not recorded. The count of 1
    // at the end is the first message alone.
    EXPECT_TRUE(table.AddMessage(none));
    EXPECT_TRUE(table.AddMessage(none));
    EXPECT_EQ(table.GetNewCount(), 1);
}

TEST_F(DupesTest, OneTableServesOneTosserAtATime) {
    TDupeCheck first(Log), second(Log);
    ASSERT_TRUE(first.ReadTable(Dir.c_str(), 1000, 0));
    ASSERT_TRUE(first.AddMessage(Id(1).c_str(), nullptr));
    // The lock belongs to the table object and not to the process, so a second object in the same
    // program is turned away like another program would be.
    EXPECT_FALSE(second.ReadTable(Dir.c_str(), 1000, 0));
    EXPECT_TRUE(Log.Has("Dupe table in use by another program: "));
    EXPECT_FALSE(second.IsOpen());
    EXPECT_TRUE(second.AddMessage(Id(2).c_str(), nullptr)); // unchecked, unrecorded
    // Reopening by the holder keeps its lock; closing passes the table on with its entries.
    ASSERT_TRUE(first.ReadTable(Dir.c_str(), 1000, 0));
    first.WriteTable();
    ASSERT_TRUE(second.ReadTable(Dir.c_str(), 1000, 0));
    EXPECT_TRUE(second.IsDupe(Id(1).c_str(), nullptr));
    EXPECT_FALSE(second.IsDupe(Id(2).c_str(), nullptr));
    // The roles are now reversed: WriteTable gave up the lock of the first object, so it has to
    // wait its turn like anyone else.
    EXPECT_FALSE(first.ReadTable(Dir.c_str(), 1000, 0));
}

TEST_F(DupesTest, UnusableDirectoryIsReported) {
    // The temporary stream closes at the end of the statement, so the plain file exists by the
    // time a directory is asked for beneath it.
    std::ofstream(Root / "plain") << "x";
    TDupeCheck table(Log);
    EXPECT_FALSE(table.ReadTable((Root / "plain/sub").c_str(), 1000, 0));
    EXPECT_TRUE(Log.Has("Cannot create directory: "));
    EXPECT_FALSE(table.IsOpen());
    // Mail keeps flowing without a table: the add reports a new message instead of holding it
    // back.
    EXPECT_TRUE(table.AddMessage("2:5020/1 1", nullptr));
}

} // namespace
