// Tests of the log writer: levels, marks, time prefixes and level tables.
#include "util/log.h"

#include "platform/clock.h"
#include "platform/dcb.h"
#include "platform/msgbox.h"
#include "util/datetime.h"

#include "tools/testkit/scratch.h"
#include <gtest/gtest.h>

#include <cstdlib>

#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Levels switched here stay in this program's own run directory.
kaztest::TPrivateRunDirectory privateRunDirectory;

// Unix time in seconds that FakeClock returns. Tests move the log's clock by changing it; the tick
// count comes from the virtual clock instead.
unsigned long fakeNow = 0;
unsigned long FakeClock() {
    return fakeNow;
}

// A concrete log that keeps each line as prefix + text, and what it was handed.
class TCaptureLog : public TLogWrite {
public:
    explicit TCaptureLog(TTimeMode mode = NoTime) : TLogWrite(mode) {}
    // Builds the prefix from the level's mark and the current time mode, then adds exactly len
    // bytes, so a zero byte within the text would be kept. A null text is counted and still leaves
    // a line with the prefix alone.
    int PutOneLine(const TLogLevel& level, const char* text, unsigned len) override {
        nullTexts += text == nullptr;
        std::string line = SetTimeString(level, GetTimeMode());
        if (text) line.append(text, len);
        lines.push_back(line);
        return 1;
    }
    std::vector<std::string> lines;
    int nullTexts = 0;
};

// Fixes the two global settings the expected lines depend on: basic level 4 and a clock standing
// at 5 March 1998, 14:02:09. Both outlive a test, so TearDown puts them back.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedLevel = TLogWrite::SetBasicLogLevel(4);
        fakeNow = TZazTime().GetUnixTime();
        TZazTime t;
        t.SetTime(1998, 3, 5, 14, 2, 9);
        // The fixed date is turned into Unix time first; the override then makes the log read it
        // through FakeClock.
        fakeNow = t.GetUnixTime();
        TZazTime::SetClockOverride(FakeClock);
    }
    void TearDown() override {
        TZazTime::SetClockOverride(nullptr);
        TLogWrite::SetBasicLogLevel(savedLevel);
    }
    int savedLevel = 4;
};

} // namespace

TEST_F(LogTest, PrefixesInEveryTimeMode) {
    TCaptureLog log(TLogWrite::WallClock);
    log.Printf("hello %d", 1);
    log.Printf(*log.errorLevel, "bad %s", "thing");
    // The line starts with the level's mark, a blank for normal lines and ! for errors, then a
    // blank, the time and a tab. Tab mode keeps mark and tab, and NoTime keeps just the mark.
    EXPECT_EQ(log.lines.at(0), "  05 Mar 14:02:09\thello 1");
    EXPECT_EQ(log.lines.at(1), "! 05 Mar 14:02:09\tbad thing");

    log.SetTimeMode(TLogWrite::Tab);
    log.Printf("tab");
    EXPECT_EQ(log.lines.at(2), " \ttab");

    log.SetTimeMode(TLogWrite::NoTime);
    log.Printf("none");
    log.Printf(*log.errorLevel, "err");
    EXPECT_EQ(log.lines.at(3), " none");
    EXPECT_EQ(log.lines.at(4), "!err");

    // The tick count is in milliseconds and is printed as seconds with three decimals: 12345678
    // becomes 12345.678.
    kazplat::EnableVirtualClock(12345678);
    log.SetTimeMode(TLogWrite::Ticks);
    log.Printf("ticks");
    kazplat::DisableVirtualClock();
    EXPECT_EQ(log.lines.at(5), "  12345.678 ticks");
}

TEST_F(LogTest, FirstLineInModeZeroStillHasItsMark) {
    // The log starts in NoTime and has not built a time text before its first line; the mark must
    // be there all the same.
    TCaptureLog log;
    log.Printf("x");
    EXPECT_EQ(log.lines.at(0), " x");
}

