// The archiver profile.
#include "prof/compress.h"

TCompressProfile::TCompressProfile(TProfileFullPath& path, const char* name)
    : TProfile(path, name ? name : DefaultProfileName()) {
    CurrentArchiver.Set(Archiver(), "@");
}

void TCompressProfile::GetData(TArchiverOptions& o, const char* tag) {
    TLockProfile lock(*this);
    GetTagName(*this, Archiver(), CurrentArchiver, tag, o.Tag, sizeof o.Tag, o.Name, sizeof o.Name);
    const char* s = CurrentArchiver.Section;
    o.Enabled = GetInt16(*this, s, Enabled());
    o.CheckInbound = GetInt16(*this, s, CheckInbound());
    o.Allowed = GetInt16(*this, s, Allowed());
    GetPathText(*this, s, Move(), o.Move);
    GetPathText(*this, s, Extract(), o.Extract);
    GetText(*this, s, Extension(), o.Extension);
    GetText(*this, s, Ident(), o.Ident);
    o.Position = GetInt16(*this, s, Position());
    o.AtEnd = GetInt16(*this, s, AtEnd());
}

void TCompressProfile::WriteData(TArchiverOptions& o) {
    TLockProfile lock(*this);
    if (!WriteTagName(*this, Archiver(), CurrentArchiver, o.Tag, sizeof o.Tag, o.Name, GetProfileLog()))
        return;
    const char* s = CurrentArchiver.Section;
    WriteInt(s, Enabled(), o.Enabled);
    WriteInt(s, CheckInbound(), o.CheckInbound);
    WriteInt(s, Allowed(), o.Allowed);
    WriteString(s, Move(), o.Move);
    WriteString(s, Extract(), o.Extract);
    WriteString(s, Extension(), o.Extension);
    WriteString(s, Ident(), o.Ident);
    WriteInt(s, Position(), o.Position);
    WriteInt(s, AtEnd(), o.AtEnd);
}
