// The line profile "line.ini": lines, behaviours with their mail types and dial options, mail
// events, handshakes with the programs they start, the common handshake settings and the EMSI
// system names.
#pragma once
#include "prof/profile.h"
#include "util/file.h"

#include <cstddef>

#define KAZ_OFF(T, f) offsetof(T, f)

// ---- lines

struct TAnswerOptions {
    int16_t AnswerRing;
    int16_t AnswerTimeout; // 0 reads as 60
    int16_t DialTimeout;   // 0 reads as 60
    int16_t DialRings;
    int16_t InitDelay;
};
static_assert(FieldsInOrder({KAZ_OFF(TAnswerOptions, AnswerRing), KAZ_OFF(TAnswerOptions, AnswerTimeout),
                             KAZ_OFF(TAnswerOptions, DialTimeout), KAZ_OFF(TAnswerOptions, DialRings),
                             KAZ_OFF(TAnswerOptions, InitDelay)}));

struct TLineOptions {
    char Tag[2];
    char Name[80];
    char ComPort[kPathFieldSize]; // a port name or a device path; a longer value is refused
    int32_t Speed;
    char NlFlags[80];
    char FlagPrefix2[80];
    int16_t UseFossil;
    int16_t FossilId;
    char LineModem[30];  // empty reads as the line's own tag
    char LineBehave[20]; // empty reads as the line's own tag
    char Phone[30];
    int32_t ModemSpeed;
    char Flags[60];
    TAnswerOptions Answer;
    int16_t QuickDial;
    int16_t HoldAllMail;
    int16_t LineAutoAnswer;
};
static_assert(FieldsInOrder(
    {KAZ_OFF(TLineOptions, Tag), KAZ_OFF(TLineOptions, Name), KAZ_OFF(TLineOptions, ComPort),
     KAZ_OFF(TLineOptions, Speed), KAZ_OFF(TLineOptions, NlFlags), KAZ_OFF(TLineOptions, FlagPrefix2),
     KAZ_OFF(TLineOptions, UseFossil), KAZ_OFF(TLineOptions, FossilId), KAZ_OFF(TLineOptions, LineModem),
     KAZ_OFF(TLineOptions, LineBehave), KAZ_OFF(TLineOptions, Phone), KAZ_OFF(TLineOptions, ModemSpeed),
     KAZ_OFF(TLineOptions, Flags), KAZ_OFF(TLineOptions, Answer), KAZ_OFF(TLineOptions, QuickDial),
     KAZ_OFF(TLineOptions, HoldAllMail), KAZ_OFF(TLineOptions, LineAutoAnswer)}));

// ---- behaviours

// Stored as the flag list "MailType".
struct TMailOptions {
    int16_t NetOnly;
    int16_t CrashOnly;
    int16_t PickMail;
    int16_t AllowPick;
    int16_t AcceptFreq;
    int16_t PickFreq;
};
static_assert(FieldsInOrder({KAZ_OFF(TMailOptions, NetOnly), KAZ_OFF(TMailOptions, CrashOnly),
                             KAZ_OFF(TMailOptions, PickMail), KAZ_OFF(TMailOptions, AllowPick),
                             KAZ_OFF(TMailOptions, AcceptFreq), KAZ_OFF(TMailOptions, PickFreq)}));

struct TDialOptions {
    int16_t DialPause;
    int16_t DialTries;
    int16_t DialBusy;
    int16_t DialNoconnect;
    int16_t DialFailure;
};
static_assert(FieldsInOrder({KAZ_OFF(TDialOptions, DialPause), KAZ_OFF(TDialOptions, DialTries),
                             KAZ_OFF(TDialOptions, DialBusy), KAZ_OFF(TDialOptions, DialNoconnect),
                             KAZ_OFF(TDialOptions, DialFailure)}));

