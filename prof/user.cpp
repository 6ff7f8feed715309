// The user and door profiles.
#include "prof/user.h"

TUserProfile::TUserProfile(TProfileFullPath& path, const char* name)
    : TSecretProfile(path, name ? name : DefaultProfileName()) {
    CurrentUser.Set(User(), "@");
}

void TUserProfile::GetData(TUserOptions& o, const char* tag) {
    TLockProfile lock(*this);
    GetTagName(*this, User(), CurrentUser, tag, o.Tag, sizeof o.Tag, o.Name, sizeof o.Name);
    const char* s = CurrentUser.Section;
    o.Disabled = GetInt16(*this, s, Disabled());
    GetText(*this, s, DoorGroup(), o.DoorGroup);
    GetText(*this, s, Password(), o.Password);
}

void TUserProfile::WriteData(TUserOptions& o) {
    TLockProfile lock(*this);
    if (!WriteTagName(*this, User(), CurrentUser, o.Tag, sizeof o.Tag, o.Name, GetProfileLog())) return;
    const char* s = CurrentUser.Section;
    WriteInt(s, Disabled(), o.Disabled);
    WriteString(s, DoorGroup(), o.DoorGroup);
    WriteString(s, Password(), o.Password);
}

TDoorProfile::TDoorProfile(TProfileFullPath& path, const char* name)
    : TProfile(path, name ? name : DefaultProfileName()) {
    CurrentDoor.Set(Door(), "@");
}

void TDoorProfile::GetData(TDoorOptions& o, const char* tag) {
    TLockProfile lock(*this);
    GetTagName(*this, Door(), CurrentDoor, tag, o.Tag, sizeof o.Tag, o.Name, sizeof o.Name);
    const char* s = CurrentDoor.Section;
    o.Enabled = GetInt16(*this, s, Enabled());
    GetText(*this, s, DoorGroup(), o.DoorGroup);
    GetText(*this, s, HotKey(), o.HotKey);
    GetData(o.ExtProgram);
}

void TDoorProfile::WriteData(TDoorOptions& o) {
    TLockProfile lock(*this);
    if (!WriteTagName(*this, Door(), CurrentDoor, o.Tag, sizeof o.Tag, o.Name, GetProfileLog())) return;
    const char* s = CurrentDoor.Section;
    WriteInt(s, Enabled(), o.Enabled);
    WriteString(s, DoorGroup(), o.DoorGroup);
    WriteString(s, HotKey(), o.HotKey);
    WriteData(o.ExtProgram);
}

void TDoorProfile::GetData(TExtProgramOptions& o) {
    TLockProfile lock(*this);
    GetExtProgram(*this, CurrentDoor.Section, {Program(), ShowState(), PortType()}, o);
}

void TDoorProfile::WriteData(TExtProgramOptions& o) {
    TLockProfile lock(*this);
    WriteExtProgram(*this, CurrentDoor.Section, {Program(), ShowState(), PortType()}, o);
}
