// The external event profile "extevent.ini": programs the server starts at scheduled times, with the
// line they close and reopen and their button on the extra tool bar.
#pragma once
#include "prof/profile.h"

#include <cstddef>

struct TExternalEventOptions {
    char Tag[20];
    char Name[80];
    int16_t Enabled;
    char Time[600];
    char Program[kCommandFieldSize];
    int16_t RunMinimized;
    int16_t ShutdownOnTimeout;
    int16_t AddButton;
    char DibFile[kPathFieldSize];
    char Line[2];
    // Two radio groups: how the line is closed before and reopened after the event.
    int16_t Close1;
    int16_t Close2;
    int16_t Close3;
    int16_t Reopen1;
    int16_t Reopen2;
    int16_t Reopen3;
    int16_t ReopenPause;

    // A comment is never empty, and exactly one close and one reopen choice is set.
    void ValidateOptions();
};
static_assert(
    FieldsInOrder({offsetof(TExternalEventOptions, Tag), offsetof(TExternalEventOptions, Name),
                   offsetof(TExternalEventOptions, Enabled), offsetof(TExternalEventOptions, Time),
                   offsetof(TExternalEventOptions, Program), offsetof(TExternalEventOptions, RunMinimized),
                   offsetof(TExternalEventOptions, ShutdownOnTimeout),
                   offsetof(TExternalEventOptions, AddButton), offsetof(TExternalEventOptions, DibFile),
                   offsetof(TExternalEventOptions, Line), offsetof(TExternalEventOptions, Close1),
                   offsetof(TExternalEventOptions, Close2), offsetof(TExternalEventOptions, Close3),
                   offsetof(TExternalEventOptions, Reopen1), offsetof(TExternalEventOptions, Reopen2),
                   offsetof(TExternalEventOptions, Reopen3), offsetof(TExternalEventOptions, ReopenPause)}));
// KeepOneFlag walks each group as consecutive 16-bit flags.
static_assert(offsetof(TExternalEventOptions, Close3) - offsetof(TExternalEventOptions, Close1) == 4);
static_assert(offsetof(TExternalEventOptions, Reopen3) - offsetof(TExternalEventOptions, Reopen1) == 4);

class TExternalEventProfile : public TProfile {
public:
    explicit TExternalEventProfile(TProfileFullPath& path, const char* name = nullptr);

    static const char* DefaultProfileName() { return "extevent.ini"; }
    static const char* ExternalEvent() { return "ExternalEvent"; }
    static const char* Enabled() { return "Enabled"; }
    static const char* Time() { return "Time"; }
    static const char* Program() { return "Program"; }
    static const char* RunMinimized() { return "RunMinimized"; }
    static const char* ShutdownOnTimeout() { return "shutdown"; }
    static const char* AddButton() { return "AddButton"; }
    static const char* DibFile() { return "DibFile"; }
    static const char* Line() { return "Line"; }
    static const char* LineFlags() { return "LineFlags"; }
    static const char* ReopenPause() { return "ReopenPause"; }

    void GetData(TExternalEventOptions& options, const char* tag);
    void WriteData(TExternalEventOptions& options);

    TProfileTag CurrentEvent;
};