struct TBehaveOptions {
    char Tag[20];
    char Name[50];
    char MainAddress[30];
    int16_t UseAka;
    char NlFlags[80];
    int16_t EventRescanOutbound;
    int16_t AutoAnswer;
    int16_t MailOnly;
    char BehaveHandshakes[40];
    TMailOptions MailType;
    TDialOptions Dial;
};
static_assert(FieldsInOrder({KAZ_OFF(TBehaveOptions, Tag), KAZ_OFF(TBehaveOptions, Name),
                             KAZ_OFF(TBehaveOptions, MainAddress), KAZ_OFF(TBehaveOptions, UseAka),
                             KAZ_OFF(TBehaveOptions, NlFlags), KAZ_OFF(TBehaveOptions, EventRescanOutbound),
                             KAZ_OFF(TBehaveOptions, AutoAnswer), KAZ_OFF(TBehaveOptions, MailOnly),
                             KAZ_OFF(TBehaveOptions, BehaveHandshakes), KAZ_OFF(TBehaveOptions, MailType),
                             KAZ_OFF(TBehaveOptions, Dial)}));

// ---- mail events

struct TEventOptions {
    char Tag[20];
    char Name[80];
    char EventBehave[20]; // empty reads as the tag the event was read with
    int16_t Enabled;
    int16_t Level; // 0 to 10000
    char EventLine[30];
    char Time[600];
    int16_t Dynamic;
    char MailTo[300];
    char Poll[300];
    int16_t RunBeforeEvent;
    int16_t RunAfterEvent;
    char CommandBeforeEvent[kCommandFieldSize];
    char CommandAfterEvent[kCommandFieldSize];
};
static_assert(FieldsInOrder({KAZ_OFF(TEventOptions, Tag), KAZ_OFF(TEventOptions, Name),
                             KAZ_OFF(TEventOptions, EventBehave), KAZ_OFF(TEventOptions, Enabled),
                             KAZ_OFF(TEventOptions, Level), KAZ_OFF(TEventOptions, EventLine),
                             KAZ_OFF(TEventOptions, Time), KAZ_OFF(TEventOptions, Dynamic),
                             KAZ_OFF(TEventOptions, MailTo), KAZ_OFF(TEventOptions, Poll),
                             KAZ_OFF(TEventOptions, RunBeforeEvent), KAZ_OFF(TEventOptions, RunAfterEvent),
                             KAZ_OFF(TEventOptions, CommandBeforeEvent),
                             KAZ_OFF(TEventOptions, CommandAfterEvent)}));

// ---- handshakes

// A program started by a handshake or a door.
struct TExtProgramOptions {
    char Program[kCommandFieldSize];
    int16_t ShowState; // a Windows show command
    int16_t PortType;

    void ValidateShowState();
    void ValidatePortType();
    static const TIntString* GetShowStateTable();
    static const TIntString* GetPortTypeTable();
};
static_assert(FieldsInOrder({KAZ_OFF(TExtProgramOptions, Program), KAZ_OFF(TExtProgramOptions, ShowState),
                             KAZ_OFF(TExtProgramOptions, PortType)}));

// The program part under its three keys in a section: line.ini and door.ini name them differently.
// Reading normalises the show state (missing reads as "Normal") and the port type; writing does not.
struct TExtProgramKeys {
    const char* Program;
    const char* ShowState;
    const char* PortType;
};
void GetExtProgram(TProfile& p, const char* section, const TExtProgramKeys& keys, TExtProgramOptions& o);
void WriteExtProgram(TProfile& p, const char* section, const TExtProgramKeys& keys,
                     const TExtProgramOptions& o);

struct THandshakeOptions {
    enum THandshakeType { Client = 0, Ansi = 1, Connect = 2, Detect = 3 };
    enum TAction { None = 0, ExecuteWait = 1, Execute = 2, Disconnect = 3, SendFiles = 5, ExecuteDde = 6 };

    char Tag[20];
    char Name[80];
    int16_t HandshakeEnabled;
    char HandshakeLine[30];
    char HandshakeGroup[40];
    int16_t Type;
    int16_t Action;
    int16_t FileProtocol;
    char Fingerprint[50];
    char CustomPing[50];
    char LoadingText[80];
    int16_t ActionPause;
    int16_t ReopenPause;
    TExtProgramOptions ExtProgram;

