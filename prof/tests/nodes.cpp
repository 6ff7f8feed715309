// Tests of "nodes.ini": node records with their tables and flag words, AreaFix forwarding rules,
// passwords, and the owner-only file.
#include "prof/nodes.h"

#include "support/proftemp.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Checks how node and forwarding records pass through nodes.ini: which values survive, which fall
// back to a default, and which mode the file gets. The fixture holds only the folder and the path.
// Each test builds its own TNodeProfile, so that some can end the profile's life in an inner block
// before they look at the file.
class Nodes : public ::testing::Test {
protected:
    Nodes() : dir(temp.dir.c_str()) {}
    TProfTempDir temp;
    TProfileFullPath dir;
};

} // namespace

TEST_F(Nodes, NodeRoundTripAndNormalisedValues) {
    TNodeProfile p(dir);
    // No record has been read or written yet, so the current section still has "*" in place of a
    // tag.
    EXPECT_STREQ(p.NodeTag.Section, "Node*");
    TNodeOptions n{};
    szcopy(n.tag, "1:2/3", sizeof n.tag);
    szcopy(n.name, "Uplink", sizeof n.name);
    szcopy(n.OutLines, "AB", sizeof n.OutLines);
    n.ForceProtocol = 12;
    n.okRescan = n.ticNew = 1;
    // This one call fills the session, packet and AreaFix passwords; the tic password is separate
    // and is set on its own below.
    n.SetPasswords("secret");
    szcopy(n.TicPassword, "tic", sizeof n.TicPassword);
    n.AltPktType = 2100;
    p.WriteData(n);
    char flags[200];
    p.GetString("Node1:2/3", "flags", flags, sizeof flags);
    // Only flags that are set give a word, and one blank separates the words.
    EXPECT_STREQ(flags, "okRescan ticNew");

    TNodeOptions r;
    // With every byte set to 'x' beforehand, a zero such as listGate below can only come from
    // GetData.
    memset(&r, 'x', sizeof r);
    p.GetData(r, "1:2/3");
    EXPECT_STREQ(r.name, "Uplink");
    EXPECT_EQ(r.ForceProtocol, 12);
    EXPECT_EQ(r.okRescan, 1);
    EXPECT_EQ(r.listGate, 0);
    EXPECT_STREQ(r.SessionPassword, "secret");
    EXPECT_STREQ(r.PacketPassword, "secret");
    EXPECT_STREQ(r.AreaFixPassword, "secret");
    EXPECT_STREQ(r.TicPassword, "tic");
    EXPECT_EQ(r.AltPktType, 2100);

    // A pointer to member lets one loop check different fields. Values a field does not know read
    // back as 0, and each field has its own set: 3 becomes 0 for HoldSend but stays 3 for
    // XmailFlavor.
    struct Case {
        const char *key, *value;
        int16_t TNodeOptions::*field;
        int want;
    } cases[] = {
        {"ForceProtocol", "14", &TNodeOptions::ForceProtocol, 0},
        {"AltPktType", "2000", &TNodeOptions::AltPktType, 0},
        {"TicMode", "9", &TNodeOptions::TicMode, 0},
        {"TicMode", "4", &TNodeOptions::TicMode, 4},
        {"HoldSend", "3", &TNodeOptions::HoldSend, 0},
        {"XmailFlavor", "3", &TNodeOptions::XmailFlavor, 3},
    };
    for (const Case& c : cases) {
        p.WriteString("Node1:2/3", c.key, c.value);
        p.GetData(r, "1:2/3");
        EXPECT_EQ(r.*c.field, c.want) << c.key << "=" << c.value;
    }
    // A null value takes the key away. r still has both flags at 1 from the earlier reads, so
    // their sum of 0 shows that GetData clears flags when the list is missing.
    p.WriteString("Node1:2/3", "flags", nullptr);
    p.GetData(r, "1:2/3");
    EXPECT_EQ(r.okRescan + r.ticNew, 0);

    // Null empties the three shared passwords and again leaves the tic password as it was.
    r.SetPasswords(nullptr);
    EXPECT_STREQ(r.SessionPassword, "");
    EXPECT_STREQ(r.PacketPassword, "");
    EXPECT_STREQ(r.AreaFixPassword, "");
    EXPECT_STREQ(r.TicPassword, "tic");
}

