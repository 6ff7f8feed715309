// AreaFix requests put into the netmail area and answered by the netmail scan: links, lists,
// rescans and node settings, the refusals, what a reply may show, and the scan's loop.
#include "support/tosstest.h"

#include "prof/aka.h"
#include "prof/compress.h"
#include "tosser/areafix.h"

#include <dirent.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace tosstest;

namespace {

// The node that sends the requests. The fixture gives it a record but links it to none of the
// areas it adds, so a link found later was made by a request.
const TAddress Fixer(2, 999, 4, 0);

// A copy of the parts of a stored message that the tests compare, so they can be checked after the
// message and its area are closed.
struct TStored {
    std::string from, to, subject, body;
    TAddress orig, dest;
    uint32_t attr;
};

class AreaFix : public ::testing::Test {
protected:
    // Builds the same starting point for each test: four echo areas linked to 2:999/3 only, a name
    // for group A, a node record for Fixer and a help text. It all goes through the profiles on
    // disk, because the scan is a separate run over them.
    AreaFix() {
        TProfileFullPath ini(setup.Path("ini").c_str());
        TCaptureLog quiet;
        TJamProfile areas(quiet, ini);
        setup.AddBase(areas, "LOCAL", 3, 1);
        setup.AddArea(areas, "RECEIVED", "LOCAL", "received", "");
        struct {
            const char* tag;
            const char* group;
        } echoes[] = {{"AREA.ONE", "A"}, {"AREA.TWO", "A"}, {"AREA.B", "B"}, {"AREA.C", "C"}};
        // The base file takes the tag without its "AREA." prefix: tag + 5 turns "AREA.ONE" into
        // "ONE".
        for (auto& e : echoes) {
            setup.AddArea(areas, e.tag, "JAM", e.tag + 5, "2:999/3");
            // The group is not among AddArea's arguments, so the new record is read back, given
            // its group and written again. The other fields keep what AddArea set.
            TMsgAreaOptions a{};
            areas.GetData(a, e.tag);
            szcopy(a.Group, e.group, sizeof a.Group);
            areas.WriteData(a);
        }
        TMsgAreaGroupOptions g{};
        szcopy(g.tag, "A", sizeof g.tag);
        szcopy(g.name, "Group A areas", sizeof g.name);
        areas.WriteData(g);
        TNodeProfile nodes(ini);
        TNodeOptions n{};
        szcopy(n.tag, "2:999/4", sizeof n.tag);
        szcopy(n.name, "Fixer node", sizeof n.name);
        // Groups A and B are open to the node and C is not, so AREA.C can serve as the area that
        // exists but is refused.
        szcopy(n.writeG, "AB", sizeof n.writeG);
        szcopy(n.AreaFixPassword, "FixPw", sizeof n.AreaFixPassword);
        // A known old value, so that a refused %PktPwd can be shown to have left it alone.
        szcopy(n.PacketPassword, "OLDPKT", sizeof n.PacketPassword);
        n.okRescan = 1;
        nodes.WriteData(n);
        // The help is written with newlines, but a reply holds its lines ended by \r, and that is
        // the form the tests look for.
        mkdir(setup.Path("doc").c_str(), 0700);
        std::ofstream(setup.Path("doc") + "/areafix.txt") << "HELP LINE ONE\nHELP LINE TWO\n";
    }

    // Opens the profile anew on each call, so the result is what the scan saved and not something
    // kept from before it.
    TNodeOptions NodeRecord(const char* tag) {
        TProfileFullPath ini(setup.Path("ini").c_str());
        TNodeProfile nodes(ini);
        TNodeOptions n{};
        nodes.GetData(n, tag);
        return n;
    }
    // Reads the record, lets the caller change it and writes it back whole. Fields the callback
    // leaves alone keep their values, such as the password when only okRescan is changed.
    void SetNode(const char* tag, const std::function<void(TNodeOptions&)>& change) {
        TProfileFullPath ini(setup.Path("ini").c_str());
        TNodeProfile nodes(ini);
        TNodeOptions n{};
        nodes.GetData(n, tag);
        change(n);
        nodes.WriteData(n);
    }
    // Collects the tags of the node records, so a test can show that a request made no new one.
    std::vector<std::string> NodeTags() {
        TProfileFullPath ini(setup.Path("ini").c_str());
        TNodeProfile nodes(ini);
        TStringList list(10000, 10000);
        nodes.GetTagList(TNodeProfile::Node(), list);
        std::vector<std::string> out;
        for (unsigned i = 0; const char* s = list.GetString(i); i++)
            out.emplace_back(s);
        return out;
    }
    // Asks the stored area record and not the reply, so a reply that merely claims a link does not
    // satisfy a test.
    bool IsLinked(const char* tag, const TAddress& node) {
        TCaptureLog quiet;
        TOpenAreas open(setup, quiet);
        TMsgAreaData a;
        EXPECT_TRUE(open.list.LoadArea(a, tag)) << tag;
        return a.Nodes.Find(TAddressX(node)) != TAddressList::NotFound;
    }