    // A fixed item of the answering side: enabled, type "Detect", everything else empty.
    void SetData(const char* tag, const char* name, const char* fingerprint, const char* ping, TAction action,
                 const char* program);
    void ValidateHandshakeType();
    void ValidateAction();
    void ValidateFileProtocol();
    void ValidateOptions();
    static const TIntString* GetHandshakeTypeTable();
    static const TIntString* GetActionTable();
    static const TIntString* GetFileProtocolTable();
    // Short names for log lines: types 0 to 3, actions 0 to 9.
    const char* GetShortString(THandshakeType type) const;
    const char* GetShortString(TAction action) const;
};
static_assert(
    FieldsInOrder({KAZ_OFF(THandshakeOptions, Tag), KAZ_OFF(THandshakeOptions, Name),
                   KAZ_OFF(THandshakeOptions, HandshakeEnabled), KAZ_OFF(THandshakeOptions, HandshakeLine),
                   KAZ_OFF(THandshakeOptions, HandshakeGroup), KAZ_OFF(THandshakeOptions, Type),
                   KAZ_OFF(THandshakeOptions, Action), KAZ_OFF(THandshakeOptions, FileProtocol),
                   KAZ_OFF(THandshakeOptions, Fingerprint), KAZ_OFF(THandshakeOptions, CustomPing),
                   KAZ_OFF(THandshakeOptions, LoadingText), KAZ_OFF(THandshakeOptions, ActionPause),
                   KAZ_OFF(THandshakeOptions, ReopenPause), KAZ_OFF(THandshakeOptions, ExtProgram)}));

struct TCommonHandshakeOptions {
    char TextEscTwice[80];
    char TextMailOnly[80];
    int16_t TimeoutEscTwice; // seconds, 0 reads as 30
    int16_t TimeoutHuman;    // seconds, 0 reads as 60
    int16_t FastType;
    char FastHandshake[20];
    // Stored as the flag list "EnabledProtocols".
    int16_t ZedZip;
    int16_t ZedZap;
    int16_t DirectZap;
    int16_t Fts0001;
    int16_t YooHoo;
    int16_t Emsi;

    void ValidateFastType();
    static const TIntString* GetFastTypeTable();
};
static_assert(FieldsInOrder(
    {KAZ_OFF(TCommonHandshakeOptions, TextEscTwice), KAZ_OFF(TCommonHandshakeOptions, TextMailOnly),
     KAZ_OFF(TCommonHandshakeOptions, TimeoutEscTwice), KAZ_OFF(TCommonHandshakeOptions, TimeoutHuman),
     KAZ_OFF(TCommonHandshakeOptions, FastType), KAZ_OFF(TCommonHandshakeOptions, FastHandshake),
     KAZ_OFF(TCommonHandshakeOptions, ZedZip), KAZ_OFF(TCommonHandshakeOptions, ZedZap),
     KAZ_OFF(TCommonHandshakeOptions, DirectZap), KAZ_OFF(TCommonHandshakeOptions, Fts0001),
     KAZ_OFF(TCommonHandshakeOptions, YooHoo), KAZ_OFF(TCommonHandshakeOptions, Emsi)}));

// One entry of [EmsiSystem]: the system name presented for an address.
struct TEmsiSystemOptions {
    char Tag[30];
    char Value[100];
};
static_assert(FieldsInOrder({KAZ_OFF(TEmsiSystemOptions, Tag), KAZ_OFF(TEmsiSystemOptions, Value)}));

#undef KAZ_OFF

class TLineProfile : public TSmartProfile {
public:
    TLineProfile(TLogWrite& log, TProfileFullPath& path, const char* name = nullptr);

    static const char* DefaultProfileName() { return "line.ini"; }
    static const char* Line() { return "Line"; }
    static const char* Behave() { return "Behave"; }
    static const char* Event() { return "Event"; }
    static const char* Handshake() { return "Handshake"; }
    static const char* CommonHandshake() { return "CommonHandshake"; }
    static const char* EmsiSystem() { return "EmsiSystem"; }

