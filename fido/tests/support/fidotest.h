// Test helpers of the message library: a log that keeps its lines, a scratch folder, file access.
#pragma once
#include "util/log.h"

#include <string>
#include <vector>

class TCaptureLog : public TLogWrite {
public:
    std::vector<std::string> Lines;
    int PutOneLine(const TLogLevel& level, const char* text, unsigned len) override;
    bool Has(const std::string& part) const;
    void Clear() { Lines.clear(); }
};

// A fresh folder under TMPDIR (or /tmp), removed with its contents at the end.
class TScratchDir {
public:
    TScratchDir();
    ~TScratchDir();
    const std::string& Path() const { return Dir; }
    std::string operator/(const std::string& name) const { return Dir + "/" + name; }

private:
    std::string Dir;
};

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
std::vector<std::string> ListDir(const std::string& dir);