    // A netmail in an area, written as the toss would leave it.
    void Put(const char* area, const char* subject, const char* text, const TAddress& from = Fixer,
             const char* toName = "AreaFix", const TAddress& to = Own, const char* fromName = "Fix Sysop") {
        TCaptureLog quiet;
        TOpenAreas open(setup, quiet);
        TMsgArea a(open.list, area);
        // The first Put into an area creates its base and later ones append. After ClearNetmail
        // the next Put creates the base again. A failed assertion here leaves only Put, not the
        // test that called it.
        ASSERT_TRUE(a.Open() || a.Create(1));
        // Held to the end of the function, so that the write below happens under the lock.
        TMsgAreaLock lock(a);
        TFidoMsg m(quiet);
        m.CreateMessage(from, to, fromName, toName, subject, TFidoAttr::KillSent);
        m.Text.PutBlock(text, (unsigned)strlen(text));
        ASSERT_TRUE(a.WriteMessage(m));
    }
    // Reads the messages by index from 0 until there is none, so the result is in stored order;
    // several tests compare that order.
    std::vector<TStored> Stored(const char* area) {
        std::vector<TStored> out;
        TCaptureLog quiet;
        for (int i = 0;; i++) {
            auto m = setup.Message(area, i, quiet);
            if (!m) break;
            out.push_back({m->Header.fromUserName, m->Header.toUserName, m->Header.subject,
                           std::string(m->GetTextStart(), m->GetTextLength()), m->Orig, m->Dest, m->Attr});
        }
        return out;
    }
    // Runs the netmail scan once in a run of its own. The log lines are copied out because the run
    // and its log are gone when the function returns.
    bool ScanNet() {
        TTossRun r(setup);
        r.tosser.SetJobs("ScanNet");
        const bool ok = r.tosser.RunJobs();
        lastLog = r.log.lines;
        return ok;
    }
    // The one reply of the scan.
    TStored Reply() {
        // Picks replies by sender name, as the requests may lie in the same area. A netmail put
        // there with the sender "AreaFix" would be counted too.
        std::vector<TStored> replies;
        for (const TStored& s : Stored("Netmail"))
            if (s.from == "AreaFix") replies.push_back(s);
        // An EXPECT, because an ASSERT cannot be used in a function that returns a value. With no
        // reply an empty record comes back, so the caller's checks run on without reading past the
        // end of the vector.
        EXPECT_EQ(replies.size(), 1u);
        return replies.empty() ? TStored{} : replies[0];
    }
    // The next case starts from an empty netmail area.
    void ClearNetmail() {
        // A JAM base is four files that refer to each other, so they are removed together. A file
        // that is not there is no error. This clears JAM bases only, not the other formats used
        // further down.
        for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"})
            unlink((setup.Path("msg") + "/netmail" + ext).c_str());
    }
    static bool Has(const TStored& s, const std::string& part) {
        return s.body.find(part) != std::string::npos;
    }

    // Members are made in this order and destroyed in reverse, so the run directory is there
    // before setup is built and outlives it.
    kaztest::TPrivateRunDirectory run;
    TTossSetup setup;
    std::vector<std::string> lastLog;
};

} // namespace

TEST(AreaFixHelpers, PatternsMatchTagsIgnoringCase) {
    struct {
        const char* pattern;
        const char* tag;
        bool match;
    } cases[] = {
        {"AREA.ONE", "area.one", true}, {"AREA.ONE", "AREA.ONEX", false}, {"AREA.*", "AREA.ONE", true},
        {"AREA.*", "AREA.", true},      {"AREA.*", "AREA", false},        {"A?EA.ONE", "AREA.ONE", true},
        {"*ONE", "AREA.ONE", true},     {"*ONE", "AREA.TWO", false},      {"*", "ANY", true},
        {"A*B*C", "AxxBxxC", true},     {"A*B*C", "AxxBxx", false},       {"??", "ABC", false},
    };
    for (auto& c : cases)
        EXPECT_EQ(TAreaPattern(c.pattern).Match(c.tag), c.match) << c.pattern << " / " << c.tag;
    EXPECT_FALSE(TAreaPattern("AREA.ONE").HasWildcards());
    EXPECT_TRUE(TAreaPattern("AREA?").HasWildcards());
}

// Each letter of the first string must occur in the second, whatever its case; spaces are skipped.
// "AC" in "AB" fails on C alone. An empty first string is included in anything, even in an empty
// one, and "*" as the second takes every letter.
TEST(AreaFixHelpers, GroupsAreIncludedLetterByLetter) {
    struct {
        const char* groups;
        const char* in;
        bool included;
    } cases[] = {{"", "", true},      {"", "AB", true}, {"A", "AB", true},  {"a b", "AB", true},
                 {"AC", "AB", false}, {"A", "", false}, {"XYZ", "*", true}, {"B", "b", true}};
    for (auto& c : cases)
        EXPECT_EQ(GroupsIncluded(c.groups, c.in), c.included) << "'" << c.groups << "' in '" << c.in << "'";
}

