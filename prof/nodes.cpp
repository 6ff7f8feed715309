// "nodes.ini": node records and AreaFix forwarding rules, each read and written under the
// profile lock.
#include "prof/nodes.h"

#include "util/log.h"

#include <cstring>

namespace {

// Reads and writes node and forwarding records, each in a section found through its tag. A read
// clears the record, sets NodeTag or FixForwardTag, fetches the keys from that section and checks
// coded values and lists as it goes. A write sets the same tag again and stores the fields as they
// stand. The value tables serve both the validators and callers that fetch them; the file stores
// their numbers, not their positions.
const TIntString kForceProtocol[] = {{0, ""},
                                     {21, "FTS-0001 / Xmodem"},
                                     {22, "YOOHOO / ZedZap"},
                                     {13, "EMSI / ZedZip"},
                                     {12, "EMSI / ZedZap"},
                                     {11, "EMSI / DirectZap"},
                                     {0, nullptr}};

const TIntString kTicMode[] = {
    {0, "Do not send TICs (files only)"},      {1, "Send TICs (not packed)"}, {2, "Pack TICs in one archive"},
    {3, "Pack files and TICs in one archive"}, {4, "Pack files only"},        {0, nullptr}};

const TIntString kAltXmail[] = {{0, "Default"},
                                {1, "Netmail attaches (FrontDoor)"},
                                {2, "Binkley style"},
                                {3, "In node's files directory"},
                                {0, nullptr}};

const TIntString kXmailFlavor[] = {
    {0, "Default"}, {1, "Normal"}, {2, "Hold"}, {3, "Immediate"}, {0, nullptr}};

const TIntString kHoldSend[] = {
    {0, "Default"}, {1, "Send always"}, {2, "Picked up by remote system"}, {0, nullptr}};

const TIntString kAltPktType[] = {{0, ""}, {2100, "Type 2000.100"}, {0, nullptr}};

const TIntString kListType[] = {
    {0, "AREAS.BBS (area configuration)"}, {1, "EchoList (area descriptions)"}, {0, nullptr}};

// Ties each word of the "flags" key to its field. Reading and writing share this table, so
// renaming a word here loses that flag in files already written.
const TFlagWord<TNodeOptions> kNodeFlags[] = {
    {"listGate", &TNodeOptions::listGate},   {"altArc", &TNodeOptions::altArc},
    {"sendStats", &TNodeOptions::sendStats}, {"onHoliday", &TNodeOptions::onHoliday},
    {"okFrom", &TNodeOptions::okFrom},       {"okRescan", &TNodeOptions::okRescan},
    {"newAreas", &TNodeOptions::newAreas},   {"ticNet", &TNodeOptions::ticNet},
    {"ticStat", &TNodeOptions::ticStat},     {"ticNew", &TNodeOptions::ticNew},
};

} // namespace

// ---- records

const TIntString* TNodeOptions::GetForceProtocolTable() {
    return kForceProtocol;
}
const TIntString* TNodeOptions::GetTicModeTable() {
    return kTicMode;
}
const TIntString* TNodeOptions::GetAltXmailTable() {
    return kAltXmail;
}
const TIntString* TNodeOptions::GetXmailFlavorTable() {
    return kXmailFlavor;
}
const TIntString* TNodeOptions::GetHoldSendTable() {
    return kHoldSend;
}
const TIntString* TNodeOptions::GetAltPktTypeTable() {
    return kAltPktType;
}

void TNodeOptions::ValidateForceProtocol() {
    // Looks the number up by value: 13 finds "EMSI / ZedZip", the fourth entry, and comes back as
    // 13. The other validators here work the same way with their own tables.
    ForceProtocol = ValidateValue(kForceProtocol, ForceProtocol);
}
void TNodeOptions::ValidateTicMode() {
    TicMode = ValidateValue(kTicMode, TicMode);
}
void TNodeOptions::ValidateAltXmail() {
    AltXmail = ValidateValue(kAltXmail, AltXmail);
}
void TNodeOptions::ValidateXmailFlavor() {
    XmailFlavor = ValidateValue(kXmailFlavor, XmailFlavor);
}
void TNodeOptions::ValidateHoldSend() {
    HoldSend = ValidateValue(kHoldSend, HoldSend);
}
void TNodeOptions::ValidateAltPktType() {
    AltPktType = ValidateValue(kAltPktType, AltPktType);
}