    static const char* LineBehave() { return "LineBehave"; }
    static const char* LineModem() { return "LineModem"; }
    static const char* Phone() { return "Phone"; }
    static const char* ModemSpeed() { return "ModemSpeed"; }
    static const char* Flags() { return "Flags"; }
    static const char* ComPort() { return "ComPort"; }
    static const char* Speed() { return "Speed"; }
    static const char* LineNlFilter() { return "nlFlags"; }
    static const char* FlagPrefix2() { return "FlagPrefix2"; }
    static const char* UseFossil() { return "UseFossil"; }
    static const char* FossilId() { return "FossilId"; }
    static const char* AnswerRing() { return "AnswerRing"; }
    static const char* AnswerTimeout() { return "AnswerTimeout"; }
    static const char* DialTimeout() { return "DialTimeout"; }
    static const char* DialRings() { return "DialRings"; }
    static const char* InitDelay() { return "InitDelay"; }
    static const char* QuickDial() { return "QuickDial"; }
    static const char* HoldAllMail() { return "HoldAllMail"; }
    static const char* LineAutoAnswer() { return "LineAutoAnswer"; }
    static const char* MainAddress() { return "MainAddress"; }
    static const char* UseAka() { return "UseAka"; }
    static const char* NodelistFlagsFilter() { return "nlFlags"; }
    static const char* EventRescanOutbound() { return "EventRescanOutbound"; }
    static const char* AutoAnswer() { return "AutoAnswer"; }
    static const char* MailOnly() { return "MailOnly"; }
    static const char* BehaveHandshakes() { return "BehaveHandshakes"; }
    static const char* MailType() { return "MailType"; }
    static const char* DialPause() { return "DialPause"; }
    static const char* DialTries() { return "DialTries"; }
    static const char* DialBusy() { return "DialBusy"; }
    static const char* DialNoconnect() { return "DialNoconnect"; }
    static const char* DialFailure() { return "DialFailure"; }
    static const char* EventBehave() { return "EventBehave"; }
    static const char* Enabled() { return "Enabled"; }
    static const char* Level() { return "Level"; }
    static const char* EventLine() { return "EventLine"; }
    static const char* Time() { return "Time"; }
    static const char* Dynamic() { return "Dynamic"; }
    static const char* MailTo() { return "MailTo"; }
    static const char* Poll() { return "Poll"; }
    static const char* RunBeforeEvent() { return "RunBeforeEvent"; }
    static const char* RunAfterEvent() { return "RunAfterEvent"; }
    static const char* CommandBeforeEvent() { return "CommandBeforeEvent"; }
    static const char* CommandAfterEvent() { return "CommandAfterEvent"; }

    static const char* HandshakeEnabled() { return "HandshakeEnabled"; }
    static const char* HandshakeLine() { return "HandshakeLine"; }
    static const char* HandshakeGroup() { return "HandshakeGroup"; }
    static const char* HandshakeType() { return "type"; }
    static const char* Action() { return "Action"; }
    static const char* FileProtocol() { return "FileProtocol"; }
    static const char* Fingerprint() { return "Fingerprint"; }
    static const char* CustomPing() { return "ping"; }
    static const char* LoadingText() { return "LoadingText"; }
    static const char* ActionPause() { return "ActionPause"; }
    static const char* ReopenPause() { return "ReopenPause"; }
    static const char* Program() { return "Program"; }
    static const char* ShowState() { return "ShowState"; }
    static const char* PortType() { return "portType"; }
    static const char* TextEscTwice() { return "TextEscTwice"; }
    static const char* TextMailOnly() { return "TextMailOnly"; }
    static const char* TimeoutEscTwice() { return "TimeoutEscTwice"; }
    static const char* TimeoutHuman() { return "TimeoutHuman"; }
    static const char* FastType() { return "FastType"; }
    static const char* FastHandshake() { return "FastHandshake"; }
    static const char* EnabledProtocols() { return "EnabledProtocols"; }

    void GetData(TLineOptions& options, const char* tag);
    void WriteData(TLineOptions& options);
    // In the current line section.
    void GetData(TAnswerOptions& options);
    void WriteData(TAnswerOptions& options);

    void GetData(TBehaveOptions& options, const char* tag);
    void WriteData(TBehaveOptions& options);
    // In the current behaviour section.
    void GetData(TMailOptions& options);
    void WriteData(TMailOptions& options);
    void GetData(TDialOptions& options);
    void WriteData(TDialOptions& options);

    void GetData(TEventOptions& options, const char* tag);
    void WriteData(TEventOptions& options);

    void GetData(THandshakeOptions& options, const char* tag);
    void WriteData(THandshakeOptions& options);
    // In the current handshake section.
    void GetData(TExtProgramOptions& options);
    void WriteData(TExtProgramOptions& options);

    void GetData(TCommonHandshakeOptions& options);
    void WriteData(TCommonHandshakeOptions& options);

    void GetData(TEmsiSystemOptions& options, const char* tag);
    void WriteData(TEmsiSystemOptions& options);

    TProfileTag CurrentBehave;
    TProfileTag CurrentLine;
    TProfileTag CurrentEvent;
    TProfileTag CurrentHandshake;
};
