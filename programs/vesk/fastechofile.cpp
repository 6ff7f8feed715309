// fastecho.cfg as read: little-endian fields at fixed offsets, texts cut at their first NUL.
#include "programs/vesk/fastechofile.h"

#include "prof/msgarea.h"

#include <climits>
#include <cstring>

namespace {

const char kGroupLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ123456";

uint16_t Get16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}

uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// The text of a field from offset to end, cut at its first NUL.
std::string Text(const uint8_t* rec, unsigned from, unsigned to) {
    unsigned n = 0;
    while (from + n < to && rec[from + n])
        n++;
    return std::string(reinterpret_cast<const char*>(rec + from), n);
}

TAddress AddressAt(const uint8_t* p) {
    return TAddress(Get16(p), Get16(p + 2), Get16(p + 4), Get16(p + 6));
}

int BitSet(const uint8_t* bits, unsigned n) {
    return (bits[n / 8] & (0x80 >> (n % 8))) != 0;
}

} // namespace

// ---- records

std::string TFastEchoNode::GroupText() const {
    std::string out;
    for (unsigned j = 0; j < 32; j++)
        if (!BitSet(GroupBits, j)) out += kGroupLetters[j];
    return out;
}

int TFastEchoNode::IsLinked(unsigned n) const {
    return n / 8 < Bitmap.size() && BitSet(Bitmap.data(), n);
}

int16_t TFastEchoArea::GetFormat() const {
    using F = TMsgBaseOptions::TFormat;
    switch (Storage) {
    case 1:
        return int16_t(F::Sdm);
    case 2:
        return int16_t(F::Squish);
    case 3:
        return int16_t(F::Jam);
    case 7:
        return int16_t(F::PassThrough);
    default:
        return int16_t(F::None);
    }
}

int16_t TFastEchoArea::GetType() const {
    switch (Kind) {
    case 0:
        return 2;
    case 1:
        return 4;
    case 2:
    case 3:
    case 4:
        return 3;
    default:
        return 0;
    }
}

std::string TFastEchoArea::GetTag() const {
    if (Kind == 3) return "BADECHO";
    if (Kind == 4) return "DUPES";
    return Name;
}

std::string TFastEchoArea::GetGroupText() const {
    if (Group < 32) return std::string(1, kGroupLetters[Group]);
    return " ";
}

// ---- the reader

TFastEchoFile::TResult TFastEchoFile::ReadAt(uint64_t offset, void* buf, unsigned n) {
    if (offset + n > fileSize || offset > uint64_t(LONG_MAX)) return ReadError;
    if (!file.Seek(long(offset), TZazFile::FromStart)) return ReadError;
    return file.Read(buf, n) == n ? Ok : ReadError;
}

TFastEchoFile::TResult TFastEchoFile::ReadHeader() {
    long size = file.GetSize();
    fileSize = size > 0 ? uint64_t(size) : 0;
    uint8_t h[HeaderSize];
    if (ReadAt(0, h, HeaderSize) != Ok) return ReadError;
    nodeCount = Get16(h + 6);
    areaCount = Get16(h + 8);
    akaCount = h[3250];
    originCount = h[3817];
    nodeRecordSize = Get16(h + 4638);
    extensionSize = Get32(h + 4640);
    if (nodeRecordSize < MinNodeSize) return OutOfLimits;
    // Every part the header announces must lie within the file before anything is sized by it.
    if (AreasStart() + uint64_t(areaCount) * AreaSize > fileSize) return OutOfLimits;
    akas.clear();
    origins.clear();
    return Ok;
}

TFastEchoFile::TResult TFastEchoFile::ReadExtensions() {
    std::vector<uint8_t> akaTable(size_t(akaCount) * AkaEntrySize);
    std::vector<uint8_t> originTable(size_t(originCount) * OriginEntrySize);
    uint64_t done = 0;
    while (done < extensionSize) {
        if (done + BlockHeaderSize > extensionSize) return OutOfLimits;
        uint8_t bh[BlockHeaderSize];
        if (ReadAt(HeaderSize + done, bh, BlockHeaderSize) != Ok) return ReadError;
        const uint16_t type = Get16(bh);
        const uint32_t dataSize = Get32(bh + 2);
        if (dataSize == 0) break;
        if (done + BlockHeaderSize + dataSize > extensionSize) return OutOfLimits;
        std::vector<uint8_t>* table = type == 7 ? &akaTable : type == 8 ? &originTable : nullptr;
        if (table) {
            if (dataSize > table->size()) return OutOfLimits;
            if (ReadAt(HeaderSize + done + BlockHeaderSize, table->data(), dataSize) != Ok) return ReadError;
        }
        done += BlockHeaderSize + uint64_t(dataSize);
    }
    akas.clear();
    for (unsigned i = 0; i < akaCount; i++)
        akas.push_back(AddressAt(akaTable.data() + i * AkaEntrySize));
    origins.clear();
    for (unsigned i = 0; i < originCount; i++) {
        const uint8_t* e = originTable.data() + i * OriginEntrySize;
        origins.push_back(Text(e, 0, OriginEntrySize));
    }
    return Ok;
}

TFastEchoFile::TResult TFastEchoFile::ReadNode(unsigned i, TFastEchoNode& node) {
    if (i >= nodeCount) return OutOfLimits;
    record.resize(nodeRecordSize);
    if (ReadAt(NodesStart() + uint64_t(i) * nodeRecordSize, record.data(), nodeRecordSize) != Ok)
        return ReadError;
    const uint8_t* r = record.data();
    node.Address = AddressAt(r);
    node.Flags20 = r[20];
    node.Flags22 = r[22];
    node.Flags23 = r[23];
    node.PacketPassword = Text(r, 27, 36);
    node.AreaFixPassword = Text(r, 36, 47);
    memcpy(node.GroupBits, r + 47, 4);
    node.Sysop = Text(r, 59, MinNodeSize);
    node.Bitmap.assign(r + MinNodeSize, r + nodeRecordSize);
    return Ok;
}

TFastEchoFile::TResult TFastEchoFile::ReadArea(unsigned i, TFastEchoArea& area) {
    if (i >= areaCount) return OutOfLimits;
    uint8_t r[AreaSize];
    if (ReadAt(AreasStart() + uint64_t(i) * AreaSize, r, AreaSize) != Ok) return ReadError;
    area.Name = Text(r, 0, 54);
    area.Number = Get16(r + 54);
    area.AkaIndex = r[60];
    area.Group = r[61];
    area.Storage = r[62] & 0x0F;
    area.Kind = uint8_t(r[62] >> 4);
    area.OriginIndex = r[63] & 0x1F;
    area.Path = Text(r, 82, 138);
    area.Description = Text(r, 138, AreaSize);
    return Ok;
}

int TFastEchoFile::AreaInLimits(const TFastEchoArea& area) const {
    return area.AkaIndex < akas.size() && area.OriginIndex < origins.size() &&
           area.Number < 8u * (nodeRecordSize - MinNodeSize);
}
