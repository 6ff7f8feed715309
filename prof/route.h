// The netmail route profile "route.ini" (targets and the addresses routed through them) and the
// Vovir gateway profile "vovir.ini" (gateway settings and the conference to area pairs).
#pragma once
#include "prof/profile.h"

#include <cstddef>

struct TRouteOptions {
    char Tag[30];
    char Name[80];
    int16_t Enabled;
    char To[30];      // an address or "Direct", "Boss", "Host"
    char Filter[300]; // address patterns, a part may be "All"
};
static_assert(FieldsInOrder({offsetof(TRouteOptions, Tag), offsetof(TRouteOptions, Name),
                             offsetof(TRouteOptions, Enabled), offsetof(TRouteOptions, To),
                             offsetof(TRouteOptions, Filter)}));

struct TVovirOptions {
    int16_t Enabled;
    char Address[30];
    int16_t NewAreas;
    int16_t RealNames;
    int16_t Pause; // milliseconds between two messages
};
static_assert(FieldsInOrder({offsetof(TVovirOptions, Enabled), offsetof(TVovirOptions, Address),
                             offsetof(TVovirOptions, NewAreas), offsetof(TVovirOptions, RealNames),
                             offsetof(TVovirOptions, Pause)}));

struct TVovirConferenceOptions {
    int32_t ID;
    char AreaTag[40];
};
static_assert(FieldsInOrder({offsetof(TVovirConferenceOptions, ID),
                             offsetof(TVovirConferenceOptions, AreaTag)}));

class TRouteProfile : public TProfile {
public:
    explicit TRouteProfile(TProfileFullPath& path, const char* name = nullptr);

    static const char* DefaultProfileName() { return "route.ini"; }
    static const char* Route() { return "Route"; }
    static const char* Enabled() { return "Enabled"; }
    static const char* To() { return "To"; }
    static const char* Filter() { return "Filter"; }

    void GetData(TRouteOptions& options, const char* tag);
    void WriteData(TRouteOptions& options);

    TProfileTag CurrentRoute;
};

class TVovirProfile : public TProfile {
public:
    explicit TVovirProfile(TProfileFullPath& path, const char* name = nullptr);

    static const char* DefaultProfileName() { return "vovir.ini"; }
    static const char* Vovir() { return "Vovir"; }
    static const char* Enabled() { return "Enabled"; }
    static const char* Address() { return "Address"; }
    static const char* NewAreas() { return "NewAreas"; }
    static const char* RealNames() { return "RealNames"; }
    static const char* Pause() { return "Pause"; }
    static const char* VovirConference() { return "VovirConference"; }

    void GetData(TVovirOptions& options);
    void WriteData(TVovirOptions& options);
    // The key is the conference's number in decimal.
    void GetData(TVovirConferenceOptions& options, const char* key);
    void WriteData(TVovirConferenceOptions& options);
};
