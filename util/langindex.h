// The translation index: a table from the CRC-32 of each English text to the file offset of its
// translation, compiled from the translation text file and kept in "language.idx" (one language).
#pragma once
#include <cstdint>
#include <vector>

#include "util/langtrans.h"

class XLogBase;
class XFile;

class TLangIndex {
public:
    static constexpr unsigned MaxEntries = 3000;
    static constexpr unsigned GrowBy = 500;
    struct TEntry {
        uint32_t crc;
        int32_t position;
    };

    // 1 when added; 0 when the CRC is present (duplicate flag set) or the table is full.
    int Add(uint32_t crc, int32_t position);
    // Room for exactly n entries (at most MaxEntries), for a table read from an index file.
    int SetCount(unsigned n);
    // The position of the first entry with the CRC, or -1.
    long Find(uint32_t crc) const;
    void Clear();

    unsigned GetCount() const { return unsigned(entries.size()); }
    unsigned GetCapacity() const { return unsigned(entries.capacity()); }
    int IsDuplicate() const { return duplicate; }
    TEntry& operator[](unsigned i) { return entries[i]; }
    const TEntry& operator[](unsigned i) const { return entries[i]; }

private:
    std::vector<TEntry> entries;
    int duplicate = 0;
};

// The 34-byte header of "language.idx", little-endian on disk.
struct TLangIndexHeader {
    static constexpr unsigned Size = 34;
    char language[10] = {};
    uint32_t fileSize = 0;
    uint32_t fileTime = 0; // local seconds
    uint32_t lines = 0;
    uint32_t strings = 0;
    uint32_t entries = 0;
    uint32_t crc = 0; // CRC-32 of bytes 0 to 29

    void Clear() { *this = TLangIndexHeader(); }
    void Store(unsigned char* out) const; // Size bytes
    void Load(const unsigned char* in);
    uint32_t ComputeCrc() const;
};

// The window of the progress display (dialog resource 111: texts 101, 102 and 103). The utility
// library has no windows: the framework installs a factory that makes one.
class TInfoDialogWindow {
public:
    virtual ~TInfoDialogWindow() = default;
    virtual void SetTitle(const char* title) = 0;
    virtual void SetItemText(int id, const char* text) = 0;
    virtual const char* GetItemText(int id) const = 0;
    // Takes and dispatches the messages waiting for the window, so it is drawn while work goes on.
    virtual void DispatchMessages() = 0;
};
using TInfoDialogFactory = TInfoDialogWindow* (*)();

// Progress of compiling the index: language, line number and a spinner, at most every 100 ms.
class TInfoDialog : public TLangProgress {
public:
    static constexpr const char* Spinner = "  .oooOOOO";
    static constexpr unsigned UpdateMs = 100;

    ~TInfoDialog() override { Close(); }
    void Open(const TLangOptions& options) override;
    void Update(int line) override;
    void Close() override;
    int IsOpen() const { return window != nullptr; }

    static void SetWindowFactory(TInfoDialogFactory factory);

private:
    TLangOptions options;
    TInfoDialogWindow* window = nullptr;
    int spin = 0;
    uint64_t nextUpdate = 0;
    int line = 0;
    char lastLine[100] = {};
};

// Opens the index file for the language or compiles it from the open text file. 1 when the table is
// in memory and usable. Lines go to the caller's log; the reader reports to its own (silent) log.
int OpenLangIndex(XLogBase& log, XLogBase& diagnostics, XFile& textFile, const char* textPath,
                  const char* indexPath, const TLangOptions& options, TLangProgress* progress,
                  TLangIndex& table, TLangIndexHeader& header);

// The check value of a translation text file: CRC-32 over every line that is neither empty nor a
// comment, without its line end and trailing blanks. The progress display sees each line number.
uint32_t LangFileCrc(XFile& textFile, TLangProgress* progress);

// The standard CRC-32 of a block.
uint32_t LangCrc32(const void* data, unsigned n, uint32_t crc = 0);
