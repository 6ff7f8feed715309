// Tests of the background early writeback: it never changes what the file holds, lets go of its
// copy of each descriptor when asked, moves from one file to the next, and ends without hanging.
#include "platform/writeback.h"

#include "tools/testkit/scratch.h"
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

using kazplat::TBackgroundWriteback;

namespace {

int OpenDescriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d))
            ++n;
        closedir(d);
    }
    return n;
}

std::string Pattern(size_t n, char seed) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; ++i)
        s[i] = char(seed + i * 7);
    return s;
}

std::string ReadAll(const std::string& path) {
    std::string out;
    int fd = open(path.c_str(), O_RDONLY);
    char buf[65536];
    for (ssize_t r; fd >= 0 && (r = read(fd, buf, sizeof buf)) > 0;)
        out.append(buf, size_t(r));
    if (fd >= 0) close(fd);
    return out;
}

TEST(BackgroundWriteback, HintsKeepTheDataAndLetGoOfEachDescriptor) {
    const std::string dir = kaztest::MakeScratchDir("kazwriteback");
    ASSERT_FALSE(dir.empty());
    const std::string a = dir + "/a.bin", b = dir + "/b.bin";
    const std::string da = Pattern(1 << 20, 'a'), db = Pattern(700 * 1000, 'b');
    const int before = OpenDescriptors();
    {
        TBackgroundWriteback wb;
        int fa = open(a.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        int fb = open(b.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fa, 0);
        ASSERT_GE(fb, 0);
        // Hints for a in steps as it is written, while it is written.
        for (size_t at = 0; at < da.size(); at += 256 * 1024) {
            ASSERT_EQ(write(fa, da.data() + at, 256 * 1024), 256 * 1024);
            wb.Start(fa, at, 256 * 1024);
        }
        EXPECT_EQ(OpenDescriptors(), before + 3) << "one copy of a's descriptor while its hints run";
        // The next file: a's copy goes, b's comes.
        ASSERT_EQ(write(fb, db.data(), db.size()), ssize_t(db.size()));
        wb.Start(fb, 0, db.size());
        EXPECT_EQ(OpenDescriptors(), before + 3);
        wb.Finish();
        EXPECT_EQ(OpenDescriptors(), before + 2) << "Finish keeps no copy";
        wb.Finish(); // a second Finish has nothing to do
        // Ranges that cannot be hinted are skipped, not waited for.
        wb.Start(-1, 0, 4096);
        wb.Start(fa, 0, 0);
        EXPECT_EQ(OpenDescriptors(), before + 2);
        close(fa);
        // Hints still pending at the end: the destructor waits for them and closes the copy.
        wb.Start(fb, 0, db.size());
        close(fb); // the thread works on its own copy
    }
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_EQ(ReadAll(a), da);
    EXPECT_EQ(ReadAll(b), db);
    kaztest::RemoveTree(dir);
}

} // namespace
