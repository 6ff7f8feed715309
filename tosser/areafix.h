// AreaFix: a connected system manages its echomail links and its node settings by netmail to
// "AreaFix". TAreaFixProcessor carries out one request that the netmail scan found, changes
// msgarea.ini and nodes.ini, rescans areas into the node's packet and writes one reply netmail.
// Only a node with a record and an AreaFix password of its own is served: the request's origin is
// whatever its writer put there, so the password is the whole of the check. Passwords never appear
// in a reply, which travels through other systems.
#pragma once
#include "fido/message.h"
#include "prof/nodes.h"
#include "util/address.h"
#include "util/membuf.h"

#include <cstdint>
#include <string>
#include <vector>

class TFidoTosser;

// Every group letter of groups (blanks aside, case ignored) is among the letters of in; "*" in
// in stands for every group. An empty groups text is included in anything.
bool GroupsIncluded(const char* groups, const char* in);

// An area-tag pattern: '?' is any one character, '*' any run; case is ignored.
class TAreaPattern {
public:
    static constexpr unsigned Size = 100;
    explicit TAreaPattern(const char* pattern);
    bool HasWildcards() const { return Wild; }
    bool Match(const char* tag) const;

private:
    char Pattern[Size + 1];
    bool Wild = false;
};

// Appends the lines of a text file, each ended by CR; "Unable to open file: %s\r" and false when
// it cannot be read. At most limit bytes of the file are taken.
bool AppendTextFile(TMemBuffer& out, const char* path, unsigned long limit = 32768);

class TAreaFixProcessor : public TLogOwnerFido {
public:
    // What a reply shows in place of a password.
    static constexpr const char* Mask = "********";
    // The longest command line; a longer one is refused whole.
    static constexpr unsigned CommandLineSize = 99;

    TAreaFixProcessor(TFidoTosser& tosser, TLongBuffer& reply);

    static bool IsAreaFixMessage(const TFidoMsg& msg);
    // Carries out the request in the tosser's message and writes the reply; false when the reply
    // could not be stored.
    bool ProcessMessage();

    // What the last request came to, for the caller's log.
    bool WasRefused() const { return Refused; }

private:
    void ResetRequest();
    void Add(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void AddText(const char* text);
    bool CheckSubject();
    bool ProcessCommands(const std::string& text);
    bool RunPercent(const char* word, const char* argument);
    bool NodeExists(const char* tag);
    bool SetFixAddress(const TAddress& a);
    void SaveNode();
    void SetRescanMode(bool on);
    void LoadAreaList();
    bool NextArea(int letter);
    bool SelectFixArea(const char* tag);
    void StoreFixArea();
    void LinkArea();
    void UnlinkArea();
    void RescanArea();
    void LinkAreas(const char* word);
    void UnlinkAreas(const char* word);
    void LinkGroups(const char* groups);
    void UnlinkGroups(const char* groups);
    void RescanLinked();
    void ListGroups();
    void GenerateList(int kind);
    void SetArchiver(const char* argument);
    void ShowArchiver();
    void SetPassword(char* field, unsigned size, const char* word, const char* what);
    void SetPause(bool on);
    void SendHelp();
    void SendInfo();
    void ForwardRequest(const char* tag);
    std::string GroupName(char letter);

    TFidoTosser& T;
    TLongBuffer& Reply;
    int16_t Stop = 0;
    int16_t Refused = 0;
    TAddressString SenderText;
    TAddress Sender;
    TNodeOptions Node{};
    TNodeOptions SenderNode{};
    int16_t NodeLoaded = 0;
    int16_t SenderKnown = 0;
    int16_t NodeKnown = 0;
    TAddressX FixAddress;
    TAddressString FixText;
    TFidoMsg RescanMsg;
    int16_t RescanMode = 0;
    int RescanDays = 10;
    int RescanMsgs = 100;
    int16_t HelpSent = 0;
    int16_t OrderByGroup = 0;
    TAddress ReplyFrom;
    TAddress ReplyTo;
    char ReplyToName[100] = {};
    std::vector<std::string> Areas;
    bool AreasLoaded = false;
    size_t AreaIndex = 0;
    std::string CurrentTag;
    bool Linked = false;
    bool Available = false;
    int NewLinked = 0;
    int Unlinked = 0;
    std::vector<std::string> NodeTags;
    bool NodeTagsLoaded = false;
};
