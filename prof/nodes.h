// "nodes.ini", the remote systems this system exchanges mail with (prefix "Node") and the
// forwarding of AreaFix requests to uplinks ("FixForward"). The file holds the session, packet,
// AreaFix and TIC passwords in the clear, as the protocols need them: it is created readable by its
// owner only.
#pragma once
#include "prof/profile.h"

#include <cstdint>

// Declares the node and forwarding records and the profile class that moves them to and from disk.
// GetData fills a record for a given tag, and WriteData stores it under the tag it carries. Both
// remember the tag in NodeTag or FixForwardTag, one per record kind, so work on one kind does not
// disturb the other. The static functions give section prefixes and key names, and the tables map
// stored numbers to texts.
struct TNodeOptions {
    char tag[30];
    char name[50];
    char Sysop[40];
    // One of the ten on/off fields that have no key of their own; they share the "flags" key.
    int16_t listGate;
    char OutLines[30];
    // A number from GetForceProtocolTable, not an index into it; 0 is the entry with empty text.
    int16_t ForceProtocol;
    char PhoneNumber[70];
    char writeG[40];
    char fileG[40];
    char arc[10];
    int16_t altArc;
    int16_t sendStats;
    int16_t onHoliday;
    int16_t okFrom;
    int16_t okRescan;
    int16_t newAreas;
    char newTemplate[80];
    int16_t TicMode;
    int16_t ticNet;
    int16_t ticStat;
    int16_t ticNew;
    char newTic[20];
    // Each password has its own key, so the four can differ even though SetPasswords sets three of
    // them alike.
    char SessionPassword[30];
    char AreaFixPassword[30];
    char TicPassword[30];
    char PacketPassword[30];
    int16_t CheckPassword;
    int16_t AltXmail;
    int16_t XmailFlavor;
    int16_t HoldSend;
    int16_t AltPktType;
    int16_t NoEmptyNetmail;
    char OutFiles[kPathFieldSize];

    static const TIntString* GetForceProtocolTable();
    static const TIntString* GetTicModeTable();
    static const TIntString* GetAltXmailTable();
    static const TIntString* GetXmailFlavorTable();
    static const TIntString* GetHoldSendTable();
    static const TIntString* GetAltPktTypeTable();
    // GetData calls these validators after reading; code that sets the fields otherwise must call
    // them itself, as WriteData does not.
    void ValidateForceProtocol();
    void ValidateTicMode();
    void ValidateAltXmail();
    void ValidateXmailFlavor();
    void ValidateHoldSend();
    void ValidateAltPktType();
    // Session, packet and AreaFix password := password (null counts as empty); TIC stays.
    void SetPasswords(const char* password);
};

struct TFixForwardOptions {
    char tag[30];
    int16_t Unconditional;
    char FixAddress[33];
    // Ten characters at most, enough for the seven of the default "AreaFix".
    char ProgramName[11];
    int16_t ProgramPlus;
    int16_t ProgramTear;
    char ListFile[kPathFieldSize];
    int16_t ListType;
    char DenyList[kPathFieldSize];
    char TemplateArea[80];

    static const TIntString* GetListTypeTable();
    void ValidateListType();
    // ProgramName without trailing blanks, "AreaFix" when empty.
    void Validate();
};

// The base class creates a missing file for its owner only on the outermost lock, ahead of the
// first password written.
class TNodeProfile : public TSecretSmartProfile {
public:
    TNodeProfile(TProfileFullPath& path, const char* name = nullptr);

    static const char* DefaultProfileName() { return "nodes.ini"; }

    static const char* Node() { return "Node"; }
    static const char* Sysop() { return "Sysop"; }
    static const char* OutLines() { return "OutLines"; }
    static const char* ForceProtocol() { return "ForceProtocol"; }
    static const char* PhoneNumber() { return "PhoneNumber"; }
    // Existing files contain this spelling, so the text must stay even though the function is
    // named otherwise.
    static const char* WriteGroups() { return "writeG"; }
    static const char* FileGroups() { return "fileG"; }
    static const char* Archiver() { return "arc"; }
    static const char* NewAreaTemplate() { return "newTemplate"; }
    static const char* TicMode() { return "TicMode"; }
    static const char* NewTicTemplate() { return "newTic"; }
    static const char* Flags() { return "flags"; }
    static const char* SessionPassword() { return "SessionPassword"; }
    static const char* PacketPassword() { return "PacketPassword"; }
    static const char* AreaFixPassword() { return "AreaFixPassword"; }
    static const char* TicPassword() { return "TicPassword"; }
    static const char* CheckPassword() { return "CheckPassword"; }
    static const char* AltXmail() { return "AltXmail"; }
    static const char* XmailFlavor() { return "XmailFlavor"; }
    static const char* HoldSend() { return "HoldSend"; }
    static const char* AltPktType() { return "AltPktType"; }
    static const char* NoEmptyNetmail() { return "NoEmptyNetmail"; }
    static const char* OutFiles() { return "OutFiles"; }

    static const char* FixForward() { return "FixForward"; }
    static const char* Unconditional() { return "Unconditional"; }
    static const char* FixAddress() { return "FixAddress"; }
    static const char* ProgramName() { return "ProgramName"; }
    static const char* ProgramPlus() { return "ProgramPlus"; }
    static const char* ProgramTear() { return "ProgramTear"; }
    static const char* ListFile() { return "ListFile"; }
    static const char* ListType() { return "ListType"; }
    static const char* DenyList() { return "DenyList"; }
    static const char* TemplateArea() { return "TemplateArea"; }

    void GetData(TNodeOptions& o, const char* tag);
    void WriteData(TNodeOptions& o);
    void GetData(TFixForwardOptions& o, const char* tag);
    void WriteData(TFixForwardOptions& o);

    // Set when a node is read or written; WriteData compares a full-width tag with it to tell
    // whether the record was read under a longer one.
    TProfileTag NodeTag;
    TProfileTag FixForwardTag;
};