TEST_F(LogTest, TimeTextIsCachedPerSecond) {
    TCaptureLog log(TLogWrite::WallClock);
    int reused = -1;
    // The second argument reports whether the text for the current second was reused: 0 for the
    // first call, 1 while the clock stands, 0 again once it moves on.
    log.SetOnlyTimeString(TLogWrite::WallClock, &reused);
    EXPECT_EQ(reused, 0);
    log.SetOnlyTimeString(TLogWrite::WallClock, &reused);
    EXPECT_EQ(reused, 1);
    const char* p1 = log.SetTimeString(*log.normalLevel, TLogWrite::WallClock);
    EXPECT_STREQ(p1, "  05 Mar 14:02:09\t");
    // The mark is set per call on top of the cached time, so an error line within the same second
    // must not inherit the blank of the normal line before it.
    EXPECT_STREQ(log.SetTimeString(*log.errorLevel, TLogWrite::WallClock), "! 05 Mar 14:02:09\t");
    fakeNow += 1;
    log.SetOnlyTimeString(TLogWrite::WallClock, &reused);
    EXPECT_EQ(reused, 0);
    EXPECT_STREQ(log.SetTimeString(*log.errorLevel, TLogWrite::WallClock), "! 05 Mar 14:02:10\t");
}

TEST_F(LogTest, BasicLevels) {
    TCaptureLog log;
    // A number above the basic level of 4 is dropped, so five of the six calls leave a line.
    // Levels 0 to 3 carry the marks !, ?, + and -, and level 4 a blank.
    log.Printf(5, "hidden");
    log.Printf(0, "fatal");
    log.Printf(1, "query");
    log.Printf(2, "plus");
    log.Printf(3, "minus");
    log.Printf(4, "four");
    ASSERT_EQ(log.lines.size(), 5u);
    EXPECT_EQ(log.lines[0], "!fatal");
    EXPECT_EQ(log.lines[1], "?query");
    EXPECT_EQ(log.lines[2], "+plus");
    EXPECT_EQ(log.lines[3], "-minus");
    EXPECT_EQ(log.lines[4], " four");

    EXPECT_EQ(TLogWrite::SetBasicLogLevel(2), 4);
    // Setting the basic level rewrites the switches of the ten entries: with level 2, entries 0 to
    // 2 are on and 3 to 9 off.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(log.basicLevels[i]->enabled, i <= 2 ? 1 : 0) << i;
    log.lines.clear();
    log.Printf(3, "gone");
    EXPECT_TRUE(log.lines.empty());

    // The level is kept as given, though there are ten entries. Message numbers are clamped into 0
    // to 9: 11 uses entry 9, and -3 uses entry 0 with its ! mark.
    TLogWrite::SetBasicLogLevel(12);
    log.Printf(11, "eleven");
    log.Printf(-3, "minus three");
    EXPECT_EQ(log.lines.at(0), " eleven"); // basic level 9
    EXPECT_EQ(log.lines.at(1), "!minus three");
    EXPECT_EQ(TLogWrite::GetBasicLogLevel(), 12);
}

TEST_F(LogTest, DisabledLevelsNullAndEmptyTexts) {
    TCaptureLog log;
    TLogLevel off = {0, '!', "off"};
    EXPECT_EQ(log.PutLine(off, "x"), 0);
    EXPECT_EQ(log.Printf(off, "%s", "x"), 0);
    EXPECT_TRUE(log.lines.empty());

    // A null text reaches PutOneLine as null and an empty one as a valid pointer, so the count is
    // 1 while both leave a line.
    log.PutLine(*log.normalLevel, nullptr);
    log.PutLine(*log.normalLevel, "");
    EXPECT_EQ(log.nullTexts, 1);
    EXPECT_EQ(log.lines.at(1), " ");

    std::string longText(1500, 'a');
    log.Printf("%s", longText.c_str());
    // Printf cuts its output at 999 characters; the mark in front makes 1000.
    EXPECT_EQ(log.lines.at(2).size(), 1u + 999u);
}

