// Shared segment within one process: blocks by name and size, and a segment file of another version
// or with a damaged header replaced by a fresh one.
#include "platform/sharedseg.h"

#include "platform/rundir.h"

#include "tools/testkit/scratch.h"
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

struct Counter {
    int32_t value;
    char tag[12];
};

class SharedSeg : public ::testing::Test {
protected:
    void SetUp() override {
        root = kaztest::MakeScratchDir("kazseg");
        ASSERT_FALSE(root.empty());
        setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
    }
    void TearDown() override { kaztest::RemoveTree(root); }
    std::string root;
};

TEST_F(SharedSeg, BlocksAreFoundByNameAndSize) {
    ASSERT_TRUE(kazplat::SetServerName("Blocks"));
    Counter* a = kazplat::SharedBlock<Counter>("test.a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->value, 0);
    EXPECT_EQ(a->tag[0], 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 64, 0u);
    a->value = 7;
    EXPECT_EQ(kazplat::SharedBlock<Counter>("test.a"), a);

    Counter* b = kazplat::SharedBlock<Counter>("test.b");
    ASSERT_NE(b, nullptr);
    EXPECT_NE(b, a);
    b->value = 9;
    EXPECT_EQ(a->value, 7) << "blocks never overlap";

    // Another size under the same name is another block, never a view of the first one's bytes.
    int64_t* wide = kazplat::SharedBlock<int64_t>("test.a");
    ASSERT_NE(wide, nullptr);
    EXPECT_NE(static_cast<void*>(wide), static_cast<void*>(a));
    EXPECT_EQ(*wide, 0);

    EXPECT_EQ(kazplat::SharedBlock<Counter>(""), nullptr);
    std::string longName(kazplat::kSharedBlockNameMax + 1, 'n');
    EXPECT_EQ(kazplat::SharedBlock<Counter>(longName.c_str()), nullptr);
    EXPECT_NE(kazplat::SharedBlock<Counter>(longName.substr(1).c_str()), nullptr);

    std::string path = kazplat::SharedSegmentPath();
    EXPECT_EQ(path, root + "/kazorin/blocks/shared.seg");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SharedSeg, LockCanBeTakenAgainByItsHolder) {
    ASSERT_TRUE(kazplat::SetServerName("Nested"));
    kazplat::SharedLock outer;
    EXPECT_FALSE(outer.PreviousHolderDied());
    kazplat::SharedLock inner;
    // Registering a block takes the lock too, and must not wait for ourselves.
    EXPECT_NE(kazplat::SharedBlock<Counter>("nested"), nullptr);
}

TEST_F(SharedSeg, OnceMappedTheLockLeavesTheRunDirectoryAlone) {
    // The lock guards hot paths (serials, counters): after the first look-up it must not check or
    // make the run directory again. A run directory removed behind its back stays removed.
    ASSERT_TRUE(kazplat::SetServerName("Cached"));
    Counter* c = kazplat::SharedBlock<Counter>("cached");
    ASSERT_NE(c, nullptr);
    const std::string dir = kazplat::RunDirectory();
    kaztest::RemoveTree(dir);
    {
        kazplat::SharedLock lock;
        c->value++;
    }
    EXPECT_EQ(kazplat::SharedBlock<Counter>("cached"), c);
    EXPECT_FALSE(fs::exists(dir));
    // Another server name is another segment, found the usual way.
    ASSERT_TRUE(kazplat::SetServerName("Cached2"));
    EXPECT_NE(kazplat::SharedBlock<Counter>("cached"), c);
    EXPECT_TRUE(fs::exists(root + "/kazorin/cached2/shared.seg"));
}

// Byte offsets of the header fields the damage cases touch.
constexpr long kVersionAt = 8;
constexpr long kCountAt = 28;

void Patch(const std::string& path, long at, uint32_t value) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(at);
    f.write(reinterpret_cast<const char*>(&value), sizeof value);
}

TEST_F(SharedSeg, ForeignOrDamagedSegmentIsMadeAnew) {
    // A segment with one block holding 42 serves as the model each case copies and then spoils.
    ASSERT_TRUE(kazplat::SetServerName("Model"));
    kazplat::SharedBlock<Counter>("kept")->value = 42;
    std::string model = kazplat::SharedSegmentPath();

    struct Case {
        const char* server;
        const char* what;
        long at;        // -1: keep as it is
        uint32_t value; // written at 'at'
        long truncate;  // -1: keep the size
        int32_t expect;
    } cases[] = {
        {"Intact", "an intact segment keeps its blocks", -1, 0, -1, 42},
        {"Version", "another version", kVersionAt, kazplat::kSharedSegmentVersion + 1, -1, 0},
        {"Magic", "a damaged magic", 0, 0x20202020, -1, 0},
        {"Count", "a directory count past its end", kCountAt, 100000, -1, 0},
        {"Short", "a cut file", -1, 0, 100, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(kazplat::SetServerName(c.server));
        std::string dir = kazplat::RunDirectory();
        std::string path = dir + "/shared.seg";
        fs::copy_file(model, path);
        if (c.at >= 0) Patch(path, c.at, c.value);
        if (c.truncate >= 0) fs::resize_file(path, c.truncate);

        Counter* k = kazplat::SharedBlock<Counter>("kept");
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(k->value, c.expect);
        EXPECT_EQ(kazplat::SharedSegmentPath(), path);
        EXPECT_GE(fs::file_size(path), 4096u);
        // Nothing of the rebuild is left behind.
        int files = 0;
        for (auto& e : fs::directory_iterator(dir))
            files += e.is_regular_file();
        EXPECT_EQ(files, 1);
    }
}

TEST_F(SharedSeg, UnusableRunDirectoryGivesPrivateBlocks) {
    fs::create_directory(root + "/elsewhere");
    fs::create_directories(root + "/kazorin");
    fs::create_directory_symlink(root + "/elsewhere", root + "/kazorin/linked");
    ASSERT_TRUE(kazplat::SetServerName("Linked"));
    Counter* c = kazplat::SharedBlock<Counter>("private");
    ASSERT_NE(c, nullptr);
    c->value = 3;
    EXPECT_EQ(kazplat::SharedBlock<Counter>("private")->value, 3);
    EXPECT_EQ(kazplat::SharedSegmentPath(), "");
    kazplat::SharedLock lock; // still works as a lock within the process
    EXPECT_TRUE(fs::is_empty(root + "/elsewhere"));
}

} // namespace
