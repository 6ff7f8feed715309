// Tests of the file request and file echo profiles.
#include "prof/files.h"

#include "prof/compress.h"
#include "prof/zaz.h"

#include "support/proftemp.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {
class Files : public ::testing::Test {
protected:
    Files() : dir(temp.dir.c_str()), p(dir), tic(log, dir) {}
    TProfTempDir temp;
    TCaptureLog log;
    TProfileFullPath dir;
    TFilesProfile p;
    TFileEchoProfile tic;
};
} // namespace

TEST_F(Files, RequestRecordsAsGoldenInAnOwnerOnlyFile) {
    TCommonRequestOptions c{};
    c.FullPathEnabled = 1;
    p.WriteData(c); // the empty password stays as an empty value
    EXPECT_EQ(temp.Mode("files.ini"), 0600);

    TFileAreaOptions a{};
    szcopy(a.Tag, "NODELIST", sizeof a.Tag);
    szcopy(a.AreaPath, "/srv/files/nodelist", sizeof a.AreaPath);
    a.AreaEnabled = 1;
    szcopy(a.AreaGroup, "A", sizeof a.AreaGroup);
    p.WriteData(a);

    TMagicRequestOptions m{};
    szcopy(m.Tag, "FILES", sizeof m.Tag);
    szcopy(m.MagicFiles, "/srv/files/allfiles.txt", sizeof m.MagicFiles);
    szcopy(m.MagicPassword, "pw", sizeof m.MagicPassword);
    m.MagicEnabled = 1;
    p.WriteData(m);

    TServiceRequestOptions s{};
    szcopy(s.Tag, "AREAFIX", sizeof s.Tag);
    szcopy(s.ServiceProgram, "fix.sh", sizeof s.ServiceProgram);
    s.ServiceEnabled = s.ServiceWait = 1;
    p.WriteData(s);
    ExpectGolden(temp.Read("files.ini"), "files.ini");

    // An empty password removes the key; it reads back empty.
    szcopy(m.MagicPassword, "", sizeof m.MagicPassword);
    p.WriteData(m);
    EXPECT_EQ(temp.Read("files.ini").find("mP="), std::string::npos);
    p.GetData(m, "FILES");
    EXPECT_STREQ(m.MagicPassword, "");
}

TEST_F(Files, FileEchoWithEmptyTagUsesTheAtSections) {
    temp.Write("tic.ini", "[FileEcho]\r\n@=none\r\n[FileEcho@]\r\ninfile=in.zip\r\nhold=/hold\r\n");
    TFileEchoOptions o{};
    tic.GetData(o, "");
    EXPECT_STREQ(o.Tag, "");
    EXPECT_STREQ(o.Name, "none");
    EXPECT_STREQ(o.InboundFile, "in.zip");
    EXPECT_STREQ(o.HoldPath, "/hold");
    EXPECT_STREQ(tic.CurrentFileEcho.Section, "FileEcho@");
}

TEST_F(Files, FileEchoWritesAsGoldenAndReadsBack) {
    TFileEchoOptions o{};
    szcopy(o.Tag, "NODEDIFF", sizeof o.Tag);
    szcopy(o.Name, "Weekly nodelist differences", sizeof o.Name);
    szcopy(o.InboundFile, "NODEDIFF.A*", sizeof o.InboundFile);
    szcopy(o.HoldPath, "/srv/hold", sizeof o.HoldPath);
    tic.WriteData(o);
    ExpectGolden(temp.Read("tic.ini"), "tic.ini");
    TFileEchoOptions back{};
    tic.GetData(back, "NODEDIFF");
    EXPECT_EQ(0, memcmp(&o, &back, sizeof o));
}

// Configured programs (paths of up to 255 bytes) and command lines (up to 1023) are read back whole,
// just under and over the old widths of their fields as well; a longer one is refused with a log line
// naming the limit, never cut into another command.
TEST_F(Files, ProgramsAndCommandLinesOfAnyLengthUpToTheLimitAreReadWhole) {
    struct Field {
        const char* file;
        size_t limit;
        std::function<void(const std::string&)> write;
        std::function<std::string()> read;
    };
    TCompressProfile compress(dir);
    TMailerProfile mailer(dir);
    const Field fields[] = {
        {"files.ini", 255,
         [&](const std::string& v) {
             TServiceRequestOptions o{};
             szcopy(o.Tag, "FIX", sizeof o.Tag);
             szcopy(o.ServiceProgram, v.c_str(), sizeof o.ServiceProgram);
             p.WriteData(o);
         },
         [&] {
             TServiceRequestOptions o{};
             p.GetData(o, "FIX");
             return std::string(o.ServiceProgram);
         }},
        {"compress.ini", 1023,
         [&](const std::string& v) {
             TArchiverOptions o{};
             szcopy(o.Tag, "ZIP", sizeof o.Tag);
             szcopy(o.Move, v.c_str(), sizeof o.Move);
             szcopy(o.Extract, v.c_str(), sizeof o.Extract);
             compress.WriteData(o);
         },
         [&] {
             TArchiverOptions o{};
             compress.GetData(o, "ZIP");
             EXPECT_STREQ(o.Move, o.Extract);
             return std::string(o.Move);
         }},
        {"zaz.ini", 255,
         [&](const std::string& v) {
             TMailProcessOptions o{};
             szcopy(o.Tosser, v.c_str(), sizeof o.Tosser);
             mailer.WriteData(o);
         },
         [&] {
             TMailProcessOptions o{};
             mailer.GetData(o);
             return std::string(o.Tosser);
         }},
    };
    TCaptureLog refusals;
    SetProfileLog(&refusals);
    for (const Field& f : fields)
        for (size_t length :
             {size_t(79), size_t(80), size_t(81), size_t(99), size_t(100), size_t(101), f.limit}) {
            SCOPED_TRACE(std::string(f.file) + " " + std::to_string(length));
            const std::string value = "/" + std::string(length - 1, 'c');
            f.write(value);
            EXPECT_EQ(f.read(), value);
            // One byte more, as a hand-edited file may hold it.
            std::string text = temp.Read(f.file);
            ASSERT_NE(text.find(value), std::string::npos);
            for (size_t at = text.find(value); at != std::string::npos;
                 at = text.find(value, at + value.size() + 1))
                text.insert(at + value.size(), "x");
            temp.Write(f.file, text);
            refusals.lines.clear();
            if (length == f.limit) {
                EXPECT_EQ(f.read(), "");
                EXPECT_TRUE(refusals.Has("Path longer than " + std::to_string(f.limit) + " bytes refused: "))
                    << f.file;
            } else {
                EXPECT_EQ(f.read(), value + "x");
            }
        }
    SetProfileLog(nullptr);
}
