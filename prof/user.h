// The user profile "user.ini" (terminal callers with their door groups and passwords) and the door
// profile "door.ini" (the door programs offered to them).
#pragma once
#include "prof/line.h"

#include <cstddef>

struct TUserOptions {
    char Tag[40];  // the user's name
    char Name[20]; // the user's handle
    int16_t Disabled;
    char DoorGroup[30];
    char Password[30];
};
static_assert(FieldsInOrder({offsetof(TUserOptions, Tag), offsetof(TUserOptions, Name),
                             offsetof(TUserOptions, Disabled), offsetof(TUserOptions, DoorGroup),
                             offsetof(TUserOptions, Password)}));

struct TDoorOptions {
    char Tag[20];
    char Name[80];
    int16_t Enabled;
    char DoorGroup[30];
    char HotKey[4];
    TExtProgramOptions ExtProgram;
};
static_assert(FieldsInOrder({offsetof(TDoorOptions, Tag), offsetof(TDoorOptions, Name),
                             offsetof(TDoorOptions, Enabled), offsetof(TDoorOptions, DoorGroup),
                             offsetof(TDoorOptions, HotKey), offsetof(TDoorOptions, ExtProgram)}));

// Holds passwords: its file is created readable by its owner only.
class TUserProfile : public TSecretProfile {
public:
    explicit TUserProfile(TProfileFullPath& path, const char* name = nullptr);

    static const char* DefaultProfileName() { return "user.ini"; }
    static const char* User() { return "User"; }
    static const char* Disabled() { return "e"; }
    static const char* DoorGroup() { return "g"; }
    static const char* Password() { return "p"; }

    void GetData(TUserOptions& options, const char* tag);
    void WriteData(TUserOptions& options);

    TProfileTag CurrentUser;
};

class TDoorProfile : public TProfile {
public:
    explicit TDoorProfile(TProfileFullPath& path, const char* name = nullptr);

    static const char* DefaultProfileName() { return "door.ini"; }
    static const char* Door() { return "Door"; }
    static const char* Enabled() { return "e"; }
    static const char* DoorGroup() { return "g"; }
    static const char* HotKey() { return "k"; }
    static const char* Program() { return "p"; }
    static const char* ShowState() { return "sw"; }
    static const char* PortType() { return "pt"; }

    void GetData(TDoorOptions& options, const char* tag);
    void WriteData(TDoorOptions& options);
    // In the current door section.
    void GetData(TExtProgramOptions& options);
    void WriteData(TExtProgramOptions& options);

    TProfileTag CurrentDoor;
};