// AREA.ONE is linked by its bare tag, unlinked and linked again, so its final state shows that the
// lines run in order. An unknown tag and a closed group get different answers, and neither stops
// the lines after it.
TEST_F(AreaFix, LinksUnlinksAndAnswersWithEveryCommand) {
    Put("Netmail", "fixpw",
        "AREA.ONE\r+AREA.B AREA.TWO\r-AREA.ONE\r+AREA.ONE\r-NO.SUCH\r+AREA.C\r; a remark\r%Query\r%Bogus\r");
    ASSERT_TRUE(ScanNet());
    EXPECT_TRUE(IsLinked("AREA.ONE", Fixer));
    EXPECT_TRUE(IsLinked("AREA.B", Fixer));
    EXPECT_FALSE(IsLinked("AREA.TWO", Fixer)) << "the rest of a + line is ignored";
    EXPECT_FALSE(IsLinked("AREA.C", Fixer)) << "group C is not the node's";
    EXPECT_TRUE(IsLinked("AREA.ONE", Downlink)) << "the other link stays";

    const TStored r = Reply();
    EXPECT_EQ(r.to, "Fix Sysop");
    EXPECT_EQ(r.orig, Own);
    EXPECT_EQ(r.dest, Fixer);
    // rfind with position 0 can only match at the very start, so this tests for a prefix. The date
    // that follows in the subject is left unchecked.
    EXPECT_EQ(r.subject.rfind("Re: Message to AreaFix dated ", 0), 0u) << r.subject;
    EXPECT_TRUE(r.attr & TFidoAttr::Local);
    for (const char* part :
         {"Processing AreaFix message from Fix Sysop (2:999/4).", "=== Command: AREA.ONE ===",
          "=== Command: +AREA.B AREA.TWO ===", "Unlink area(s): AREA.ONE\r   AREA.ONE\r",
          "Link area(s): AREA.ONE\r   AREA.ONE\r", "*** Area not found ***", "*** Area not available ***",
          "; a remark\r", "Areas linked:\r", "AREA.B", "*** Unknown command ***"})
        EXPECT_TRUE(Has(r, part)) << part << "\n" << r.body;
    EXPECT_FALSE(Has(r, "HELP LINE ONE")) << "an accepted request gets no help";
    for (const TStored& s : Stored("Netmail"))
        EXPECT_NE(s.to, "AreaFix") << "the request left the netmail area";
}

// Only the sender's own lines are commands: they end at the tear line, the mail's own lines never
// run, and an over-long line is refused whole instead of being cut into pieces that run.
TEST_F(AreaFix, CommandsEndAtTheTearLineAndTheMailsOwnLinesNeverRun) {
    // The line is 1 + 98 + 8 = 107 characters. Cut after 99, it would leave "AREA.TWO" as a line
    // of its own, and a bare tag is a link command.
    const std::string longLine = "+" + std::string(98, 'X') + "AREA.TWO";
    // AREA.ONE is linked and then unlinked before the origin line comes. That line's first word is
    // "*", a pattern that fits every tag, so running it as a command would link the area again.
    const std::string text = "AREA.ONE\r-AREA.ONE\r%QUERY\r\x01MSGID: 2:999/4 12345678\r\x01PATH: 999/4\r"
                             "SEEN-BY: 999/1 2 3\r * Origin: Up system (2:999/1)\r" +
                             longLine + "\r--- netpkt\r * Origin: Up system (2:999/1)\r+AREA.B\r";
    Put("Netmail", "fixpw", text.c_str());
    ASSERT_TRUE(ScanNet());
    EXPECT_FALSE(IsLinked("AREA.ONE", Fixer)) << "the origin line links nothing again";
    EXPECT_FALSE(IsLinked("AREA.TWO", Fixer)) << "no piece of a long line runs";
    EXPECT_FALSE(IsLinked("AREA.B", Fixer)) << "nothing after the tear line runs";
    const TStored r = Reply();
    EXPECT_TRUE(Has(r, "Unlink area(s): AREA.ONE\r   AREA.ONE\r")) << r.body;
    EXPECT_TRUE(Has(r, "Areas linked:\r")) << r.body;
    EXPECT_TRUE(Has(r, "not processed ***")) << r.body;
    // "new areas linked" is the summary line of a wildcard link. The request has no wildcard
    // command of its own, so that text could come only from an origin line taken as one.
    for (const char* never :
         {"=== Command: ---", "Origin", "MSGID", "PATH", "SEEN-BY", "=== Command: AREA.TWO",
          "=== Command: +AREA.B", "*** Command error ***", "new areas linked"})
        EXPECT_FALSE(Has(r, never)) << never << "\n" << r.body;
}

