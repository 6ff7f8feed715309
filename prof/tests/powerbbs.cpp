// Tests of the PowerBBS forum file: record offsets, appending after the last whole record, the
// description update that leaves every other byte alone, and length bytes beyond their fields.
#include "prof/powerbbs.h"

#include "prof/debug.h"
#include "prof/msgarea.h"
#include "support/proftemp.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// A record whose bytes are all distinct from what the system writes, with the three fields set.
std::string Record(const char* name, const char* base, const char* desc) {
    // Each text is stored as a length byte followed by its characters, without a terminator. The
    // lambda does not check lengths, so callers must pass texts that fit their fields.
    std::string r(TPowerBBSForum0::Size, '\x5a');
    auto put = [&](unsigned at, const char* text) {
        r[at] = char(strlen(text));
        memcpy(&r[at + 1], text, strlen(text));
    };
    put(TPowerBBSForum0::NameOffset, name);
    put(TPowerBBSForum0::BaseOffset, base);
    put(TPowerBBSForum0::DescOffset, desc);
    return r;
}

// Members are built in declaration order, and forums must come last because it takes both log and
// zaz. The constructor body then stores the forum file's path and template number 1, the second
// record counted from 0.
class PowerBBS : public ::testing::Test {
protected:
    PowerBBS() : dir(temp.dir.c_str()), zaz(dir), forums(log, zaz) {
        TPowerBBSOptions o{};
        szcopy(o.PowerConfPath, temp.Path("POWRCONF.BBS").c_str(), sizeof o.PowerConfPath);
        o.ForumTemplate = 1;
        zaz.WriteData(o);
    }
    // Works on an existing forums object because the template number is looked up again at each
    // read.
    void SetTemplate(int n) { zaz.WriteInt("PowerBBS", "ForumTemplate", n); }
    TProfTempDir temp;
    TProfileFullPath dir;
    TMailerProfile zaz;
    TCaptureLog log;
    TPowerBBSForums forums;
};

} // namespace

TEST_F(PowerBBS, ThreeRecordsAndATailAppendAtRecordThree) {
    // Three records of 273 bytes make 819, and the tail brings the file to 919. That is still
    // three whole records, so the new one starts at 819, over the tail, and the file ends at 4 *
    // 273 = 1092 bytes.
    std::string file = Record("MAIN", "/bbs/main", "Main board") + Record("TPL", "/bbs/tpl", "Template") +
                       Record("NET", "/bbs/net", "Netmail") + std::string(100, '\x11');
    temp.Write("POWRCONF.BBS", file);
    TCaptureLog out;
    EXPECT_EQ(forums.PrintAllForums(out), 1);
    // One line comes before the three records, so record 2 is in lines[3].
    ASSERT_EQ(out.lines.size(), 4u);
    EXPECT_NE(out.lines[3].find("i=2 name='NET' msgbase='/bbs/net' desc='Netmail' len=7"), std::string::npos);

    TPowerBBSForum0 tpl;
    ASSERT_EQ(forums.ReadForumTemplate(tpl), 1);
    TPowerBBSForum f;
    f.SetPacked(tpl);
    EXPECT_STREQ(f.Name, "TPL");
    szcopy(f.Name, "NEWFORUM", sizeof f.Name);
    // tpl still holds the template's bytes, and packing replaces only the fields f knows. That is
    // how the unnamed bytes reach the new record.
    f.GetPacked(tpl);
    int number = 0;
    ASSERT_EQ(forums.WriteForum(tpl, number), 1);
    EXPECT_EQ(number, 3);
    std::string after = temp.Read("POWRCONF.BBS");
    ASSERT_EQ(after.size(), 4u * TPowerBBSForum0::Size);
    EXPECT_EQ(after.substr(0, 819), file.substr(0, 819));
    // Nine bytes are the length byte 8 and the eight letters. The name field takes 21 bytes in
    // all, so the comparison below starts after it.
    EXPECT_EQ(after.substr(819, 9), std::string("\x08NEWFORUM"));
    // The template's other bytes come along unchanged.
    EXPECT_EQ(after.substr(819 + 21), file.substr(273 + 21, 273 - 21));

    // Number 0 is refused although a record 0 exists.
    for (int bad : {0, -1}) {
        SetTemplate(bad);
        EXPECT_EQ(forums.ReadForumTemplate(tpl), 0) << bad;
    }
}

TEST_F(PowerBBS, OffsetsBeyond32767Bytes) {
    std::string file;
    for (int i = 0; i < 125; i++)
        file += Record(("F" + std::to_string(i)).c_str(), "/b", "d");
    temp.Write("POWRCONF.BBS", file);
    // Record 121 starts at 121 * 273 = 33033, past the largest signed 16-bit number, so an offset
    // cut to that size would miss it.
    SetTemplate(121);
    TPowerBBSForum0 tpl;
    ASSERT_EQ(forums.ReadForumTemplate(tpl), 1);
    TPowerBBSForum f;
    f.SetPacked(tpl);
    EXPECT_STREQ(f.Name, "F121"); // at 33033
    int number = 0;
    EXPECT_EQ(forums.WriteForum(tpl, number), 1);
    EXPECT_EQ(number, 125);
}

