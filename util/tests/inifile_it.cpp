// Two programs change different keys of one file through the in-memory engine at the same time.
#include "util/inifile.h"

#include "tools/testkit/initemp.h"
#include "util/stringtable.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/wait.h>
#include <unistd.h>

// Forks three programs that each add 40 keys to one shared section and rewrite a round number in a
// section of their own, then reads the file back. A save that overwrote another program's work
// would leave fewer than 1 + 3 * 40 = 121 keys in Area.
TEST(SmartIniPrograms, ChangesOfBothSurvive) {
    kaztest::TIniTempDir temp;
    temp.Write("shared.ini", "[Area]\r\nkeep=1\r\n");
    const int kPrograms = 3, kRounds = 40;
    std::vector<pid_t> kids;
    for (int k = 0; k < kPrograms; k++) {
        pid_t pid = fork();
        if (pid == 0) {
            TProfileFullPath dir(temp.dir.c_str());
            TSmartProfile p(dir, "shared.ini");
            for (int i = 0; i < kRounds; i++) {
                // Both writes of a round are saved together when this lock ends, which makes 40
                // competing saves per program.
                TLockProfile lock(p);
                char value[16];
                p.GetString("Area", "keep", value, sizeof value);
                std::string key = "prog" + std::to_string(k) + "_" + std::to_string(i);
                p.WriteString("Area", key.c_str(), "v");
                p.WriteString(("Prog" + std::to_string(k)).c_str(), "round", std::to_string(i).c_str());
            }
            // _exit skips the destructors, so a child does not remove the temporary directory the
            // others still use.
            _exit(p.HasPendingChanges() ? 1 : 0);
        }
        kids.push_back(pid);
    }
    for (pid_t pid : kids) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    TProfileFullPath dir(temp.dir.c_str());
    TSmartProfile p(dir, "shared.ini");
    TStringList keys(1000, 1000);
    ASSERT_EQ(p.GetTagList("Area", keys), 1);
    EXPECT_EQ(keys.GetCount(), unsigned(1 + kPrograms * kRounds));
    for (int k = 0; k < kPrograms; k++)
        EXPECT_EQ(p.GetInt(("Prog" + std::to_string(k)).c_str(), "round", -1), kRounds - 1);
}