TEST_F(AreaFix, WildcardsGroupsAndLists) {
    // Narrows the node from groups A and B to A. "+AREA.*" fits four tags, but only AREA.ONE and
    // AREA.TWO are in group A, hence the 2 in both summary lines.
    SetNode("2:999/4", [](TNodeOptions& n) { szcopy(n.writeG, "A", sizeof n.writeG); });
    Put("Netmail", "FIXPW -L",
        "+AREA.*\r%GroupLink B\r%Unlinked\r%OrderByGroup\r%List\r%Groups\r-*\r%Query\r");
    ASSERT_TRUE(ScanNet());
    const TStored r = Reply();
    for (const char* part :
         {"=== Switch: -L ===", "Areas available:\r", "   AREA.ONE\r   AREA.TWO\r", "\r2 new areas linked.\r",
          "*** Some or all groups are not available (B) ***",
          "Available message area groups:\r\r   A Group A areas\r", " A - Group A areas\r\r",
          " Areas which do not belong to any groups:\r\r", "Note: '+' - linked areas",
          "   AREA.B (was not linked)\r", "\r2 areas unlinked.\r"})
        EXPECT_TRUE(Has(r, part)) << part << "\n" << r.body;
    // Group B is not the node's: the wildcard passed it over without a line.
    EXPECT_FALSE(Has(r, "   AREA.B\r"));
    // Areas without a group come first in the grouped list.
    const size_t ungrouped = r.body.find("do not belong"), groupA = r.body.find(" A - Group A");
    // A text that is not found gives npos, the largest value. A missing first heading therefore
    // fails here, while a missing group heading is caught by the list of parts above.
    EXPECT_LT(ungrouped, groupA);
    // The request ends up where it began: "-*" has taken away what "+AREA.*" linked, and the other
    // areas were never linked to this node.
    for (const char* tag : {"AREA.ONE", "AREA.TWO", "AREA.B", "AREA.C", "TEST.ECHO"})
        EXPECT_FALSE(IsLinked(tag, Fixer)) << tag;
}

// Requests that must change nothing: each is refused, its reply carries the help and a marked
// subject, and the word tried as password never appears in it.
TEST_F(AreaFix, RefusedRequestsChangeNothing) {
    // Leaves Downlink with a record but no AreaFix password. Its case shows that an empty password
    // does not let any word in, and that the word offered is not stored as the new one.
    SetNode("2:999/3", [](TNodeOptions& n) { n.AreaFixPassword[0] = 0; });
    struct {
        TAddress from;
        const char* subject;
        const char* line;
    } cases[] = {
        {Fixer, "Wrong -L", "*** Wrong AreaFix password! ***"},
        {Fixer, "-L", "*** No password on subject line! ***"},
        {Fixer, "", "*** No password on subject line! ***"},
        {Downlink, "Chosen", "*** Your system is not configured for AreaFix ***"},
        {Stranger, "Forged", "*** Your system is not configured for AreaFix ***"},
    };
    // Taken after SetNode, so only the requests themselves could make a difference.
    const std::vector<std::string> tagsBefore = NodeTags();
    for (auto& c : cases) {
        SCOPED_TRACE(c.subject);
        // The text tries a link and two password changes. If any line ran in spite of the refusal,
        // one of the checks on links or node records would show it.
        Put("Netmail", c.subject, "+AREA.ONE\r%PktPwd stolen\r%Pwd taken\r", c.from);
        ASSERT_TRUE(ScanNet());
        const TStored r = Reply();
        EXPECT_EQ(r.subject.rfind("*** Re: Message to AreaFix dated ", 0), 0u) << r.subject;
        EXPECT_TRUE(Has(r, c.line)) << r.body;
        EXPECT_TRUE(Has(r, "HELP LINE ONE\rHELP LINE TWO\r")) << r.body;
        EXPECT_TRUE(Has(r, "Message subject was: ")) << r.body;
        // Only subjects that begin with a word have something to hide. The empty one must be left
        // out, as an empty string is found in every text, and "-L" is a switch and not a password.
        if (c.subject[0] && c.subject[0] != '-') {
            EXPECT_FALSE(Has(r, c.subject)) << r.body;
            EXPECT_TRUE(Has(r, "Message subject was: ********")) << r.body;
        }
        EXPECT_FALSE(Has(r, "=== Command:")) << "no command line is processed";
        // Downlink is linked to AREA.ONE by the fixture and the other senders are not, so
        // "unchanged" means linked for one and not linked for the rest.
        EXPECT_EQ(IsLinked("AREA.ONE", c.from), c.from == Downlink) << "links stay as they were";
        // Reply expects exactly one reply in the area, so the one from this case has to go before
        // the next.
        ClearNetmail();
    }
    EXPECT_EQ(NodeTags(), tagsBefore) << "no record was made";
    EXPECT_STREQ(NodeRecord("2:999/3").AreaFixPassword, "") << "no subject word became a password";
    EXPECT_STREQ(NodeRecord("2:999/4").PacketPassword, "OLDPKT");
    EXPECT_STREQ(NodeRecord("2:999/4").AreaFixPassword, "FixPw");
}

