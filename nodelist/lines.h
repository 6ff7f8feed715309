// Reading nodelist files line by line as FTS-0005 writes them: large blocks, each line found once.
// A line ends at CR LF, LF or a lone CR; the end-of-file mark 1Ah ends the data (it is not a line);
// every line comes with the offset of its first byte in the file.
#pragma once
#include <cstdint>
#include <string>

class TNlLineReader {
public:
    static constexpr unsigned BlockSize = 64 * 1024;
    // Room for a whole line of BlockSize bytes and its CR LF.
    static constexpr unsigned Capacity = BlockSize + 2;

    TNlLineReader() = default;
    ~TNlLineReader();
    TNlLineReader(const TNlLineReader&) = delete;
    TNlLineReader& operator=(const TNlLineReader&) = delete;

    // Opens for reading, others allowed to read and write; 0 on failure (errno value in GetError).
    int Open(const char* path);
    // Reads from memory instead of a file (the bytes must outlive the reader).
    void OpenMemory(const char* data, size_t n);
    void Close();
    int IsOpen() const { return fd >= 0 || memory; }
    // Starts again at the first line.
    int Rewind();

    // The next line (not terminated; valid until the next call), its length and the offset of its
    // first byte. A line longer than BlockSize bytes is cut there (GetCut is then set) and the
    // rest of it skipped. 0 at the end of the data or on a read error (GetError).
    int Next(const char*& text, unsigned& length, uint32_t& offset);
    int GetCut() const { return cut; }
    int GetError() const { return error; }

private:
    int Fill();

    int fd = -1;
    const char* memory = nullptr;
    size_t memorySize = 0;
    char* block = nullptr;
    const char* data = nullptr; // the bytes held: block or memory
    size_t start = 0;           // first unread byte of data
    size_t end = 0;             // end of the bytes held
    uint64_t dataOffset = 0;    // file offset of data[0]
    bool atEof = false;         // nothing more to read from the file
    bool markSeen = false;      // 1Ah met: the data ends
    bool skipRest = false;      // the rest of a cut line is still to be dropped
    int cut = 0;
    int error = 0;
};
