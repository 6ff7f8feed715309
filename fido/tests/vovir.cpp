// The replies and queries of the Vovir client that need no server: id lists and conference lists
// capped by what a reply holds, and the split of a personal name.
#include "fido/vovir.h"

#include <gtest/gtest.h>

namespace {

std::string Le32(uint32_t v) {
    return std::string{(char)(v & 0xFF), (char)(v >> 8 & 0xFF), (char)(v >> 16 & 0xFF), (char)(v >> 24)};
}

TEST(VovirReplies, IdListsAreCappedByTheReply) {
    struct {
        std::string reply;
        int ok;
        std::vector<long> ids;
    } table[] = {
        {Le32(5) + Le32(7) + Le32(9), 1, {7, 9}},       // 12 bytes, count 5: two ids
        {Le32(1) + Le32(7) + Le32(9), 1, {7}},          // the count is smaller
        {Le32(0x10001) + Le32(3) + Le32(4), 1, {3, 4}}, // a count above 16 bits is read whole
        {Le32(2) + Le32(0xFFFFFFFFu) + "xy", 1, {-1}},  // a partial id is not read
        {Le32(3), 1, {}},                               // no room for any
        {"abc", 0, {}},                                 // shorter than a count
    };
    for (const auto& t : table) {
        TSmartArray<long> ids(4, 4);
        ids.Add(99); // emptied first
        EXPECT_EQ(TVovirDdeClient::DecodeIdList(t.reply, ids), t.ok);
        std::vector<long> got;
        for (int i = 0; i < ids.GetN(); i++)
            got.push_back(ids[i]);
        EXPECT_EQ(got, t.ids) << t.reply.size();
    }
}

TEST(VovirReplies, ConferenceListsAreCappedByTheReply) {
    std::string two = std::string("\x09\x00\x00\x00", 4);
    for (int i = 0; i < 2; i++) {
        std::string rec(65, '\0');
        rec.replace(0, 4, Le32(100 + i));
        rec.replace(4, 6, "Conf " + std::to_string(i));
        two += rec;
    }
    std::vector<TVovirConference> list;
    ASSERT_TRUE(TVovirDdeClient::DecodeConferences(two, list));
    ASSERT_EQ(list.size(), 2u); // whatever the count says above 2
    EXPECT_EQ(list[0].GetId(), 100);
    EXPECT_EQ(list[1].GetText(4, 61), "Conf 1");
    ASSERT_TRUE(TVovirDdeClient::DecodeConferences(std::string("\x01\x00\x00\x00", 4) + two.substr(4), list));
    EXPECT_EQ(list.size(), 1u);
    EXPECT_FALSE(TVovirDdeClient::DecodeConferences("\x01", list));
}

TEST(VovirQueries, PersonalNames) {
    struct {
        const char* name;
        const char* query;
    } table[] = {
        {"Ann", "name Ann\\\\"},
        {"John Public", "name John\\\\Public"},
        {"John Q Public", "name John\\Q\\Public"},
        {"Mary Ann Van Dyke", "name Mary\\Ann\\Van Dyke"},
        {"  Lead  Blanks ", "name Lead\\\\Blanks"},
        {"", ""},
        {"   ", ""},
    };
    for (const auto& t : table)
        EXPECT_EQ(TVovirDdeClient::UserNameQuery(t.name), t.query) << t.name;
    EXPECT_EQ(TVovirDdeClient::UserNameQuery(std::string(150, 'x').c_str()).size(), 5u + 100 + 2);
}

TEST(VovirRecords, FieldsStayInTheirRecord) {
    TVovirSubject s;
    s.Put32(4, 77);
    s.PutText(8, 41, std::string(60, 'z'));
    EXPECT_EQ(s.Get32(4), 77u);
    EXPECT_EQ(s.GetText(8, 41), std::string(40, 'z'));
    s.Put32(47, 1); // would run past the record: ignored
    EXPECT_EQ(s.Get32(46), 0u);
    EXPECT_EQ(s.GetText(48, 41).size(), 0u);
}

} // namespace
