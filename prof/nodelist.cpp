// The nodelist profile: folder and index name, nodelists, phone translations.
#include "prof/nodelist.h"

namespace {
// Moves nodelist settings between fixed-size records and sections of the profile. A nodelist read
// or write first sets CurrentNodelist through its tag helper, then uses that section for the
// remaining keys. The path and nodelist methods hold the profile lock from first key to last.
const TIntString kTypes[] = {{0, ""},          {1, "St.Louis"},           {2, "Region list"},
                             {3, "Boss list"}, {4, "'German' pointlist"}, {0, nullptr}};
}

const TIntString* TNodelistOptions::GetTypeTable() {
    return kTypes;
}

void TNodelistOptions::ValidateType() {
    // Goes from number to table text and back, so 3 finds "Boss list" and comes back as 3.
    Type = ValidateValue(kTypes, Type);
}

TNodelistProfile::TNodelistProfile(TProfileFullPath& path, const char* name)
    : TProfile(path, name ? name : DefaultProfileName()) {
    CurrentNodelist.Set(Nodelist(), "@");
}

void TNodelistProfile::GetData(TNodelistPathOptions& o) {
    TLockProfile lock(*this);
    GetPathText(*this, NodelistPath(), Files(), o.Files);
    GetText(*this, NodelistPath(), IndexName(), o.IndexName);
    // Has to follow the read, since the default goes in only when IndexName came back empty.
    szcopynew(o.IndexName, "nodelist.idx", sizeof o.IndexName);
}

void TNodelistProfile::WriteData(TNodelistPathOptions& o) {
    TLockProfile lock(*this);
    // A null key drops the whole section, as in the Windows profile calls, so it must precede the
    // two writes.
    WriteString(NodelistPath(), nullptr, nullptr);
    WriteString(NodelistPath(), Files(), o.Files);
    WriteString(NodelistPath(), IndexName(), o.IndexName);
}

void TNodelistProfile::GetData(TNodelistOptions& o, const char* tag) {
    TLockProfile lock(*this);
    GetTagName(*this, Nodelist(), CurrentNodelist, tag, o.Tag, sizeof o.Tag, o.Name, sizeof o.Name);
    const char* s = CurrentNodelist.Section;
    o.Enabled = GetInt16(*this, s, Enabled());
    GetPathText(*this, s, MainFile(), o.MainFile);
    GetPathText(*this, s, DiffFile(), o.DiffFile);
    GetPathText(*this, s, ArcFile(), o.ArcFile);
    o.Type = GetInt16(*this, s, Type());
    o.ValidateType();
    GetText(*this, s, Zones(), o.Zones);
}

void TNodelistProfile::WriteData(TNodelistOptions& o) {
    TLockProfile lock(*this);
    // False means a full-width tag was taken for a cut one; no field is then written.
    if (!WriteTagName(*this, Nodelist(), CurrentNodelist, o.Tag, sizeof o.Tag, o.Name, GetProfileLog()))
        return;
    const char* s = CurrentNodelist.Section;
    WriteInt(s, Enabled(), o.Enabled);
    WriteString(s, MainFile(), o.MainFile);
    WriteString(s, DiffFile(), o.DiffFile);
    WriteString(s, ArcFile(), o.ArcFile);
    WriteInt(s, Type(), o.Type);
    WriteString(s, Zones(), o.Zones);
}

void TNodelistProfile::GetData(TPhoneTranslationOptions& o, const char* tag) {
    GetEntry(*this, PhoneTranslation(), o, tag);
}

void TNodelistProfile::WriteData(TPhoneTranslationOptions& o) {
    WriteEntry(*this, PhoneTranslation(), o, GetProfileLog());
}
