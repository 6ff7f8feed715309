// Two programs on one file: a deny-write open and a byte-range lock in one process bar the other at
// once, and both are gone when the holding process dies.
#include "util/file.h"

#include "tools/testkit/holder.h"
#include "tools/testkit/scratch.h"
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class FileProcesses : public ::testing::Test {
protected:
    void SetUp() override {
        dir = kaztest::MakeScratchDir("kazfileit");
        ASSERT_FALSE(dir.empty());
        name = dir + "/QSTATE.X";
        TZazFile f(name.c_str());
        ASSERT_EQ(f.Open(TZazFile::ReadWrite, TZazFile::DenyNone, TZazFile::CreateNew), 1);
        f.Write("0123456789", 10);
    }
    void TearDown() override {
        holder.Kill();
        kaztest::RemoveTree(dir);
    }
    // A second program holding the file (deny write, and a lock on bytes 0..3), until it is killed.
    void StartHolder() {
        std::string file = dir + "/qstate.x";
        ASSERT_TRUE(holder.Start([=] {
            auto* f = new TZazFile(file.c_str()); // stays open in the child until it is killed
            return f->Open(TZazFile::ReadWrite, TZazFile::DenyWrite, 0) && f->Lock(0, 4);
        }));
    }
    std::string dir, name;
    kaztest::THolderProcess holder;
};

TEST_F(FileProcesses, DenyWriteAndLockBarTheOtherProgramUntilItDies) {
    StartHolder();
    TZazFile writer(name.c_str());
    EXPECT_EQ(writer.Open(TZazFile::WriteOnly, TZazFile::DenyNone, 0), 0);
    EXPECT_EQ(writer.GetFailure(), TZazFile::OpenFailed);
    // Emptying is refused as well, and leaves the data alone.
    EXPECT_EQ(writer.Open(TZazFile::WriteOnly, TZazFile::DenyNone, TZazFile::CreateOrEmpty), 0);
    TZazFile reader(name.c_str());
    ASSERT_EQ(reader.Open(TZazFile::ReadOnly, TZazFile::DenyNone, 0), 1);
    EXPECT_EQ(reader.GetSize(), 10);
    EXPECT_EQ(reader.Lock(2, 2), 0);
    EXPECT_EQ(reader.GetFailure(), TZazFile::LockFailed);
    EXPECT_EQ(reader.Lock(4, 2), 1);

    holder.Kill();
    EXPECT_EQ(reader.Lock(0, 4), 1);
    EXPECT_EQ(writer.Open(TZazFile::WriteOnly, TZazFile::DenyNone, 0), 1);
}

} // namespace