TEST_F(PowerBBS, CommentUpdateChangesOnlyTheDescription) {
    std::string file = Record("MAIN", "/bbs/main", "Main board") + Record("ECHO", "/BBS/ECHO", "old") +
                       Record("NOBASE", "", "none");
    temp.Write("POWRCONF.BBS", file);
    ASSERT_EQ(forums.ReadForumFileNames(), 1);
    ASSERT_EQ(forums.GetForumList().GetCount(), 3u);
    // A forum without a base still takes a place in the list, which keeps list positions equal to
    // record numbers.
    EXPECT_STREQ(forums.GetForumList().GetString(2), "???");

    TMsgAreaOptions area{};
    EXPECT_EQ(forums.UpdateForumComment("/bbs/echo", area), 0); // no comment: nothing to store
    std::string comment(70, 'c');
    szcopy(area.name, comment.c_str(), sizeof area.name);
    // The base is found without regard to case: the record says "/BBS/ECHO".
    ASSERT_EQ(forums.UpdateForumComment("/bbs/echo", area), 1);
    std::string after = temp.Read("POWRCONF.BBS");
    ASSERT_EQ(after.size(), file.size());
    for (size_t i = 0; i < after.size(); i++) {
        // Record 1 starts at 273. Its description has the length byte at 210 and 62 characters
        // from 211 to 272, the record's last byte, so the comment of 70 is cut to 62.
        bool inDesc = i >= 273 + 210 && i <= 273 + 272;
        if (!inDesc) {
            ASSERT_EQ(after[i], file[i]) << "byte " << i;
        }
    }
    EXPECT_EQ(after[273 + 210], char(62));
    EXPECT_EQ(after.substr(273 + 211, 62), std::string(62, 'c'));
    EXPECT_EQ(forums.UpdateForumComment("/bbs/other", area), 0);

    // The file changed since the list was read: the forum now at that place is left alone.
    std::string moved = Record("ECHO", "/bbs/echo", "old") + Record("MAIN", "/bbs/main", "Main board");
    temp.Write("POWRCONF.BBS", moved);
    // The list still has "/bbs/main" at place 0, where the file now holds "/bbs/echo"; the base on
    // file must match before anything is written.
    EXPECT_EQ(forums.UpdateForumComment("/bbs/main", area), 0);
    EXPECT_EQ(temp.Read("POWRCONF.BBS"), moved);
    temp.Write("POWRCONF.BBS", after);

    // With the commentImp switch on, the update is traced.
    TDebugOptions::GetDebugOptions().CommentImp = 1;
    ASSERT_EQ(forums.ReadForumFileNames(), 1);
    EXPECT_EQ(forums.UpdateForumComment("/BBS/ECHO", area), 1);
    TDebugOptions::GetDebugOptions().CommentImp = 0;
    // Stops the test before back() is called on an empty vector.
    ASSERT_FALSE(log.lines.empty());
    EXPECT_NE(log.lines.back().find("Forum updated: i=1 name='ECHO'"), std::string::npos);
}

TEST(PowerBBSForum, LengthBytesAreClampedToTheirFields) {
    TPowerBBSForum0 r;
    memset(r.Bytes, 'q', sizeof r.Bytes);
    r.Bytes[TPowerBBSForum0::NameOffset] = 255;
    r.Bytes[TPowerBBSForum0::BaseOffset] = 200;
    r.Bytes[TPowerBBSForum0::DescOffset] = 255; // would run past the record's end
    TPowerBBSForum f;
    f.SetPacked(r);
    EXPECT_EQ(strlen(f.Name), 20u);
    EXPECT_EQ(strlen(f.MsgBase), 31u);
    EXPECT_EQ(strlen(f.Description), 62u);

    // A text that fills all 62 characters must survive packing and unpacking whole.
    std::string desc(62, 'd');
    szcopy(f.Description, desc.c_str(), sizeof f.Description);
    f.GetPacked(r);
    EXPECT_EQ(r.Bytes[TPowerBBSForum0::DescOffset], 62);
    TPowerBBSForum back;
    back.SetPacked(r);
    EXPECT_EQ(std::string(back.Description), desc);
}

TEST_F(PowerBBS, MissingFileIsCreatedEmptyAndNothingIsAppended) {
    // Starts at 7 to show that a failed write still sets the number to 0.
    int number = 7;
    TPowerBBSForum0 record;
    memset(record.Bytes, 'a', sizeof record.Bytes);
    EXPECT_EQ(forums.WriteForum(record, number), 0);
    EXPECT_EQ(number, 0);
    EXPECT_EQ(temp.Read("POWRCONF.BBS"), "");
    TCaptureLog out;
    zaz.WriteString("PowerBBS", "PowerConfPath", "/nonexistent/POWRCONF.BBS");
    EXPECT_EQ(forums.PrintAllForums(out), 0);
    ASSERT_EQ(out.lines.size(), 1u);
    EXPECT_NE(out.lines[0].find("Cannot open file: /nonexistent/POWRCONF.BBS"), std::string::npos);
}
