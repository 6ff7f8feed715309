// A log for tests that keeps the text of every line written to it.
#pragma once
#include "util/log.h"

#include <string>
#include <vector>

class TCaptureLog : public TLogWrite {
public:
    int PutOneLine(const TLogLevel&, const char* text, unsigned len) override {
        lines.emplace_back(text ? std::string(text, len) : std::string());
        return 1;
    }
    // Whether some line holds this text.
    bool Has(const std::string& part) const {
        for (const std::string& l : lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    void Clear() { lines.clear(); }
    std::vector<std::string> lines;
};