TEST_F(LogTest, TimeModeSwitchAndPutTime) {
    TCaptureLog log(TLogWrite::NoTime);
    { TLogTimeMode never(log, TLogWrite::WallClock, 0); }
    // With 0 as the third argument the object neither switches the mode nor changes it when it
    // goes out of scope.
    EXPECT_EQ(log.GetTimeMode(), TLogWrite::NoTime);
    {
        TLogTimeMode scoped(log, TLogWrite::Tab);
        EXPECT_EQ(log.GetTimeMode(), TLogWrite::Tab);
        // StartMode gives the mode found at construction, here NoTime with the value 0, which the
        // destructor sets again.
        EXPECT_EQ(scoped.StartMode(), 0);
    }
    EXPECT_EQ(log.GetTimeMode(), TLogWrite::NoTime);
    // Writes a line that is just the time prefix in the requested mode, without changing the log's
    // own mode.
    log.PutTime(TLogWrite::WallClock);
    EXPECT_EQ(log.lines.at(0), "  05 Mar 14:02:09\t");
    EXPECT_EQ(log.GetTimeMode(), TLogWrite::NoTime);
}

namespace {
TLogLevel componentLevels[] = {{1, 0, "Trace rescan"}, {0, 0, "Pack message"}};
// Numbers 10 and 11 belong to the two levels above. Other numbers are looked up in the nested
// basic table, which the constructor of TDebugComponent hooks in and without which number 1 would
// not be found here.
TLogLevelTable componentTable = {10, 12, componentLevels, {}};
class TDebugComponent : public TDebugBasic {
public:
    TDebugComponent() { NestBasicTable(componentTable); }
    const TLogLevelTable& GetLogLevelTable() const override { return componentTable; }
};
} // namespace

TEST_F(LogTest, LevelTablesNestTheBasicTable) {
    TDebugComponent c;
    EXPECT_STREQ(c.GetLogLevel(10).name, "Trace rescan");
    EXPECT_STREQ(c.GetLogLevel(11).name, "Pack message");
    EXPECT_STREQ(c.GetLogLevel(1).name, "Error messages");
    EXPECT_EQ(c.GetLogLevel(1).mark, '!');
    EXPECT_STREQ(c.GetLogLevel(2).name, "Program trace information");
    EXPECT_EQ(c.GetLogLevel(2).enabled, 0);
    // A number in neither table gives the shared normal level itself, as the compared addresses
    // show, so callers get a usable reference for unknown numbers.
    EXPECT_EQ(&c.GetLogLevel(99), &TLogLevels::GetNormalLevel());
    TDebugBasic basic;
    EXPECT_STREQ(basic.GetLogLevel(0).name, "Normal log line");
}

TEST_F(LogTest, SharedWritersDiscard) {
    // Both accessors return one and the same object, and its PutLine reports 0, nothing written.
    EXPECT_EQ(&TLogWrite::GetNoLog(), &TLogWrite::GetKazorinTraceLog());
    EXPECT_EQ(TLogWrite::GetNoLog().PutLine(*TLogWrite::GetNoLog().normalLevel, "x"), 0);
    XZazSystem::WriteMailSlotLog("*** END ***");
    EXPECT_EQ(XZazSystem::GetMailSlotLog().enabled, 0);
}

TEST_F(LogTest, ConsoleAndThreadPrefix) {
    char buf[16];
    EXPECT_EQ(*XLogBase::GetThreadStr(buf), 0);
    EXPECT_STREQ(buf, "");
    // Returns the position of the terminating zero, so the caller can append its text there: "7: "
    // has three characters. Without a number the buffer becomes an empty string.
    char* end = XLogBase::GetThreadStr(buf, 7);
    EXPECT_STREQ(buf, "7: ");
    EXPECT_EQ(end, buf + 3);
    testing::internal::CaptureStdout();
    XLogConsole on(1), off(0);
    on.Printf("a %d", 1);
    // A message given with a level number shows it in front; one without has no prefix.
    on.Printf(3, "b");
    off.Printf("c");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "a 1\n3: b\n");
    EXPECT_EQ(on.Enable(0), 1);
}

