// The archiver profile "compress.ini": the programs that pack and unpack mail archives and the
// identification bytes by which a received archive's type is recognised.
#pragma once
#include "prof/profile.h"

#include <cstddef>

struct TArchiverOptions {
    char Tag[10];
    char Name[80];
    int16_t Enabled;
    int16_t CheckInbound;
    int16_t Allowed;
    char Move[kCommandFieldSize]; // command lines that name programs and files
    char Extract[kCommandFieldSize];
    char Extension[4];
    char Ident[40]; // "\xx" stands for the byte of hexadecimal value xx
    int16_t Position;
    int16_t AtEnd;
};
static_assert(FieldsInOrder({offsetof(TArchiverOptions, Tag), offsetof(TArchiverOptions, Name),
                             offsetof(TArchiverOptions, Enabled), offsetof(TArchiverOptions, CheckInbound),
                             offsetof(TArchiverOptions, Allowed), offsetof(TArchiverOptions, Move),
                             offsetof(TArchiverOptions, Extract), offsetof(TArchiverOptions, Extension),
                             offsetof(TArchiverOptions, Ident), offsetof(TArchiverOptions, Position),
                             offsetof(TArchiverOptions, AtEnd)}));

class TCompressProfile : public TProfile {
public:
    explicit TCompressProfile(TProfileFullPath& path, const char* name = nullptr);

    static const char* DefaultProfileName() { return "compress.ini"; }
    static const char* Archiver() { return "a"; }
    static const char* Enabled() { return "e"; }
    static const char* CheckInbound() { return "check"; }
    static const char* Allowed() { return "allow"; }
    static const char* Move() { return "m"; }
    static const char* Extract() { return "x"; }
    static const char* Extension() { return "ext"; }
    static const char* Ident() { return "id"; }
    static const char* Position() { return "pos"; }
    static const char* AtEnd() { return "eof"; }

    void GetData(TArchiverOptions& options, const char* tag);
    void WriteData(TArchiverOptions& options);

    TProfileTag CurrentArchiver;
};
