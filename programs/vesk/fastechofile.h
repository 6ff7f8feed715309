// The binary fastecho.cfg of another tosser, read with every count, size, offset and index checked
// against the file and its tables before it is trusted: the file comes from elsewhere.
#pragma once
#include "util/address.h"
#include "util/file.h"

#include <cstdint>
#include <string>
#include <vector>

// What the reader takes from the file; texts are cut at their first NUL or at the next field.
struct TFastEchoNode {
    TAddress Address;
    uint8_t Flags20 = 0;
    uint8_t Flags22 = 0;
    uint8_t Flags23 = 0;
    std::string PacketPassword;
    std::string AreaFixPassword;
    uint8_t GroupBits[4] = {};
    std::string Sysop;
    // The node record from offset 95 to its end.
    std::vector<uint8_t> Bitmap;

    // The groups whose bits are clear, in the order of the group letters.
    std::string GroupText() const;
    int IsLinked(unsigned areaNumber) const;
};

struct TFastEchoArea {
    std::string Name;
    uint16_t Number = 0;
    uint8_t AkaIndex = 0;
    uint8_t Group = 0;
    uint8_t Storage = 0;
    uint8_t Kind = 0;
    uint8_t OriginIndex = 0;
    std::string Path;
    std::string Description;

    // 0 when the area is not imported.
    int16_t GetFormat() const;
    int16_t GetType() const;
    // The tag: the name, or BADECHO and DUPES for those kinds.
    std::string GetTag() const;
    // "A" to "Z", "1" to "6", or one blank.
    std::string GetGroupText() const;
};

class TFastEchoFile {
public:
    static constexpr unsigned HeaderSize = 4644;
    static constexpr unsigned AreaSize = 190;
    static constexpr unsigned MinNodeSize = 95;
    static constexpr unsigned AkaEntrySize = 42;
    static constexpr unsigned OriginEntrySize = 62;
    static constexpr unsigned BlockHeaderSize = 6;

    enum TResult { Ok = 0, ReadError = 1, OutOfLimits = 2 };

    explicit TFastEchoFile(TZazFile& file) : file(file) {}

    // The header, then the extension blocks with the AKA and origin tables. Every count, size and
    // block is checked against the file's size and the tables' room.
    TResult ReadHeader();
    TResult ReadExtensions();
    // Node i (0-based) and area i (0-based) in file order.
    TResult ReadNode(unsigned i, TFastEchoNode& node);
    TResult ReadArea(unsigned i, TFastEchoArea& area);
    // Whether an area's indexes stay inside the tables and the node bitmaps.
    int AreaInLimits(const TFastEchoArea& area) const;

    unsigned GetNodeCount() const { return nodeCount; }
    unsigned GetAreaCount() const { return areaCount; }
    unsigned GetNodeRecordSize() const { return nodeRecordSize; }
    const std::vector<TAddress>& GetAkas() const { return akas; }
    const std::vector<std::string>& GetOrigins() const { return origins; }

private:
    TResult ReadAt(uint64_t offset, void* buf, unsigned n);
    uint64_t NodesStart() const { return uint64_t(HeaderSize) + extensionSize; }
    uint64_t AreasStart() const { return NodesStart() + uint64_t(nodeCount) * nodeRecordSize; }

    TZazFile& file;
    uint64_t fileSize = 0;
    uint16_t nodeCount = 0;
    uint16_t areaCount = 0;
    uint8_t akaCount = 0;
    uint8_t originCount = 0;
    uint16_t nodeRecordSize = 0;
    uint32_t extensionSize = 0;
    std::vector<TAddress> akas;
    std::vector<std::string> origins;
    std::vector<uint8_t> record;
};