// ZIP is the default, LZH may be chosen, and ARJ is enabled but not allowed. The request lists
// them, tries ARJ, takes LZH and then goes back to the default with "*".
TEST_F(AreaFix, ArchiverIsChosenFromTheAllowedOnes) {
    szcopy(setup.options.DefaultArchiver, "ZIP", sizeof setup.options.DefaultArchiver);
    setup.WriteOptions();
    {
        // The profiles live in this block only, so they are closed before the request is written
        // and the scan is run.
        TProfileFullPath ini(setup.Path("ini").c_str());
        TCompressProfile compress(ini);
        struct {
            const char* tag;
            const char* name;
            int16_t allowed;
        } arcs[] = {{"ZIP", "Zip archiver", 1}, {"ARJ", "Arj archiver", 0}, {"LZH", "Lzh archiver", 1}};
        for (auto& a : arcs) {
            TArchiverOptions o{};
            szcopy(o.Tag, a.tag, sizeof o.Tag);
            szcopy(o.Name, a.name, sizeof o.Name);
            o.Enabled = 1;
            o.Allowed = a.allowed;
            compress.WriteData(o);
        }
    }
    Put("Netmail", "FixPw", "%Compress ?\r%Compress ARJ\r%Compress LZH\r%Info\r%Compress *\r");
    ASSERT_TRUE(ScanNet());
    const TStored r = Reply();
    for (const char* part :
         {"Available archivers:\r\r   LZH      Lzh archiver\r * ZIP      Zip archiver\r\r",
          "*** Archiver not available: ARJ ***\r", "Archiver set to LZH:\r   Lzh archiver\r",
          "Archiver: LZH (*), Lzh archiver\r", "Current archiver is ZIP:\r   Zip archiver\r"})
        EXPECT_TRUE(Has(r, part)) << part << "\n" << r.body;
    // The padding matters: it is the form of a list entry. The refusal line also names ARJ, but
    // with a single space after it, so it does not match.
    EXPECT_FALSE(Has(r, " ARJ      ")) << "not allowed, not listed";
    const TNodeOptions n = NodeRecord("2:999/4");
    // Going back to the default only clears the flag. The name chosen before stays in arc, so arc
    // alone does not tell which archiver is in use.
    EXPECT_EQ(n.altArc, 0) << "back to the default";
    EXPECT_STREQ(n.arc, "LZH");
}

// The two areas are tried by name and again through "+*". AREA.ONE being linked proves that the
// wildcard did run and passed over them.
TEST_F(AreaFix, TheTossersOwnAreasCannotBeLinked) {
    Put("Netmail", "FixPw", "+BADECHO\r+DUPES\r+*\r");
    ASSERT_TRUE(ScanNet());
    for (const char* tag : {"BADECHO", "DUPES"})
        EXPECT_FALSE(IsLinked(tag, Fixer)) << tag;
    EXPECT_TRUE(IsLinked("AREA.ONE", Fixer));
    EXPECT_TRUE(Has(Reply(), "*** Area not available ***"));
}

