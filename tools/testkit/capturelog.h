// A log for tests that keeps the text of every line written to it.
#pragma once
#include "util/log.h"

#include <string>
#include <vector>

class TCaptureLog : public TLogWrite {
public:
    int PutOneLine(const TLogLevel& level, const char* text, unsigned len) override {
        lines.emplace_back(text ? std::string(text, len) : std::string());
        marks.push_back(level.mark);
        return 1;
    }
    // The mark of the first line that holds this text ('!' an error, ' ' a normal line), 0 when none.
    char MarkOf(const std::string& part) const {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find(part) != std::string::npos) return marks[i];
        return 0;
    }
    // Whether some line holds this text.
    bool Has(const std::string& part) const {
        for (const std::string& l : lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    void Clear() {
        lines.clear();
        marks.clear();
    }
    std::vector<std::string> lines;
    std::vector<char> marks;
};
