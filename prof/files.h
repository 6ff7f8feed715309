// The file request profile "files.ini" (common request settings, requestable file areas, magic
// names and service requests) and the file echo profile "tic.ini".
#pragma once
#include "prof/profile.h"

#include <cstddef>

struct TCommonRequestOptions {
    int16_t FullPathEnabled;
    char FullPathPassword[30];
    char FullPathGroup[40];
};
static_assert(FieldsInOrder({offsetof(TCommonRequestOptions, FullPathEnabled),
                             offsetof(TCommonRequestOptions, FullPathPassword),
                             offsetof(TCommonRequestOptions, FullPathGroup)}));

struct TFileAreaOptions {
    char Tag[30];
    char Name[80];
    int16_t IsAreaTemplate;
    char AreaPath[kPathFieldSize];
    char AreaPassword[30];
    int16_t AreaEnabled;
    char AreaGroup[40];
    char TicIn[300];
    char TicOut[300];
    char TicInOut[300];
};
static_assert(FieldsInOrder({offsetof(TFileAreaOptions, Tag), offsetof(TFileAreaOptions, Name),
                             offsetof(TFileAreaOptions, IsAreaTemplate), offsetof(TFileAreaOptions, AreaPath),
                             offsetof(TFileAreaOptions, AreaPassword),
                             offsetof(TFileAreaOptions, AreaEnabled), offsetof(TFileAreaOptions, AreaGroup),
                             offsetof(TFileAreaOptions, TicIn), offsetof(TFileAreaOptions, TicOut),
                             offsetof(TFileAreaOptions, TicInOut)}));

struct TMagicRequestOptions {
    char Tag[30];
    char Name[80];
    char MagicFiles[300];
    char MagicPassword[30];
    int16_t MagicEnabled;
    char MagicGroup[40];
};
static_assert(FieldsInOrder({offsetof(TMagicRequestOptions, Tag), offsetof(TMagicRequestOptions, Name),
                             offsetof(TMagicRequestOptions, MagicFiles),
                             offsetof(TMagicRequestOptions, MagicPassword),
                             offsetof(TMagicRequestOptions, MagicEnabled),
                             offsetof(TMagicRequestOptions, MagicGroup)}));

struct TServiceRequestOptions {
    char Tag[30];
    char Name[80];
    char ServiceProgram[kPathFieldSize];
    int16_t ServiceEnabled;
    char ServiceGroup[40];
    int16_t ServiceWait;
};
static_assert(FieldsInOrder({offsetof(TServiceRequestOptions, Tag), offsetof(TServiceRequestOptions, Name),
                             offsetof(TServiceRequestOptions, ServiceProgram),
                             offsetof(TServiceRequestOptions, ServiceEnabled),
                             offsetof(TServiceRequestOptions, ServiceGroup),
                             offsetof(TServiceRequestOptions, ServiceWait)}));

struct TFileEchoOptions {
    char Tag[30];
    char Name[70];
    char InboundFile[kPathFieldSize];
    char HoldPath[kPathFieldSize];
};
static_assert(FieldsInOrder({offsetof(TFileEchoOptions, Tag), offsetof(TFileEchoOptions, Name),
                             offsetof(TFileEchoOptions, InboundFile), offsetof(TFileEchoOptions, HoldPath)}));

// Holds request passwords: its file is created readable by its owner only.
class TFilesProfile : public TSecretProfile {
public:
    explicit TFilesProfile(TProfileFullPath& path, const char* name = nullptr);

    static const char* DefaultProfileName() { return "files.ini"; }
    static const char* CommonRequest() { return "CommonRequest"; }
    static const char* FullPathEnabled() { return "FullPathEnabled"; }
    static const char* FullPathPassword() { return "FullPathPassword"; }
    static const char* FullPathGroup() { return "FullPathGroup"; }
    static const char* FileArea() { return "a"; }
    static const char* IsAreaTemplate() { return "t"; }
    static const char* AreaPath() { return "aF"; }
    static const char* AreaPassword() { return "aP"; }
    static const char* AreaEnabled() { return "aE"; }
    static const char* AreaGroup() { return "g"; }
    static const char* TicIn() { return "in"; }
    static const char* TicOut() { return "out"; }
    static const char* TicInOut() { return "io"; }
    static const char* MagicRequest() { return "m"; }
    static const char* MagicFiles() { return "mF"; }
    static const char* MagicPassword() { return "mP"; }
    static const char* MagicEnabled() { return "mE"; }
    static const char* MagicGroup() { return "g"; }
    static const char* ServiceRequest() { return "s"; }
    static const char* ServiceProgram() { return "sP"; }
    static const char* ServiceEnabled() { return "sE"; }
    static const char* ServiceGroup() { return "g"; }
    static const char* ServiceWait() { return "sW"; }

    void GetData(TCommonRequestOptions& options);
    void WriteData(TCommonRequestOptions& options);
    void GetData(TFileAreaOptions& options, const char* tag);
    void WriteData(TFileAreaOptions& options);
    void GetData(TMagicRequestOptions& options, const char* tag);
    void WriteData(TMagicRequestOptions& options);
    void GetData(TServiceRequestOptions& options, const char* tag);
    void WriteData(TServiceRequestOptions& options);

    TProfileTag CurrentFileArea;
    TProfileTag CurrentMagicRequest;
    TProfileTag CurrentServiceRequest;
};

// Every key it reads or writes is a locked access of its own; its current tag is not preset.
class TFileEchoProfile : public TSmartProfile {
public:
    TFileEchoProfile(TLogWrite& log, TProfileFullPath& path, const char* name = nullptr);

    static const char* DefaultProfileName() { return "tic.ini"; }
    static const char* FileEcho() { return "FileEcho"; }
    static const char* InboundFile() { return "infile"; }
    static const char* HoldPath() { return "hold"; }

    void GetData(TFileEchoOptions& options, const char* tag);
    void WriteData(TFileEchoOptions& options);

    TProfileTag CurrentFileEcho{};
};