TEST_F(AreaFix, NodeSettingsAreSavedAndPasswordsNeverShown) {
    // %Pwd changes the password in the middle of the request, yet the lines after it still run:
    // the check was made once, against the subject. The control characters are dropped and the
    // printable rest stays, so "Bad\x01Name\x1b[2J" becomes "BadName[2J".
    Put("Netmail", "FIXPW",
        "%PktPwd NewPkt1\r%SessionPwd Sess22\r%Pwd NewFix3\r%NodeName Bad\x01Name\x1b[2J\r"
        "%SysopName New\x07 Sysop\r%Pause\r%Info\r%Help\r%Help\r",
        Fixer, "AreaFix", Own, "Fix\nSysop");
    ASSERT_TRUE(ScanNet());
    const TStored r = Reply();
    for (const char* secret : {"NewPkt1", "Sess22", "NewFix3"})
        EXPECT_FALSE(Has(r, secret)) << secret << "\n" << r.body;
    for (const char* part :
         {"=== Command: %PktPwd ******** ===", "Packet password set: ********\r",
          "Session password set: ********\r", "AreaFix password set: ********\r",
          "Node name set: BadName[2J\r", "Sysop name set: New Sysop\r", "Pause mode is On\r",
          "Node address: 2:999/4\r", "Allow From: No\r", "Allow Rescan: Yes\r", "Packet password: ********\r",
          "HELP LINE ONE", "You already have AreaFix Help\r",
          "Processing AreaFix message from FixSysop (2:999/4).\r"})
        EXPECT_TRUE(Has(r, part)) << part << "\n" << r.body;
    const TNodeOptions n = NodeRecord("2:999/4");
    EXPECT_STREQ(n.PacketPassword, "NewPkt1");
    EXPECT_STREQ(n.SessionPassword, "Sess22");
    EXPECT_STREQ(n.AreaFixPassword, "NewFix3");
    EXPECT_STREQ(n.name, "BadName[2J");
    EXPECT_STREQ(n.Sysop, "New Sysop");
    EXPECT_EQ(n.onHoliday, 1);
    // The sender's name holds a newline, which would split a log line in two if it were logged as
    // it came. The password is looked for in both spellings, as given in the subject and as
    // stored, because find minds the case.
    for (const std::string& line : lastLog) {
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        for (const char* secret : {"NewPkt1", "Sess22", "NewFix3", "FIXPW", "FixPw"})
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
}

TEST_F(AreaFix, FromNeedsTheRightAndAConfiguredNode) {
    // The accepted row must come last. It unlinks TEST.ECHO from Downlink, and both refused rows
    // expect that link to be there still.
    struct {
        int16_t okFrom;
        const char* target;
        const char* line;
        bool linked;
    } cases[] = {
        {0, "2:999/3", "*** You are not allowed to use From ***", false},
        {1, "2:999/7", "*** Node not configured: 2:999/7 ***", false},
        {1, "2:999/3", "Fix Address set to 2:999/3", true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.target);
        // The name is set back in each round, so that "Fixer node" afterwards means this round
        // saved nothing.
        SetNode("2:999/4", [&](TNodeOptions& n) {
            n.okFrom = c.okFrom;
            szcopy(n.name, "Fixer node", sizeof n.name);
        });
        // The same command stands before and after %From to show whose record it changes: "Before"
        // goes to the sender and "After" to 2:999/3. The unlink between them also acts for
        // 2:999/3.
        const std::string text =
            std::string("%NodeName Before\r%From ") + c.target + "\r-TEST.ECHO\r%NodeName After\r";
        Put("Netmail", "FixPw", text.c_str());
        ASSERT_TRUE(ScanNet());
        const TStored r = Reply();
        EXPECT_TRUE(Has(r, c.line)) << r.body;
        // A refused From ends the request: the node's settings are not saved, nothing after it runs.
        EXPECT_STREQ(NodeRecord("2:999/4").name, c.linked ? "Before" : "Fixer node");
        EXPECT_EQ(IsLinked("TEST.ECHO", Downlink), !c.linked);
        if (c.linked) EXPECT_STREQ(NodeRecord("2:999/3").name, "After");
        ClearNetmail();
    }
    // Naming an unknown node in %From must not create a record for it.
    for (const std::string& t : NodeTags())
        EXPECT_NE(t, "2:999/7");
}

TEST_F(AreaFix, RescanWritesTheAreasMessagesIntoTheNodesPacket) {
    for (int i = 0; i < 5; i++)
        Put("AREA.ONE", ("Old echo " + std::to_string(i)).c_str(), "Echo text\r", Uplink, "All", Own,
            "Writer");
    // %Rescan stands before the link, since it sets a mode that the link then uses. Of the
    // messages 0 to 4 the last three are 2, 3 and 4. %RescanLinked sends them once more, as the
    // area is linked by then.
    Put("Netmail", "FixPw", "%Msgs 3\r%Rescan\r+AREA.ONE\r%Days 0\r%RescanLinked\r");
    ASSERT_TRUE(ScanNet());
    const TStored r = Reply();
    EXPECT_TRUE(Has(r, "Rescan Messages set to 3\r")) << r.body;
    EXPECT_TRUE(Has(r, "Rescan mode is On\r")) << r.body;
    EXPECT_TRUE(Has(r, "      3 messages rescanned\r")) << r.body;
    EXPECT_TRUE(Has(r, "Scanning linked areas\r")) << r.body;
    std::vector<std::string> subjects;
    TCaptureLog log;
    TFidoPacket pkt(log);
    TFidoMsg m(log);
    if (DIR* d = opendir(setup.Path("pout").c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.find(".pkt") == std::string::npos) continue;
            ASSERT_TRUE(pkt.OpenPacket((setup.Path("pout") + "/" + name).c_str()));
            EXPECT_EQ(pkt.Header.Key.To, Fixer);
            // Reads on until the packet has no further message, so the subjects keep the order in
            // which the rescan wrote them.
            while (pkt.IsMessage() && pkt.ReadMessage(m)) {
                EXPECT_STREQ(TFidoSubFields::GetText(m.SubFields.AreaLine), "AREA.ONE");
                subjects.emplace_back(m.Header.subject);
            }
            // The same packet object is used for the next file, so this one is closed first.
            pkt.ClosePacket();
        }
        closedir(d);
    }
    // The link's rescan (last 3), then the linked-areas rescan (again the last 3).
    const std::vector<std::string> want = {"Old echo 2", "Old echo 3", "Old echo 4",
                                           "Old echo 2", "Old echo 3", "Old echo 4"};
    EXPECT_EQ(subjects, want);
}