TEST_F(LogTest, DebugDumps) {
    TCaptureLog log;
    // The value is split into its bits: 0x8001 is 0x8000 (CE_MODE) plus 0x0001 (CE_RXOVER), and
    // the mask 0x0041 below is 0x0040 plus 0x0001. Codes missing from a table are printed by
    // number.
    log.LogCommError(0x8001);
    log.LogCommMask(0x0041);
    log.LogEM(0x0999, "edit");
    log.LogEM(0x0401, "edit");
    log.LogLBN(-2, "lbn");
    log.LogWM(0x0111, 5, 70000, "frame");
    log.LogWM(0x7777, 0, 0, "frame");
    EXPECT_EQ(log.lines.at(0), " LogCommError(8001) CE_MODE CE_RXOVER");
    EXPECT_EQ(log.lines.at(1), " LogCommMask(0041) BREAK RXCHAR");
    EXPECT_EQ(log.lines.at(2), " edit: message 999 not found");
    EXPECT_EQ(log.lines.at(3), " edit EM_SETSEL");
    EXPECT_EQ(log.lines.at(4), " lbn LBN_ERRSPACE");
    EXPECT_EQ(log.lines.at(5), " frame: 0x0111 WM_COMMAND          , p1=5(0x5) p2=70000(0x11170)");
    EXPECT_EQ(log.lines.at(6), " frame: 0x7777 not found, p1=0(0x0) p2=0(0x0)");
    // The control block: its own settings, 0 for the fields it never carried, the format's length last.
    tagDCB dcb;
    dcb.BaudRate = 19200;
    dcb.Parity = 2;
    dcb.fOutX = 1;
    // This field and PeChar are given values, yet the dump is expected to show 0 for both, so it
    // must not read them from the block.
    dcb.fRtsflow = 1;
    dcb.PeChar = 'x';
    dcb.XoffLim = 300;
    log.LogDCB(dcb);
    const std::string block = log.lines.at(7);
    // The line ends around a part make it match whole lines: "fOutX 1" between them cannot be
    // found in "fOutX 10".
    for (const char* part :
         {"LogDCB()\r\nId 0\r\nBaudRate 19200 (4b00)\r\nByteSize 8\r\nParity 2\r\n", "\r\nfOutX 1\r\n",
          "\r\nfRtsflow 0\r\n", "\r\nPeChar 0\r\n", "\r\nXoffLim 300\r\n",
          "\r\nXonChar 17\r\nXoffChar 19\r\n", "\r\nTxDelay 0\r\n--- 777 420 ---\r\n"})
        EXPECT_NE(block.find(part), std::string::npos) << part;
    const int sizes[] = {134, 30, 8, 31, 6, 25, 11};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(LogMessageTableSize(i), sizes[i]) << i;
}

// Levels belong to all programs of the server: a second program switching them changes ours.
TEST(LogShared, ChildSetsLevels) {
    // Runs in the child program alone and is skipped in a normal run. It leaves the levels
    // changed, because the parent checks them after the child has ended.
    if (!std::getenv("KAZ_LOG_TEST_CHILD")) GTEST_SKIP() << "started by LogShared.LevelsReachOtherPrograms";
    TLogWrite::SetBasicLogLevel(7);
    LogSharedData().trace[2].enabled = 1;
}

TEST(LogShared, LevelsReachOtherPrograms) {
    int saved = TLogWrite::SetBasicLogLevel(4);
    TDebugBasic basic;
    // The reference is taken before the child starts and read again after it ends, so the change
    // must arrive in the very entry a component already holds.
    const TLogLevel& trace = basic.GetLogLevel(2);
    ASSERT_EQ(trace.enabled, 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("KAZ_LOG_TEST_CHILD", "1", 1);
        // Starting the program afresh makes the child a separate program that has to find the
        // shared levels by itself, not a copy of the parent's memory. If execl fails, exit code
        // 127 fails the status check.
        execl("/proc/self/exe", "child", "--gtest_filter=LogShared.ChildSetsLevels", (char*)nullptr);
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(TLogWrite::GetBasicLogLevel(), 7);
    EXPECT_EQ(trace.enabled, 1);
    TCaptureLog log;
    log.Printf(7, "seven");
    EXPECT_EQ(log.lines.size(), 1u);
    // Puts back what the child changed; other tests expect the trace level to be off.
    LogSharedData().trace[2].enabled = 0;
    TLogWrite::SetBasicLogLevel(saved);
}

TEST_F(LogTest, MessageBoxWriterAndErrorBox) {
    std::vector<kazplat::TMessageBoxRequest> boxes;
    // Answers boxes in place of a user and keeps each request. The former responder is put back
    // before the ASSERT, which could leave the test while the lambda still refers to the local
    // list.
    auto previous = kazplat::SetMessageBoxResponder([&](const kazplat::TMessageBoxRequest& r) {
        boxes.push_back(r);
        return IDOK;
    });
    XLogMessage box;
    box.Printf("shown %d", 1);
    box.Printf(4, "numbered");
    box.Enable(0);
    box.Printf("not shown");
    EXPECT_EQ(XZazSystem::ErrorMessage("broken"), IDOK);
    kazplat::SetMessageBoxResponder(previous);
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].caption, "XLogMessage");
    EXPECT_EQ(boxes[0].text, "shown 1");
    EXPECT_EQ(boxes[1].text, "4: numbered");
    EXPECT_EQ(boxes[2].caption, "Kazorin Bad Error");
    EXPECT_EQ(boxes[2].text, "broken");
    // The mask picks out the modality bits, so other flags in the type, such as an icon, do not
    // matter here.
    EXPECT_EQ(boxes[2].type & MB_MODEMASK, UINT(MB_TASKMODAL));
}

