// EMSI pieces on their own: the header scanner, the escaping and parsing of EMSI_DAT fields, and the
// packet reader's bounds and CRC.
#include "comm/emsi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One scanner takes all the chunks in turn, so a header cut between two chunks is still found, and
// results come in order of arrival.
std::vector<TEmsiHeader::THeader> Scan(const std::vector<std::string>& chunks) {
    TEmsiHeader s;
    std::vector<TEmsiHeader::THeader> found;
    for (const std::string& c : chunks)
        for (char ch : c) {
            TEmsiHeader::THeader h = s.Put(ch);
            if (h != TEmsiHeader::NoHeader) found.push_back(h);
        }
    return found;
}

} // namespace

TEST(EmsiHeader, FindsHeadersWithGoodCrcsSplitOrNot) {
    using H = TEmsiHeader;
    // A header with a wrong CRC is passed over without hiding the next one, a broken-off start
    // such as **EMS does not spoil the header after it, and hex digits may be lower case. EMSI_DAT
    // is followed by its data length instead of a CRC, so 00A1 is accepted there.
    struct {
        std::vector<std::string> chunks;
        std::vector<H::THeader> found;
    } cases[] = {
        {{"**EMSI_REQA77E\r"}, {H::EMSI_REQ}},
        {{"**EMSI_RE", "QA77E"}, {H::EMSI_REQ}},
        {{"**EMSI_REQ0000**EMSI_INQC816"}, {H::EMSI_INQ}},
        {{"x*y**EMSI_ACKA490**EMSI_NAKEEC3"}, {H::EMSI_ACK, H::EMSI_NAK}},
        {{"***EMSI_HBTEAEE"}, {H::EMSI_HBT}},
        {{"**EMSI_DAT00A1"}, {H::EMSI_DAT}},
        {{"**EMSI_XYZ1234", "**EMSI_REQa77e"}, {H::EMSI_REQ}},
        {{"**EMS**EMSI_REQA77E"}, {H::EMSI_REQ}},
    };
    for (auto& c : cases)
        EXPECT_EQ(Scan(c.chunks), c.found) << ::testing::PrintToString(c.chunks);
}

TEST(EmsiData, FieldEscapesBothWays) {
    std::string out;
    // Closing brackets and the backslash are doubled; control and high bytes become a backslash
    // and two hex digits.
    TEmsiDataTX::Escape(out, "a}b]c\\d\x01\xe9");
    EXPECT_EQ(out, "a}}b]]c\\\\d\\01\\E9");

    struct {
        std::string data;
        bool ok;
        std::vector<std::string> fields; // the first ones
        // Kept as sent: \41 is decoded to A in a field but stays \41 here.
        std::string ident0;
    } cases[] = {
        {"{EMSI}{a}}b}{x\\41y}{c:\\\\dir}{}{}{}{}{}{IDENT}{[x\\41][c]]ity][s][p][9600][XA]}",
         true,
         {"EMSI", "a}b", "xAy", "c:\\dir"},
         "x\\41"},
        {"{EMSI}{1:1/1}{}{}{}{}{}{}{}", true, {"EMSI", "1:1/1"}, ""},
        {"{EMSI}{1:1/1}{\\4x}{}{}{}{}{}{}", false, {"EMSI", "1:1/1"}, ""},
        {"{EMSI}{1:1/1", false, {"EMSI"}, ""},
        {"EMSI}", false, {}, ""},
        {"{EMSI}{a}{}{}{}{}{}{}{}{IDENT}{[n][c]", false, {"EMSI", "a"}, ""},
    };
    for (auto& c : cases) {
        TEmsiDataRX rx;
        EXPECT_EQ(rx.Parse(c.data), c.ok) << c.data;
        // Checked after a failed parse too: fields closed before the error keep their values.
        for (size_t i = 0; i < c.fields.size(); ++i)
            EXPECT_EQ(rx.fields[i], c.fields[i]) << c.data << " field " << i;
        // Stays empty when the ident block is never closed, even though its [n] is whole.
        EXPECT_EQ(rx.ident[0], c.ident0) << c.data;
    }
}

TEST(EmsiData, PacketLengthBoundsAndCrc) {
    // 4981 bytes of data is the most a packet may announce.
    for (unsigned len : {4981u, 4982u, 0xFFFFu}) {
        char header[20];
        // 4981 is 1375 in hex, 4982 is 1376.
        snprintf(header, sizeof header, "**EMSI_DAT%04X", len);
        TEmsiDataRX rx;
        EXPECT_EQ(rx.Start(header), len <= 4981) << len;
    }
    std::string data = "{EMSI}{2:2/2}{}{8N1}{ZAP}{00}{m}{1}{s}";
    std::string packet = TEmsiDataTX::Packet(data);
    // Whole, byte by byte, and with top bits set on the line (the CRC is over the 7-bit text).
    std::string high = packet;
    // Only the data is changed: the 14-character header, the four CRC digits and the CR stay as
    // they are.
    for (size_t i = 14; i < high.size() - 5; ++i)
        high[i] = char(high[i] | 0x80);
    for (const std::string& p : {packet, high}) {
        TEmsiDataRX rx;
        ASSERT_TRUE(rx.Start(p.c_str()));
        // Reading ends with the last CRC digit, so the CR is never put.
        for (size_t i = 14; i < p.size() && rx.IsReading(); ++i)
            rx.Put(&p[i], 1);
        EXPECT_TRUE(rx.IsComplete());
        EXPECT_EQ(rx.Data(), data);
    }
    std::string bad = packet;
    // Turns the second field's opening brace into z; the length still matches, so only the CRC can
    // tell.
    bad[20] ^= 1;
    TEmsiDataRX rx;
    ASSERT_TRUE(rx.Start(bad.c_str()));
    // 38 data bytes and 4 CRC digits are taken, 42 of the 43 offered.
    EXPECT_EQ(rx.Put(bad.data() + 14, unsigned(bad.size() - 14)), bad.size() - 15); // the CR is not its
    EXPECT_FALSE(rx.IsComplete());
    EXPECT_TRUE(rx.BadCrc());
}