// Rescan is asked for in three ways: the subject switch, the command and the linked-areas rescan.
// None may write a packet, but the link itself needs no rescan right and is still made.
TEST_F(AreaFix, RescanNeedsTheRight) {
    SetNode("2:999/4", [](TNodeOptions& n) { n.okRescan = 0; });
    Put("AREA.ONE", "Old echo", "Echo text\r", Uplink, "All", Own, "Writer");
    Put("Netmail", "FixPw -R", "%Rescan\r+AREA.ONE\r%RescanLinked\r");
    ASSERT_TRUE(ScanNet());
    const TStored r = Reply();
    EXPECT_TRUE(Has(r, "*** Rescan is not allowed for you ***\rRescan mode is Off\r")) << r.body;
    EXPECT_FALSE(Has(r, "messages rescanned")) << r.body;
    EXPECT_TRUE(IsLinked("AREA.ONE", Fixer));
    DIR* d = opendir(setup.Path("pout").c_str());
    // The directory must be there, or a count of zero packets would prove nothing.
    ASSERT_TRUE(d);
    int packets = 0;
    while (const dirent* e = readdir(d))
        packets += strstr(e->d_name, ".pkt") != nullptr;
    closedir(d);
    EXPECT_EQ(packets, 0);
}

// One scan over a netmail area holding requests side by side with other netmail: every request is
// answered even though each one before it was deleted, the others stay or go as the options say.
// The netmail area in a base of the format (3 JAM, 2 *.MSG, 4 Squish).
class AreaFixScan : public AreaFix, public ::testing::WithParamInterface<int> {};

TEST_P(AreaFixScan, ScanVisitsEveryMessageOnce) {
    // Comes before the first Put, because that creates the base in the format set at the time.
    setup.Edit<TMsgBaseOptions>("NETJAM", [this](TMsgBaseOptions& b) { b.Format = (int16_t)GetParam(); });
    // With deletion off and moving on, each answered request lands in RECEIVED, which lets the
    // test see which ones were handled and in what order.
    setup.options.fixDelete = 0;
    setup.options.fixMove = 1;
    setup.options.KillEmptyNetmail = 1;
    setup.WriteOptions();
    Put("Netmail", "FixPw", "+AREA.ONE\r");
    Put("Netmail", "FixPw", "+AREA.TWO\r");
    Put("Netmail", "For the sysop", "Visible\r", Uplink, "Test Sysop");
    // Spaces, tabs and line ends alone count as an empty text.
    Put("Netmail", "Empty one", "\r \r\t\r", Uplink, "Test Sysop");
    Put("Netmail", "FixPw", "+AREA.B\r");
    // This text is empty as well, but the message is for another system, so neither the removal of
    // empty netmail nor AreaFix may take it.
    Put("Netmail", "Passing through", "\r", Uplink, "AreaFix", Stranger);
    Put("Netmail", "Re: Message to AreaFix", "Text\r", Fixer, "AreaFix", Own, "AreaFix");
    ASSERT_TRUE(ScanNet());
    for (const char* tag : {"AREA.ONE", "AREA.TWO", "AREA.B"})
        EXPECT_TRUE(IsLinked(tag, Fixer)) << tag;
    std::vector<std::string> received;
    // The first line of each text is the command, enough to tell the three requests apart. Finding
    // each once and in order shows that none was skipped or handled twice.
    for (const TStored& s : Stored("RECEIVED"))
        received.push_back(s.body.substr(0, s.body.find('\r')));
    EXPECT_EQ(received, (std::vector<std::string>{"+AREA.ONE", "+AREA.TWO", "+AREA.B"}));
    std::vector<std::string> left;
    int replies = 0;
    for (const TStored& s : Stored("Netmail")) {
        // The recipient is checked too, because the robot's message put in above also comes from
        // "AreaFix" and belongs with the ones left.
        if (s.from == "AreaFix" && s.to == "Fix Sysop")
            replies++;
        else
            left.push_back(s.subject);
    }
    EXPECT_EQ(replies, 3);
    // Netmail for another system is not touched, even when it is for "AreaFix"; the empty one goes.
    // A robot's answer to "AreaFix" is no request: answering it could go back and forth for ever.
    EXPECT_EQ(left, (std::vector<std::string>{"For the sysop", "Passing through", "Re: Message to AreaFix"}));
}

// The suffix becomes part of the test's name, so it has to be unique and may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Formats, AreaFixScan, ::testing::Values(3, 2, 4), [](const auto& info) {
    return std::string(info.param == 3 ? "Jam" : info.param == 2 ? "Msg" : "Squish");
});