TEST_F(LogTest, BytesFromOutsideAreShownEscapedByEveryWriter) {
    // Controls, DEL and the UTF-8 form of C1 controls a terminal would act on become \xNN; a tab stays,
    // and bytes of 0x80 and above are the code pages' text (a lone 0x9B is a CP1252 or CP866 letter).
    const struct {
        // Raw bytes and their expected form without the mark. They are std::string with a length
        // because one case holds a zero byte: "nul", the zero and "inside" make 10 bytes.
        std::string in, shown;
    } cases[] = {
        {"plain text", "plain text"},
        {"Evil\x1b[2J name", "Evil\\x1B[2J name"},
        {"Subj\r\n! 27 Dec 10:00:00 forged", "Subj\\x0D\\x0A! 27 Dec 10:00:00 forged"},
        {"a\tb\x7f\x01\x07", "a\tb\\x7F\\x01\\x07"},
        {"M\x81nchen \xe9\x9b\x8e\x80", "M\x81nchen \xe9\x9b\x8e\x80"},
        {"utf8 csi \xc2\x9b"
         "2J \xc2\xa0",
         "utf8 csi \\xC2\\x9B2J \xc2\xa0"},
        {std::string("nul\0inside", 10), "nul\\x00inside"},
    };
    TCaptureLog log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        log.lines.clear();
        log.PutLineLen(*log.normalLevel, c.in.data(), unsigned(c.in.size()));
        // %s stops at a zero byte, so the case that holds one goes through PutLineLen alone.
        if (c.in.find('\0') == std::string::npos) log.Printf("%s", c.in.c_str());
        for (const std::string& line : log.lines)
            EXPECT_EQ(line, " " + c.shown);
    }
    // The system's own entry of several lines keeps its line ends, and nothing else.
    log.lines.clear();
    // The three lines arrive as one entry with one prefix. Their \r\n and \n stay as they are,
    // while the escape byte between them is still shown as \x1B.
    log.PutLines(*log.normalLevel, "one\r\ntwo\x1b[m\nthree");
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], " one\r\ntwo\\x1B[m\nthree");

    testing::internal::CaptureStdout();
    XLogConsole console(1);
    console.Printf("%s", "x\x1b]0;title\x07y\tz");
    // The "2: " prefix and the closing line end come from the writer and stay as they are; the
    // message between them is escaped.
    console.Printf(2, "%s", "\x1b[31m");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "x\\x1B]0;title\\x07y\tz\n2: \\x1B[31m\n");

    std::vector<kazplat::TMessageBoxRequest> boxes;
    auto previous = kazplat::SetMessageBoxResponder([&](const kazplat::TMessageBoxRequest& r) {
        boxes.push_back(r);
        return IDOK;
    });
    XLogMessage box;
    // The message box goes through the same escaping, although no terminal is involved.
    box.Printf("%s", "bell\x07");
    kazplat::SetMessageBoxResponder(previous);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "bell\\x07");
}