void TNodeOptions::SetPasswords(const char* password) {
    szcopy(SessionPassword, password ? password : "", sizeof SessionPassword);
    // Copied from the field just filled, not from the argument, so all three passwords hold the
    // same text, cut to 29 characters.
    szcopy(PacketPassword, SessionPassword, sizeof PacketPassword);
    szcopy(AreaFixPassword, SessionPassword, sizeof AreaFixPassword);
}

const TIntString* TFixForwardOptions::GetListTypeTable() {
    return kListType;
}

void TFixForwardOptions::ValidateListType() {
    ListType = ValidateValue(kListType, ListType);
}

void TFixForwardOptions::Validate() {
    // Stripping comes before the test, so a name of blanks only also turns into "AreaFix".
    szstrip(ProgramName, 0);
    if (!ProgramName[0]) szcopy(ProgramName, "AreaFix", sizeof ProgramName);
}

// ---- TNodeProfile

TNodeProfile::TNodeProfile(TProfileFullPath& path, const char* name)
    : TSecretSmartProfile(TLogWrite::GetNoLog(), path, name ? name : DefaultProfileName()) {
    // Placeholder tags until the first read or write. One character is too short to pass for the
    // uncut form of a 29-character tag in WriteTagName.
    NodeTag.Set(Node(), "*");
    FixForwardTag.Set(FixForward(), "*");
}

void TNodeProfile::GetData(TNodeOptions& o, const char* tag) {
    TLockProfile lock(*this);
    // A caller may reuse one record for several nodes; clearing it keeps a former node's text out.
    // The record must stay plain data for this.
    memset(&o, 0, sizeof o);
    // Comes before the other reads because it sets NodeTag, whose section they use; it also takes
    // the name from the index section.
    GetTagName(*this, Node(), NodeTag, tag, o.tag, sizeof o.tag, o.name, sizeof o.name);
    const char* s = NodeTag.Section;
    GetText(*this, s, Sysop(), o.Sysop);
    GetText(*this, s, OutLines(), o.OutLines);
    ValidateLineTags(o.OutLines);
    o.ForceProtocol = GetInt16(*this, s, ForceProtocol());
    o.ValidateForceProtocol();
    GetText(*this, s, PhoneNumber(), o.PhoneNumber);
    GetText(*this, s, WriteGroups(), o.writeG);
    // The field is rewritten with the list in its checked form, so later users get that and not
    // the file's text.
    ValidateGroups(o.writeG);
    GetText(*this, s, FileGroups(), o.fileG);
    ValidateGroups(o.fileG);
    GetText(*this, s, Archiver(), o.arc);
    GetText(*this, s, NewAreaTemplate(), o.newTemplate);
    o.TicMode = GetInt16(*this, s, TicMode());
    o.ValidateTicMode();
    GetText(*this, s, NewTicTemplate(), o.newTic);
    GetFlagList(*this, s, Flags(), o, kNodeFlags);
    GetText(*this, s, SessionPassword(), o.SessionPassword);
    GetText(*this, s, PacketPassword(), o.PacketPassword);
    GetText(*this, s, AreaFixPassword(), o.AreaFixPassword);
    GetText(*this, s, TicPassword(), o.TicPassword);
    o.CheckPassword = GetInt16(*this, s, CheckPassword());
    o.AltXmail = GetInt16(*this, s, AltXmail());
    o.ValidateAltXmail();
    o.XmailFlavor = GetInt16(*this, s, XmailFlavor());
    o.ValidateXmailFlavor();
    o.HoldSend = GetInt16(*this, s, HoldSend());
    o.ValidateHoldSend();
    o.AltPktType = GetInt16(*this, s, AltPktType());
    o.ValidateAltPktType();
    o.NoEmptyNetmail = GetInt16(*this, s, NoEmptyNetmail());
    // A path too long for the field leaves it empty with an error logged; the other fields are
    // unaffected.
    GetPathText(*this, s, OutFiles(), o.OutFiles);
}

