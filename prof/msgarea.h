// "msgarea.ini", the message bases and message areas: area groups (prefix "g"), message bases
// ("b": format, folder, origin, maintenance limits, SEEN-BY handling) and areas ("a").
#pragma once
#include "prof/profile.h"
#include "util/addrlist.h"

#include <cstdint>

struct TMsgAreaGroupOptions {
    char tag[2];
    char name[80];
    char VovirFlag[11];
    char VovirLowercase[11];
};

struct TMsgBaseOptions {
    // The message-base formats, by the numbers "bF" stores.
    enum class TFormat : int16_t {
        None = 0,
        PassThrough = 1,
        Sdm = 2,
        Jam = 3,
        Squish = 4,
        PCBoard145 = 6,
        PCBoard15 = 7,
        PowerBbs = 8,
        Bag = 11,
    };
    // One row per format: its name in the dialogs, whether its messages lie in files under the
    // base's path, and whether messages are written to it (a mail bag is only read).
    struct TFormatRow {
        TFormat format;
        const char* name;
        bool hasPath;
        bool stores;
    };
    // The row of a stored number; null for a number that names no format.
    static const TFormatRow* FindFormat(int stored);
    // The format of a stored number; None for one outside the table.
    static TFormat FormatOf(int stored);

    char tag[20];
    char name[80];
    int16_t Format;
    char BaseName[kPathFieldSize];
    int16_t Type;
    char OriginLine[45];
    char OriginAka[30];
    int16_t PurgeEnabled;
    int16_t PurgeMaxMessages;
    int16_t PurgeKeepFirst;
    int16_t PurgeSentDays;
    int16_t PurgeReceivedDays;
    int16_t check;
    int16_t import;
    int16_t hide;
    int16_t tiny;

    static const TIntString* GetFormatTable();
    static const TIntString* GetTypeTable();
    void ValidateFormat();
    void ValidateType();
    // Whether the format keeps its messages in files on disk.
    int FormatHasPath() const;
    TFormat GetFormat() const { return FormatOf(Format); }
};

struct TMsgAreaOptions {
    char tag[80];
    char name[80];
    int16_t IsAreaTemplate;
    char BaseTag[20];
    char FileName[9];
    char Base2[20];
    char FileName2[9];
    char Group[40];
    char ReadGroup[40];
    char ImpExp[300];

    // Whether the area is open to a node with these groups.
    int MatchGroup(const TZazGroups& groups) const;
};

class TJamProfile : public TSmartProfile {
public:
    TJamProfile(TLogWrite& log, TProfileFullPath& path, const char* name = nullptr);

    static const char* DefaultProfileName() { return "msgarea.ini"; }

    static const char* MsgAreaGroup() { return "g"; }
    static const char* VovirFlag() { return "VovirFlag"; }
    static const char* VovirLowercase() { return "VovirLowercase"; }

    static const char* MsgBase() { return "b"; }
    static const char* Format() { return "bF"; }
    static const char* BaseName() { return "bN"; }
    static const char* Type() { return "bT"; }
    static const char* OriginLine() { return "bO"; }
    static const char* OriginAka() { return "bA"; }
    static const char* PurgeInfo() { return "p"; }
    static const char* SeenInfo() { return "seen"; }

    static const char* MsgArea() { return "a"; }
    static const char* IsAreaTemplate() { return "t"; }
    static const char* BaseTag() { return "aB"; }
    static const char* FileName() { return "aF"; }
    static const char* Base2() { return "b2"; }
    static const char* FileName2() { return "f2"; }
    static const char* Group() { return "g"; }
    static const char* ReadGroup() { return "rg"; }
    static const char* ImpExp() { return "aIE"; }

    void GetData(TMsgAreaGroupOptions& o, const char* tag);
    void WriteData(TMsgAreaGroupOptions& o);
    void GetData(TMsgBaseOptions& o, const char* tag);
    void WriteData(TMsgBaseOptions& o);
    void GetData(TMsgAreaOptions& o, const char* tag);
    // An area without a tag is reported in a message box (logged when nobody can answer) and
    // stored under "@".
    void WriteData(TMsgAreaOptions& o);

    TProfileTag MsgAreaGroupTag;
    TProfileTag MsgBaseTag;
    TProfileTag MsgAreaTag;
};
