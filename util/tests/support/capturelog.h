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
    std::vector<std::string> lines;
};
