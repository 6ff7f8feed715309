// emsidata.x: the record's order by direction, a missing packet, and passwords never in clear.
#include "session/emsidata.h"
#include "tools/testkit/capturelog.h"
#include "tools/testkit/scratch.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

// The third braced field is replaced by one star per character, so the text keeps its length:
// "Secret" gives six stars, and "a}}b" gives four because both braces count and neither closes the
// field. Text without a third field, or with one that is never closed, must come back unchanged.
TEST(EmsiData, PasswordFieldIsMaskedToItsLength) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"**EMSI_DAT0040{EMSI}{2:5020/1 2:5020/2}{Secret}{8N1}",
         "**EMSI_DAT0040{EMSI}{2:5020/1 2:5020/2}{******}{8N1}"},
        {"{EMSI}{2:1/1}{a}}b}{x}", "{EMSI}{2:1/1}{****}{x}"}, // a doubled brace belongs to the password
        {"{EMSI}{2:1/1}{}{x}", "{EMSI}{2:1/1}{}{x}"},
        {"{EMSI}{2:1/1}", "{EMSI}{2:1/1}"},
        {"{EMSI}{2:1/1}{unclosed", "{EMSI}{2:1/1}{unclosed"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kazdoor::MaskEmsiPassword(c.in), c.out) << c.in;
}

TEST(EmsiData, RecordsAreAppendedInTheOrderOfTheCall) {
    std::string dir = kaztest::MakeScratchDir("kazemsidata");
    std::string path = dir + "/emsidata.x";
    TCaptureLog log;
    std::string rx = "{EMSI}{2:5020/1}{Secret}{8N1}", tx = "{EMSI}{2:5020/9}{Secret}{8N1}";
    // The received packet is passed before the sent one, but an outgoing record must write TX
    // first. The record takes pointers, so both strings have to outlive the call.
    kazdoor::TEmsiRecord out{false, "LineA", "26 Dec 23:41:00", "2:5020/1", &rx, &tx};
    ASSERT_TRUE(kazdoor::AppendEmsiData(path, out, log));
    // A null received packet must still give an RX line saying so, and the blank address leaves
    // two spaces between the dashes.
    kazdoor::TEmsiRecord in{true, "LineA", "26 Dec 23:42:00", "", nullptr, &tx};
    ASSERT_TRUE(kazdoor::AppendEmsiData(path, in, log));
    // Binary mode keeps each "\r\n" as written, so the comparison sees the exact bytes.
    std::ifstream f(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "\r\n--- Out LineA --- 26 Dec 23:41:00 --- 2:5020/1 ---\r\n"
                    "TX {EMSI}{2:5020/9}{******}{8N1}\r\n"
                    "RX {EMSI}{2:5020/1}{******}{8N1}\r\n"
                    "\r\n--- In LineA --- 26 Dec 23:42:00 ---  ---\r\n"
                    "RX data not available\r\n"
                    "TX {EMSI}{2:5020/9}{******}{8N1}\r\n");
    EXPECT_EQ(text.find("Secret"), std::string::npos);
    // The parent directory does not exist, so the append must fail and log it.
    EXPECT_FALSE(kazdoor::AppendEmsiData(dir + "/no/such/emsidata.x", in, log));
    EXPECT_TRUE(log.Has("Unable to write"));
    kaztest::RemoveTree(dir);
}

} // namespace