void TNodeProfile::WriteData(TNodeOptions& o) {
    TLockProfile lock(*this);
    // On refusal no field is written. On success NodeTag names this record and its index entry
    // holds the name.
    if (!WriteTagName(*this, Node(), NodeTag, o.tag, sizeof o.tag, o.name, GetProfileLog())) return;
    // Taken only now: before the call above, NodeTag could still name the node read last, and that
    // node's section would be overwritten.
    const char* s = NodeTag.Section;
    WriteString(s, Sysop(), o.Sysop);
    WriteString(s, OutLines(), o.OutLines);
    WriteInt(s, ForceProtocol(), o.ForceProtocol);
    WriteString(s, PhoneNumber(), o.PhoneNumber);
    WriteString(s, WriteGroups(), o.writeG);
    WriteString(s, FileGroups(), o.fileG);
    WriteString(s, Archiver(), o.arc);
    WriteString(s, NewAreaTemplate(), o.newTemplate);
    WriteInt(s, TicMode(), o.TicMode);
    WriteString(s, NewTicTemplate(), o.newTic);
    WriteFlagList(*this, s, Flags(), o, kNodeFlags);
    WriteString(s, SessionPassword(), o.SessionPassword);
    WriteString(s, PacketPassword(), o.PacketPassword);
    WriteString(s, AreaFixPassword(), o.AreaFixPassword);
    WriteString(s, TicPassword(), o.TicPassword);
    WriteInt(s, CheckPassword(), o.CheckPassword);
    WriteInt(s, AltXmail(), o.AltXmail);
    WriteInt(s, XmailFlavor(), o.XmailFlavor);
    WriteInt(s, HoldSend(), o.HoldSend);
    WriteInt(s, AltPktType(), o.AltPktType);
    WriteInt(s, NoEmptyNetmail(), o.NoEmptyNetmail);
    WriteString(s, OutFiles(), o.OutFiles);
}

void TNodeProfile::GetData(TFixForwardOptions& o, const char* tag) {
    TLockProfile lock(*this);
    memset(&o, 0, sizeof o);
    // The index holds the uplink's address, not a name: only the tag is taken.
    FixForwardTag.Set(FixForward(), tag);
    // The record gets at most 29 characters; FixForwardTag was set from the full tag, which lets a
    // later write notice the cut.
    szcopy(o.tag, tag, sizeof o.tag);
    const char* s = FixForwardTag.Section;
    o.Unconditional = GetInt16(*this, s, Unconditional());
    GetText(*this, s, FixAddress(), o.FixAddress);
    GetText(*this, s, ProgramName(), o.ProgramName);
    o.ProgramPlus = GetInt16(*this, s, ProgramPlus());
    o.ProgramTear = GetInt16(*this, s, ProgramTear());
    GetPathText(*this, s, ListFile(), o.ListFile);
    o.ListType = GetInt16(*this, s, ListType());
    o.ValidateListType();
    GetPathText(*this, s, DenyList(), o.DenyList);
    GetText(*this, s, TemplateArea(), o.TemplateArea);
    // Runs after ProgramName is read, so an empty or blank name reaches the caller as "AreaFix".
    o.Validate();
}

void TNodeProfile::WriteData(TFixForwardOptions& o) {
    TLockProfile lock(*this);
    // Passes the address where nodes pass a name, so it is stored twice: in the index entry and
    // under its own key, from which GetData reads it.
    if (!WriteTagName(*this, FixForward(), FixForwardTag, o.tag, sizeof o.tag, o.FixAddress, GetProfileLog()))
        return;
    const char* s = FixForwardTag.Section;
    WriteInt(s, Unconditional(), o.Unconditional);
    WriteString(s, FixAddress(), o.FixAddress);
    // Written without Validate, so an emptied name goes out empty and turns into "AreaFix" on the
    // next read.
    WriteString(s, ProgramName(), o.ProgramName);
    WriteInt(s, ProgramPlus(), o.ProgramPlus);
    WriteInt(s, ProgramTear(), o.ProgramTear);
    WriteString(s, ListFile(), o.ListFile);
    WriteInt(s, ListType(), o.ListType);
    WriteString(s, DenyList(), o.DenyList);
    WriteString(s, TemplateArea(), o.TemplateArea);
}
