// The nodelist profile "nodelist.ini": the folder of the nodelists and of their index, the
// nodelists to compile, and the phone-number translations.
#pragma once
#include "prof/profile.h"

#include <cstddef>

// Defines the records that hold nodelist settings in memory and the profile class that reads and
// writes them. The class pairs a GetData with a WriteData for each record type, and its static
// functions supply the section and key names both directions share. Nodelists and translations are
// picked by tag; the path settings have one fixed section.
struct TNodelistPathOptions {
    char Files[kPathFieldSize];
    char IndexName[30]; // empty reads as "nodelist.idx"
};
// Offsets are listed in the intended order, so moving a field without its list stops the build.
static_assert(FieldsInOrder({offsetof(TNodelistPathOptions, Files),
                             offsetof(TNodelistPathOptions, IndexName)}));

struct TNodelistOptions {
    // Holds 29 characters and the terminator; a tag filling all 29 is checked on writing, as it
    // may be a longer one cut short.
    char Tag[30];
    char Name[80];
    int16_t Enabled;
    char MainFile[kPathFieldSize];
    char DiffFile[kPathFieldSize];
    char ArcFile[kPathFieldSize];
    int16_t Type;
    char Zones[30];

    // GetData calls this right after reading Type; WriteData stores Type as it stands.
    void ValidateType();
    // Nothing to check beyond the type.
    void ValidateOptions() {}
    static const TIntString* GetTypeTable();
};
static_assert(FieldsInOrder({offsetof(TNodelistOptions, Tag), offsetof(TNodelistOptions, Name),
                             offsetof(TNodelistOptions, Enabled), offsetof(TNodelistOptions, MainFile),
                             offsetof(TNodelistOptions, DiffFile), offsetof(TNodelistOptions, ArcFile),
                             offsetof(TNodelistOptions, Type), offsetof(TNodelistOptions, Zones)}));

// One entry of [PhoneTranslation]: a phone prefix and the text that replaces it.
struct TPhoneTranslationOptions {
    char Tag[30];
    char Value[30];
};
static_assert(FieldsInOrder({offsetof(TPhoneTranslationOptions, Tag),
                             offsetof(TPhoneTranslationOptions, Value)}));

class TNodelistProfile : public TProfile {
public:
    explicit TNodelistProfile(TProfileFullPath& path, const char* name = nullptr);

    static const char* DefaultProfileName() { return "nodelist.ini"; }
    static const char* NodelistPath() { return "NodelistPath"; }
    static const char* Files() { return "Files"; }
    static const char* IndexName() { return "IndexName"; }
    static const char* Nodelist() { return "Nodelist"; }
    static const char* Enabled() { return "Enabled"; }
    static const char* MainFile() { return "MainFile"; }
    static const char* DiffFile() { return "DiffFile"; }
    static const char* ArcFile() { return "ArcFile"; }
    static const char* Type() { return "Type"; }
    static const char* Zones() { return "Zones"; }
    static const char* PhoneTranslation() { return "PhoneTranslation"; }

    void GetData(TNodelistPathOptions& options);
    void WriteData(TNodelistPathOptions& options);
    void GetData(TNodelistOptions& options, const char* tag);
    void WriteData(TNodelistOptions& options);
    void GetData(TPhoneTranslationOptions& options, const char* tag);
    void WriteData(TPhoneTranslationOptions& options);

    // Tag and section of the nodelist last read or written; WriteData compares a full-width tag
    // with it to spot a cut.
    TProfileTag CurrentNodelist;
};
