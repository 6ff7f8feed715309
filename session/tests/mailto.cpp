// The mail-to list and the session password check over every presented address.
#include "session/mailto.h"
#include "tools/testkit/capturelog.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using kazdoor::SetMailTo;

// Two nodes have a password. 2:50/9, used by the tests, is left out on purpose, to stand for a
// node without an entry.
std::map<std::string, std::string> Passwords() {
    return {{"2:5020/1", "Secret"}, {"2:5020/2", "other"}, {"1:1/1", ""}};
}

kazdoor::TMailToResult Check(const std::vector<std::string>& aka, int pickup, bool outgoing,
                             const std::string& pw, TCaptureLog& log) {
    // The lookup captures this local table by reference, so it is valid only during the call. It
    // asks count first, because table[a] alone would insert a missing address.
    auto table = Passwords();
    return SetMailTo(
        aka, pickup, outgoing, pw, [&](const std::string& a) { return table.count(a) ? table[a] : ""; }, log,
        true);
}

TEST(MailTo, PickupChoosesTheCandidates) {
    struct Case {
        int pickup;
        bool outgoing;
        std::vector<std::string> mailTo;
        const char* line;
    } cases[] = {
        {kazdoor::PickupAll, false, {"1:1/1", "2:50/9", "2:5020/1"}, "Send mail for all remote AKA's"},
        {kazdoor::PickupPrimary, false, {"2:5020/1"}, "Send mail for primary remote AKA"},
        {kazdoor::PickupNone, false, {}, "No mail pickup desired by remote"},
        {kazdoor::PickupNone, true, {"1:1/1", "2:50/9", "2:5020/1"}, "Send mail for all remote AKA's"},
    };
    for (const Case& c : cases) {
        TCaptureLog log;
        // The table holds "Secret" and the remote gives "SECRET", so this also shows that
        // passwords match without regard to case.
        auto r = Check({"2:5020/1", "2:50/9", "1:1/1"}, c.pickup, c.outgoing, "SECRET", log);
        EXPECT_EQ(r.mailTo, c.mailTo) << c.pickup; // sorted by number, not by text
        EXPECT_FALSE(r.wrongPassword);
        EXPECT_TRUE(log.Has(c.line));
    }
}

TEST(MailTo, WrongMainPasswordEndsTheAnsweredSessionWhateverThePickup) {
    for (int pickup : {kazdoor::PickupAll, kazdoor::PickupPrimary, kazdoor::PickupNone}) {
        TCaptureLog log;
        // The first address is the main one. When its password fails on an answered call, the list
        // stays empty, even for 2:50/9, which has no password to fail.
        auto r = Check({"2:5020/1", "2:50/9"}, pickup, false, "guess", log);
        EXPECT_TRUE(r.wrongPassword) << pickup;
        EXPECT_TRUE(r.mailTo.empty());
        EXPECT_TRUE(log.Has("Wrong password received from remote: 2:5020/1"));
    }
}

TEST(MailTo, AnOtherAddressWithAWrongPasswordIsDroppedEvenWithoutPickup) {
    // The caller proves the main address but presents a passworded node it cannot prove.
    for (int pickup : {kazdoor::PickupAll, kazdoor::PickupPrimary, kazdoor::PickupNone}) {
        TCaptureLog log;
        // Here the main address has no entry and passes, so the session goes on. The check of
        // 2:5020/1 must be logged even for pickup modes that would not send it mail.
        auto r = Check({"2:50/9", "2:5020/1"}, pickup, false, "", log);
        EXPECT_FALSE(r.wrongPassword);
        EXPECT_TRUE(log.Has("Wrong password for remote a.k.a. 2:5020/1")) << pickup;
        for (const std::string& a : r.mailTo)
            EXPECT_NE(a, "2:5020/1");
    }
}

TEST(MailTo, OnAPlacedCallAWrongPasswordWithholdsOnlyThatAddress) {
    TCaptureLog log;
    // We placed this call, so a bad password does not end it, even for the first address. The
    // pickup wish is ignored as well: 2:50/9 stays listed despite PickupNone.
    auto r = Check({"2:5020/2", "2:50/9"}, kazdoor::PickupNone, true, "wrong", log);
    EXPECT_FALSE(r.wrongPassword);
    EXPECT_EQ(r.mailTo, (std::vector<std::string>{"2:50/9"}));
    EXPECT_TRUE(log.Has("Wrong password for remote a.k.a. 2:5020/2"));
}

} // namespace
