// Nodelist lookup: TNodelistFind answers from the compiled index which zones, nets, nodes, bosses
// and points exist and reads the one nodelist line of an address; TNodelistLine splits such a line
// into its fields; TranslatePhone makes a dial string of a nodelist phone number.
//
// The finder keeps only the file and zone tables in memory and reads one zone's nets, one net's
// nodes and bosses and one boss's points on demand, caching the last of each. Every read of the
// index is bounded by the index file's real size and by the header's maxima, which are themselves
// checked against that size: a damaged index is refused with a log line, never overrun. The index
// is closed 5 s after the last lookup (so that another program can rebuild it) and reopened by the
// next lookup.
#pragma once
#include "util/address.h"
#include "util/log.h"
#include "util/timer.h"

#include <cstdint>
#include <vector>

class TNodeProfile;
class TNodelistProfile;
class TNodelistFind;
class TWindow;

// The result of a list query. The pointers lie in the finder's tables (the record layouts of the
// index file) and stay valid only until the next query on the same finder.
class TNodelistData {
public:
    explicit TNodelistData(TNodelistFind& finder);
    ~TNodelistData() = default;

    TNodelistFind& Finder;
    uint16_t Zones = 0;
    const unsigned char* ZoneTable = nullptr; // 8-byte records
    uint16_t Nets = 0;
    const unsigned char* NetTable = nullptr; // 11-byte records
    uint16_t Nodes = 0;
    const unsigned char* NodeTable = nullptr; // 7-byte records
    uint16_t Bosses = 0;
    const unsigned char* BossTable = nullptr; // 8-byte records
    uint16_t Points = 0;
    const unsigned char* PointTable = nullptr; // 6-byte records

    // The numbers of the i-th record of each table.
    uint16_t Zone(unsigned i) const;
    uint16_t Net(unsigned i) const;
    uint16_t Node(unsigned i) const;
    uint8_t NodeKeyword(unsigned i) const;
    uint8_t NetKeyword(unsigned i) const;
    uint16_t Boss(unsigned i) const;
    uint16_t Point(unsigned i) const;
};

// The nine fields of one nodelist line, pointing into the parsed line.
class TNodelistLine {
public:
    char* Keyword = nullptr;
    char* Number = nullptr;
    char* Name = nullptr;
    char* Place = nullptr;
    char* Sysop = nullptr;
    char* Phone = nullptr;
    char* Speed = nullptr;
    char* Flags = nullptr;
    char* UserFlags = nullptr;

    // Splits the line in place (OEM to ANSI, '_' to blank); 0 when it has fewer than seven commas,
    // every field then reading "?".
    int ParseLine(char* line, int cutUserFlags, int blankUserFlagU);
    // The text up to the next comma becomes field; 0 when there is no comma.
    static int NextComma(char*& cursor, char*& field);
    void FindUserFlags(int cutUserFlags, int blankUserFlagU);
};

class TImpNodelistFind;

class TNodelistFind : public TLogOwner {
public:
    static constexpr unsigned long IdleMs = 5000;

    TNodelistFind(TLogWrite& log, TNodeProfile& nodes, TNodelistProfile& nodelist, unsigned lineSize);
    ~TNodelistFind();
    TNodelistFind(const TNodelistFind&) = delete;
    TNodelistFind& operator=(const TNodelistFind&) = delete;

    int InitNodelist();
    int DeinitNodelist();
    int Check(const TAddress& address);
    int GetZones(TNodelistData& data);
    int GetNets(TNodelistData& data, const TAddress& address);
    int GetNodes(TNodelistData& data, const TAddress& address);
    int GetBosses(TNodelistData& data, const TAddress& address);
    int GetPoints(TNodelistData& data, const TAddress& address);
    int GetLine(const TAddress& address, char* buf, unsigned size);
    int GetPhone(const TAddress& address, char* buf, unsigned size);
    void TranslatePhone(const char* phone, char* buf, unsigned size);
    // Lets the user pick an address in the browser (nodelist/browse.cpp); 1 when OK ended it. The
    // address is left in SelectedAddress and remembered for the next time, whatever the outcome.
    int ExecSelectAddressDialog(TWindow& parent, const char* caption);

    int IsOpen() const { return open; }
    TNodeProfile& GetNodeProfile() const { return nodeProfile; }
    TNodelistProfile& GetNodelistProfile() const { return nodelistProfile; }

    char* LineBuffer = nullptr;
    uint16_t LineBufferSize = 0;
    TAddressX SelectedAddress;

private:
    friend class TImpNodelistFind;
    // Reopens an index closed for idleness; 0 when the index is not available.
    int EnsureOpen();

    TNodeProfile& nodeProfile;
    TNodelistProfile& nodelistProfile;
    int16_t open = 0;
    TImpNodelistFind* imp = nullptr;
};

// The longest-prefix phone translation of a profile's [PhoneTranslation]; an empty result means
// that no translation applies.
void TranslatePhone(TNodelistProfile& profile, const char* phone, char* buf, unsigned size);
