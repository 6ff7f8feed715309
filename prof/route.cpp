// The netmail route and Vovir gateway profiles.
#include "prof/route.h"

#include <cstdio>
#include <cstdlib>

// Moves netmail routes and Vovir gateway settings between fixed-size records and their INI files,
// holding the profile's lock for the whole record. A route's head goes first, because GetTagName
// and WriteTagName set the CurrentRoute section that its other fields use. Gateway settings share
// one fixed section, while conferences are single keys in another.
TRouteProfile::TRouteProfile(TProfileFullPath& path, const char* name)
    : TProfile(path, name ? name : DefaultProfileName()) {
    // Until a route is read or written, CurrentRoute names the "@" record instead of holding unset
    // buffers.
    CurrentRoute.Set(Route(), "@");
}

void TRouteProfile::GetData(TRouteOptions& o, const char* tag) {
    TLockProfile lock(*this);
    GetTagName(*this, Route(), CurrentRoute, tag, o.Tag, sizeof o.Tag, o.Name, sizeof o.Name);
    o.Enabled = GetInt16(*this, CurrentRoute.Section, Enabled());
    GetText(*this, CurrentRoute.Section, To(), o.To);
    GetText(*this, CurrentRoute.Section, Filter(), o.Filter);
}

void TRouteProfile::WriteData(TRouteOptions& o) {
    TLockProfile lock(*this);
    // A refused tag must end the write here, or the fields below would land in the cut tag's
    // section, perhaps another route's.
    if (!WriteTagName(*this, Route(), CurrentRoute, o.Tag, sizeof o.Tag, o.Name, GetProfileLog())) return;
    WriteInt(CurrentRoute.Section, Enabled(), o.Enabled);
    WriteString(CurrentRoute.Section, To(), o.To);
    WriteString(CurrentRoute.Section, Filter(), o.Filter);
}

TVovirProfile::TVovirProfile(TProfileFullPath& path, const char* name)
    : TProfile(path, name ? name : DefaultProfileName()) {}

void TVovirProfile::GetData(TVovirOptions& o) {
    TLockProfile lock(*this);
    o.Enabled = GetInt16(*this, Vovir(), Enabled());
    GetText(*this, Vovir(), Address(), o.Address);
    o.NewAreas = GetInt16(*this, Vovir(), NewAreas());
    o.RealNames = GetInt16(*this, Vovir(), RealNames());
    o.Pause = GetInt16(*this, Vovir(), Pause());
}

void TVovirProfile::WriteData(TVovirOptions& o) {
    TLockProfile lock(*this);
    WriteInt(Vovir(), Enabled(), o.Enabled);
    WriteString(Vovir(), Address(), o.Address);
    WriteInt(Vovir(), NewAreas(), o.NewAreas);
    WriteInt(Vovir(), RealNames(), o.RealNames);
    WriteInt(Vovir(), Pause(), o.Pause);
}

void TVovirProfile::GetData(TVovirConferenceOptions& o, const char* key) {
    TLockProfile lock(*this);
    // Key "007" gives ID 7 but is looked up as "007"; WriteData would store it under "7".
    o.ID = key ? int32_t(strtol(key, nullptr, 10)) : 0;
    // A null key would read the list of keys.
    if (key && *key)
        GetText(*this, VovirConference(), key, o.AreaTag);
    else
        *o.AreaTag = 0;
}

void TVovirProfile::WriteData(TVovirConferenceOptions& o) {
    TLockProfile lock(*this);
    // The longest 32-bit value, -2147483648, takes 11 characters and the terminator.
    char key[16];
    snprintf(key, sizeof key, "%ld", long(o.ID));
    WriteString(VovirConference(), key, o.AreaTag);
}
