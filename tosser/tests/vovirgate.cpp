// The gateway's text helpers: the "to:" line of Vovir e-mail, line ends across the gateway, and
// the attach names reduced to the files that arrived.
#include "tosser/vovirgate.h"
#include "tools/testkit/scratch.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

// The prefix matches in any letter case and blanks around name and address are dropped.
// "TO:Carol,1:2/3.4\nx" gives the name "Carol", the address 1:2/3.4 and the rest "x". A line
// without a comma, a name or an address is refused, and so is a net of 99999.
TEST(VovirText, ToLine) {
    struct {
        const char* text;
        bool ok;
        const char* name;
        TAddress address;
        const char* rest;
    } cases[] = {
        {"to: Bob Smith, 2:999/1\r\nHello\r\n", true, "Bob Smith", TAddress(2, 999, 1, 0), "Hello\r\n"},
        {"TO:Carol,1:2/3.4\nx", true, "Carol", TAddress(1, 2, 3, 4), "x"},
        {"To:  Dave ,  3:4/5@fidonet\r\n", true, "Dave", TAddress(3, 4, 5, 0), ""},
        {"to: Eve, 2:999/1", true, "Eve", TAddress(2, 999, 1, 0), ""},
        {"to: no comma here\r\nx", false, "", TAddress(), ""},
        {"to: Frank,\r\nx", false, "", TAddress(), ""},
        {"to: , 2:999/1\r\nx", false, "", TAddress(), ""},
        {"to: Gus, 2:99999/1\r\nx", false, "", TAddress(), ""},
        {"Dear all, 2:999/1\r\n", false, "", TAddress(), ""},
        {"", false, "", TAddress(), ""},
        // The address is on the first line only.
        {"to: Hal\r\n, 2:999/1\r\n", false, "", TAddress(), ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string name, rest;
        TAddress a;
        ASSERT_EQ(TVovirFido::ParseToLine(c.text, name, a, rest), c.ok);
        // For a refused line the name, address and rest columns are fillers and are not compared.
        if (!c.ok) continue;
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(a, c.address);
        EXPECT_EQ(rest, c.rest);
    }
}

// Each of CR, LF and CR LF counts as one line end, so "two\n\r\nthree" keeps its empty line as
// "two\r\rthree". The byte 0x8d before a CR is dropped on the way to Windows lines.
TEST(VovirText, LineEnds) {
    const std::string fido = "one\rtwo\r\rthree\x8d\rfour\nfive";
    EXPECT_EQ(TVovirFido::ToWindowsLines(fido.data(), fido.size()),
              "one\r\ntwo\r\n\r\nthree\r\nfour\r\nfive");
    EXPECT_EQ(TVovirFido::ToFidoLines("one\r\ntwo\n\r\nthree\rfour"), "one\rtwo\r\rthree\rfour");
}

// Names are compared without their path and without regard to case, and come back spelled as on
// disk. Directories and dot names never count as files.
TEST(VovirText, AttachNamesAreTheFilesThatArrived) {
    kaztest::TScratchDir dir("kazattach");
    std::ofstream(dir / "REPORT.ZIP") << "x";
    std::ofstream(dir / "a.txt") << "x";
    mkdir((dir / "sub").c_str(), 0700);
    const std::string in = dir.Path();
    struct {
        const char* subject;
        // A name that does not fit is left out whole: "REPORT.ZIP" takes 10 characters, and "
        // a.txt" would make 16, over the 12 allowed.
        unsigned max;
        const char* want;
    } cases[] = {
        {"report.zip", 255, "REPORT.ZIP"},
        {"C:\\OUT\\REPORT.ZIP  /tmp/a.txt", 255, "REPORT.ZIP a.txt"},
        {"../../etc/passwd missing.arj", 255, ""},
        {"sub . .. ..\\", 255, ""},
        {"report.zip a.txt", 12, "REPORT.ZIP"},
        {"", 255, ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.subject);
        EXPECT_EQ(TVovirFido::ArrivedFiles(c.subject, in.c_str(), c.max), c.want);
    }
    EXPECT_EQ(TVovirFido::ArrivedFiles("report.zip", (in + "/none").c_str(), 255), "");
}
