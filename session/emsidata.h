// The record of EMSI handshakes a line keeps in emsidata.x: both data packets of every handshake,
// their session passwords masked.
#pragma once
#include "util/log.h"

#include <string>

namespace kazdoor {

// The packet with the text of its password field (the third braced field) replaced by as many '*'.
// A doubled "}}" inside a field is a literal brace. A packet without three fields is returned as is.
std::string MaskEmsiPassword(const std::string& packet);

struct TEmsiRecord {
    bool incoming = false;
    std::string lineTag;
    std::string timeText;
    std::string address;
    const std::string* received = nullptr; // null: the packet is missing
    const std::string* sent = nullptr;
};

// Appends one handshake to the file; false (with a log line) when it cannot be written.
bool AppendEmsiData(const std::string& path, const TEmsiRecord& record, XLogBase& log);

} // namespace kazdoor