TEST_F(Nodes, ForwardingRulesIndexTheirUplinkAndNameTheirProgram) {
    TNodeProfile p(dir);
    TFixForwardOptions f{};
    szcopy(f.tag, "up", sizeof f.tag);
    szcopy(f.FixAddress, "1:2/3", sizeof f.FixAddress);
    szcopy(f.ProgramName, "   ", sizeof f.ProgramName);
    f.ListType = 5;
    p.WriteData(f);
    char text[40];
    // Besides its own section "FixForwardup", the rule has an entry in "FixForward" with its tag
    // as the key and the uplink's address as the value.
    p.GetString("FixForward", "up", text, sizeof text);
    EXPECT_STREQ(text, "1:2/3");
    TFixForwardOptions r{};
    p.GetData(r, "up");
    // A program name of blanks alone reads back as "AreaFix", while the name "areamgr" below is
    // kept as written. The list type 5 is not known and becomes 0.
    EXPECT_STREQ(r.ProgramName, "AreaFix");
    EXPECT_STREQ(r.FixAddress, "1:2/3");
    EXPECT_EQ(r.ListType, 0);
    p.WriteString("FixForwardup", "ProgramName", "areamgr");
    p.GetData(r, "up");
    EXPECT_STREQ(r.ProgramName, "areamgr");
}

TEST_F(Nodes, FileHoldingPasswordsIsCreatedForItsOwnerOnly) {
    {
        TNodeProfile p(dir);
        TNodeOptions n{};
        szcopy(n.tag, "1:2/3", sizeof n.tag);
        n.SetPasswords("secret");
        p.WriteData(n);
    }
    // Finding the password first makes sure that the mode below belongs to a file that really
    // holds one.
    EXPECT_NE(temp.Read("nodes.ini").find("SessionPassword=secret"), std::string::npos);
    EXPECT_EQ(temp.Mode("nodes.ini"), 0600);

    // Also when the path's initialisation creates the file with its header.
    std::string sub = temp.dir + "/other";
    TProfileFullPath other(sub.c_str());
    // The profile must exist before InitializeProfiles runs, since the path creates files only for
    // the profiles that have joined it.
    TNodeProfile q(other);
    other.InitializeProfiles();
    EXPECT_EQ(temp.Mode("other/nodes.ini"), 0600);
}

TEST_F(Nodes, KeysAndTheirOrderAsGolden) {
    {
        TNodeProfile p(dir);
        TNodeOptions n{};
        szcopy(n.tag, "2:20/30", sizeof n.tag);
        szcopy(n.name, "Hub", sizeof n.name);
        szcopy(n.Sysop, "Op", sizeof n.Sysop);
        szcopy(n.OutLines, "A", sizeof n.OutLines);
        n.ForceProtocol = 13;
        szcopy(n.PhoneNumber, "49-30-1", sizeof n.PhoneNumber);
        szcopy(n.writeG, "AB", sizeof n.writeG);
        szcopy(n.fileG, "F", sizeof n.fileG);
        szcopy(n.arc, "ZIP", sizeof n.arc);
        szcopy(n.newTemplate, "TPL", sizeof n.newTemplate);
        n.TicMode = 2;
        szcopy(n.newTic, "TIC", sizeof n.newTic);
        n.listGate = n.altArc = n.sendStats = n.onHoliday = n.okFrom = 1;
        n.okRescan = n.newAreas = n.ticNet = n.ticStat = n.ticNew = 1;
        // Four different letters make a password stored under the wrong key show up in the golden
        // file.
        szcopy(n.SessionPassword, "s", sizeof n.SessionPassword);
        szcopy(n.PacketPassword, "p", sizeof n.PacketPassword);
        szcopy(n.AreaFixPassword, "a", sizeof n.AreaFixPassword);
        szcopy(n.TicPassword, "t", sizeof n.TicPassword);
        n.CheckPassword = 1;
        n.AltXmail = 2;
        n.XmailFlavor = 3;
        n.HoldSend = 1;
        n.AltPktType = 2100;
        n.NoEmptyNetmail = 1;
        szcopy(n.OutFiles, "/out", sizeof n.OutFiles);
        p.WriteData(n);

        TFixForwardOptions f{};
        szcopy(f.tag, "up", sizeof f.tag);
        f.Unconditional = 1;
        szcopy(f.FixAddress, "2:20/1", sizeof f.FixAddress);
        szcopy(f.ProgramName, "AreaFix", sizeof f.ProgramName);
        f.ProgramPlus = f.ProgramTear = 1;
        szcopy(f.ListFile, "/up/areas.bbs", sizeof f.ListFile);
        f.ListType = 1;
        szcopy(f.DenyList, "/up/deny", sizeof f.DenyList);
        szcopy(f.TemplateArea, "TPL", sizeof f.TemplateArea);
        p.WriteData(f);

        // Neither back nor fb is cleared beforehand, so the comparisons over the full structs hold
        // only if GetData sets every byte, including those after the end of each text.
        TNodeOptions back;
        p.GetData(back, "2:20/30");
        EXPECT_EQ(0, memcmp(&n, &back, sizeof n));
        TFixForwardOptions fb;
        p.GetData(fb, "up");
        EXPECT_EQ(0, memcmp(&f, &fb, sizeof f));
    }
    ExpectGolden(temp.Read("nodes.ini"), "nodes.ini");
}