// Netmail for the PowerBBS forum (its base's address, 2:999/5, is one of ours) moves there by the
// move setting: 0 none, 1 only to the forum's address, 2 everything to us but AreaFix requests.
class NetScanPower : public AreaFix, public ::testing::WithParamInterface<int> {};

TEST_P(NetScanPower, NetmailMovesToTheForumAsSet) {
    {
        TProfileFullPath ini(setup.Path("ini").c_str());
        TMailerProfile mailer(ini);
        TAkaOptions aka{};
        szcopy(aka.tag, "2:999/5", sizeof aka.tag);
        aka.AkaAllSystems = 1;
        mailer.WriteData(aka);
        TPowerBBSOptions power{};
        szcopy(power.PowerEmailArea, "POWER.NET", sizeof power.PowerEmailArea);
        power.PowerMove = (int16_t)GetParam();
        mailer.WriteData(power);
        TCaptureLog quiet;
        TJamProfile areas(quiet, ini);
        setup.AddBase(areas, "PBASE", 3, 1);
        // The base record is read back and changed so that the format and path set by AddBase are
        // kept. Its origin address is what ties the base to 2:999/5.
        TMsgBaseOptions b{};
        areas.GetData(b, "PBASE");
        szcopy(b.OriginAka, "2:999/5", sizeof b.OriginAka);
        areas.WriteData(b);
        setup.AddArea(areas, "POWER.NET", "PBASE", "powernet", "");
    }
    // One message for each kind of destination: the forum's address, our own address, another
    // system, and an AreaFix request.
    Put("Netmail", "For the forum", "Text\r", Uplink, "Someone", TAddress(2, 999, 5, 0));
    Put("Netmail", "For the sysop", "Text\r", Uplink, "Test Sysop");
    Put("Netmail", "Passing through", "Text\r", Uplink, "Someone", Stranger);
    Put("Netmail", "FixPw", "%Query\r");
    ASSERT_TRUE(ScanNet());
    std::vector<std::string> moved, left;
    for (const TStored& s : Stored("POWER.NET"))
        moved.push_back(s.subject);
    for (const TStored& s : Stored("Netmail"))
        if (s.from != "AreaFix") left.push_back(s.subject);
    // Both tables are indexed by the setting. With 1 only "For the forum" moves; with 2 "For the
    // sysop" goes as well. Mail for another system stays in all three.
    const std::vector<std::vector<std::string>> wantMoved = {
        {}, {"For the forum"}, {"For the forum", "For the sysop"}};
    const std::vector<std::vector<std::string>> wantLeft = {
        {"For the forum", "For the sysop", "Passing through"},
        {"For the sysop", "Passing through"},
        {"Passing through"}};
    EXPECT_EQ(moved, wantMoved[GetParam()]);
    EXPECT_EQ(left, wantLeft[GetParam()]);
    // The request is answered whatever the setting. A refusal would begin with "*** Re: ", so this
    // prefix also shows that it was accepted.
    EXPECT_EQ(Reply().subject.rfind("Re: ", 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(Move, NetScanPower, ::testing::Values(0, 1, 2));

TEST_F(AreaFix, RescanKeepsToTheDayLimit) {
    TZazTime old;
    // Twenty days back is 20 * 86400 = 1728000 seconds, well outside the limit of 7 days that the
    // request sets.
    old.SetUnixTime(TZazTime::GetCurrentUnixTime() - 20 * 86400ul);
    {
        TCaptureLog quiet;
        TOpenAreas open(setup, quiet);
        TMsgArea a(open.list, "AREA.TWO");
        ASSERT_TRUE(a.Open() || a.Create(1));
        TMsgAreaLock lock(a);
        // Messages 0 and 1 get the old date; 2 and 3 keep the one CreateMessage gives them.
        for (int i = 0; i < 4; i++) {
            TFidoMsg m(quiet);
            const std::string subject = (i < 2 ? "Old " : "New ") + std::to_string(i);
            m.CreateMessage(Uplink, Own, "Writer", "All", subject.c_str(), 0);
            if (i < 2) m.Header.SetDateWritten(old);
            m.Text.PutBlock("Echo\r", 5);
            ASSERT_TRUE(a.WriteMessage(m));
        }
    }
    // A count of 0 sets no limit on the number, so the days alone decide: of four messages the two
    // old ones drop out and 2 are rescanned.
    Put("Netmail", "FixPw", "%Msgs 0\r%Days 7\r%Rescan\r+AREA.TWO\r");
    ASSERT_TRUE(ScanNet());
    const TStored r = Reply();
    EXPECT_TRUE(Has(r, "Rescan Days set to 7\r")) << r.body;
    EXPECT_TRUE(Has(r, "      2 messages rescanned\r")) << r.body;
}
