// "msgarea.ini": area groups, message bases and message areas, each read and written under the
// profile lock.
#include "prof/msgarea.h"

#include "platform/msgbox.h"
#include "util/langtrans.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace {

using F = TMsgBaseOptions::TFormat;
// The stored numbers have gaps, so a row is found by searching and not by index: PCBoard145 is
// number 6 but sits at index 5. The order here is the order of the value table for the dialogs.
constexpr TMsgBaseOptions::TFormatRow kFormats[] = {
    {F::None, "", false, false},
    {F::PassThrough, "Pass-through", false, false},
    {F::Sdm, "SDM (Star Dot *.Msg)", true, true},
    {F::Jam, "JAM (mbp)", true, true},
    {F::Squish, "Squish (Maximus BBS)", true, true},
    {F::PCBoard145, "PCBoard 14.5", true, true},
    {F::PCBoard15, "PCBoard 15.x", true, true},
    {F::PowerBbs, "PowerBBS 5.0", true, true},
    {F::Bag, "*.BAG (import only)", true, false},
};

// The dialogs' value table, made from the rows.
const TIntString* FormatTable() {
    // Built on the first call and kept for the rest of the run, so callers may hold on to the
    // returned pointer.
    static const auto table = [] {
        std::array<TIntString, std::size(kFormats) + 1> t{};
        for (size_t i = 0; i < std::size(kFormats); ++i)
            t[i] = {int16_t(kFormats[i].format), kFormats[i].name};
        // The null name marks the end, not the zero, because TFormat::None is also 0 and stands
        // first. The array has one element more than kFormats to hold this entry.
        t[std::size(kFormats)] = {0, nullptr};
        return t;
    }();
    return table.data();
}

// Ends with a null name like the format table; the leading 0 is a real choice with a blank name.
const TIntString kType[] = {
    {0, ""}, {4, "Netmail areas"}, {2, "Echomail areas"}, {3, "Local areas"}, {0, nullptr}};

// Reading and writing the "seen" key share this list, so each word stays tied to the same member
// in both directions.
const TFlagWord<TMsgBaseOptions> kSeenWords[] = {
    {"check", &TMsgBaseOptions::check},
    {"import", &TMsgBaseOptions::import},
    {"hide", &TMsgBaseOptions::hide},
    {"tiny", &TMsgBaseOptions::tiny},
};

// Used by both sscanf and snprintf, so what is written can be read back; changing the wording
// makes older entries stop parsing at the changed word. Limits of 500, 10, 30 and 0 with purging
// on give "yes 1 max 500 keep 10 old 30 got 0".
const char kPurgeFormat[] = "yes %u max %d keep %d old %d got %d";

// Every character of the set is among the node's groups.
bool Allows(const TZazGroups& node, const char* set) {
    // An empty set is refused before Contains is asked, so an empty Group beside a filled
    // ReadGroup opens nothing by itself.
    return *set && node.Contains(TZazGroups(set));
}

} // namespace

// ---- records

const TIntString* TMsgBaseOptions::GetFormatTable() {
    return FormatTable();
}

// The row lies in the constant table, so the pointer stays valid and must not be freed.
const TMsgBaseOptions::TFormatRow* TMsgBaseOptions::FindFormat(int stored) {
    for (const TFormatRow& row : kFormats)
        if (int(row.format) == stored) return &row;
    return nullptr;
}

TMsgBaseOptions::TFormat TMsgBaseOptions::FormatOf(int stored) {
    const TFormatRow* row = FindFormat(stored);
    return row ? row->format : TFormat::None;
}

const TIntString* TMsgBaseOptions::GetTypeTable() {
    return kType;
}

// A number without a row, such as 5, becomes 0; a known one is left as it is.
void TMsgBaseOptions::ValidateFormat() {
    Format = int16_t(GetFormat());
}

void TMsgBaseOptions::ValidateType() {
    Type = ValidateValue(kType, Type);
}

// An unknown number counts as having no path, the same as None and PassThrough.
int TMsgBaseOptions::FormatHasPath() const {
    const TFormatRow* row = FindFormat(Format);
    return row && row->hasPath;
}

int TMsgAreaOptions::MatchGroup(const TZazGroups& groups) const {
    // An area with neither set is open to every node except one that has the group '!'. Once
    // either set is filled, '!' is no longer looked at here, and meeting one of the two sets is
    // enough: with Group "AB" and ReadGroup "C", a node with only C matches.
    if (!*Group && !*ReadGroup) return !groups.HasGroup('!');
    return Allows(groups, Group) || Allows(groups, ReadGroup);
}

// ---- TJamProfile

TJamProfile::TJamProfile(TLogWrite& log, TProfileFullPath& path, const char* name)
    : TSmartProfile(log, path, name ? name : DefaultProfileName()) {
    // Groups, bases and areas each keep their own current tag, so reading a base does not move the
    // current area.
    MsgAreaGroupTag.Set(MsgAreaGroup(), "@");
    MsgBaseTag.Set(MsgBase(), "@");
    MsgAreaTag.Set(MsgArea(), "@");
}

void TJamProfile::GetData(TMsgAreaGroupOptions& o, const char* tag) {
    TLockProfile lock(*this);
    GetTagName(*this, MsgAreaGroup(), MsgAreaGroupTag, tag, o.tag, sizeof o.tag, o.name, sizeof o.name);
    const char* s = MsgAreaGroupTag.Section;
    GetText(*this, s, VovirFlag(), o.VovirFlag);
    GetText(*this, s, VovirLowercase(), o.VovirLowercase);
}

void TJamProfile::WriteData(TMsgAreaGroupOptions& o) {
    TLockProfile lock(*this);
    if (!WriteTagName(*this, MsgAreaGroup(), MsgAreaGroupTag, o.tag, sizeof o.tag, o.name, GetLog())) return;
    const char* s = MsgAreaGroupTag.Section;
    WriteString(s, VovirFlag(), o.VovirFlag);
    WriteString(s, VovirLowercase(), o.VovirLowercase);
}

void TJamProfile::GetData(TMsgBaseOptions& o, const char* tag) {
    TLockProfile lock(*this);
    GetTagName(*this, MsgBase(), MsgBaseTag, tag, o.tag, sizeof o.tag, o.name, sizeof o.name);
    const char* s = MsgBaseTag.Section;
    o.Format = GetInt16(*this, s, Format());
    // Has to come before ValidateFormat, which overwrites an unknown number with 0 and would leave
    // nothing to report.
    if (!TMsgBaseOptions::FindFormat(o.Format))
        GetLog().Printf(*GetLog().errorLevel, "Message base %s: format %d is not known, none is used", o.tag,
                        int(o.Format));
    o.ValidateFormat();
    GetPathText(*this, s, BaseName(), o.BaseName);
    o.Type = GetInt16(*this, s, Type());
    o.ValidateType();
    GetText(*this, s, OriginLine(), o.OriginLine);
    GetText(*this, s, OriginAka(), o.OriginAka);

    char purge[100];
    GetString(s, PurgeInfo(), purge, sizeof purge);
    unsigned enabled = 0;
    // sscanf stops at the first mismatch and leaves the remaining values alone, so these zeros
    // stand for whatever the text lacks: "yes 1 max 500" reads as a maximum of 500 and 0 for the
    // other three.
    int values[4] = {0, 0, 0, 0};
    sscanf(purge, kPurgeFormat, &enabled, &values[0], &values[1], &values[2], &values[3]);
    // Any nonzero number is brought down to 1.
    o.PurgeEnabled = enabled ? 1 : 0;
    o.PurgeMaxMessages = int16_t(values[0]);
    o.PurgeKeepFirst = int16_t(values[1]);
    o.PurgeSentDays = int16_t(values[2]);
    o.PurgeReceivedDays = int16_t(values[3]);

    GetFlagList(*this, s, SeenInfo(), o, kSeenWords);
}

void TJamProfile::WriteData(TMsgBaseOptions& o) {
    TLockProfile lock(*this);
    if (!WriteTagName(*this, MsgBase(), MsgBaseTag, o.tag, sizeof o.tag, o.name, GetLog())) return;
    const char* s = MsgBaseTag.Section;
    WriteInt(s, Format(), o.Format);
    WriteString(s, BaseName(), o.BaseName);
    WriteInt(s, Type(), o.Type);
    WriteString(s, OriginLine(), o.OriginLine);
    WriteString(s, OriginAka(), o.OriginAka);
    char purge[100];
    // Going through uint16_t keeps a negative flag from being widened to a ten-digit number: -1
    // prints as 65535. With every field at its longest the text is 54 characters, well within the
    // buffer.
    snprintf(purge, sizeof purge, kPurgeFormat, unsigned(uint16_t(o.PurgeEnabled)), o.PurgeMaxMessages,
             o.PurgeKeepFirst, o.PurgeSentDays, o.PurgeReceivedDays);
    WriteString(s, PurgeInfo(), purge);
    WriteFlagList(*this, s, SeenInfo(), o, kSeenWords);
}

void TJamProfile::GetData(TMsgAreaOptions& o, const char* tag) {
    TLockProfile lock(*this);
    // Clears the whole record first, so tag must not point into o, or it would be wiped before
    // GetTagName reads it. The record has to stay plain data for this to be allowed.
    memset(&o, 0, sizeof o);
    GetTagName(*this, MsgArea(), MsgAreaTag, tag, o.tag, sizeof o.tag, o.name, sizeof o.name);
    const char* s = MsgAreaTag.Section;
    o.IsAreaTemplate = GetInt16(*this, s, IsAreaTemplate());
    GetText(*this, s, BaseTag(), o.BaseTag);
    GetText(*this, s, FileName(), o.FileName);
    GetText(*this, s, Base2(), o.Base2);
    GetText(*this, s, FileName2(), o.FileName2);
    GetText(*this, s, Group(), o.Group);
    // Works on the record's own buffer, so MatchGroup later sees the set as this call leaves it.
    ValidateGroups(o.Group);
    GetText(*this, s, ReadGroup(), o.ReadGroup);
    ValidateGroups(o.ReadGroup);
    GetText(*this, s, ImpExp(), o.ImpExp);
}

void TJamProfile::WriteData(TMsgAreaOptions& o) {
    TLockProfile lock(*this);
    // Only a notice: there is no return here, and the write goes on with the empty tag.
    if (!o.tag[0]) {
        // Through the message-box layer: an unattended tosser gets a log line, not a wait.
        TLangTrans text("Tag=NULL");
        MessageBox(nullptr, text, "WriteData(MsgArea)", MB_OK | MB_TASKMODAL);
    }
    if (!WriteTagName(*this, MsgArea(), MsgAreaTag, o.tag, sizeof o.tag, o.name, GetLog())) return;
    const char* s = MsgAreaTag.Section;
    WriteInt(s, IsAreaTemplate(), o.IsAreaTemplate);
    WriteString(s, BaseTag(), o.BaseTag);
    WriteString(s, FileName(), o.FileName);
    // An empty second base or file name is passed as null, while the first pair is written even
    // when empty.
    WriteString(s, Base2(), o.Base2[0] ? o.Base2 : nullptr);
    WriteString(s, FileName2(), o.FileName2[0] ? o.FileName2 : nullptr);
    WriteString(s, Group(), o.Group);
    WriteString(s, ReadGroup(), o.ReadGroup);
    WriteString(s, ImpExp(), o.ImpExp);
}
