// External program command lines. The switch table is the line program's: each switch gives one
// value or refuses the whole line. The length is counted over the joined line so that the limit means
// what it meant for the one-text form, but nothing is ever shortened.
#include "session/external.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace kazdoor {

namespace {

std::string Upper(std::string s) {
    for (char& c : s)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// One switch's value; false when the switch refuses the line.
bool SwitchValue(char c, const TExternalContext& x, XLogBase& log, std::string& out) {
    char buf[40];
    switch (c) {
    case 'B':
        std::snprintf(buf, sizeof buf, "%ld", x.connectSpeed);
        out += buf;
        return true;
    case 'b':
        std::snprintf(buf, sizeof buf, "%ld", x.portSpeed);
        out += buf;
        return true;
    case 'C':
        out += x.portName.size() > 3 && x.portName[3] >= '1' && x.portName[3] <= '9' ? x.portName[3] : '?';
        return true;
    case 'E': {
        std::string t = Upper(x.connectText);
        if (t.find("MNP") != std::string::npos || t.find("ARQ") != std::string::npos ||
            t.find("REL") != std::string::npos)
            out += "MNP";
        return true;
    }
    case 'e':
        out += x.connectText;
        return true;
    case 'F':
        if (x.fossilId < 0) {
            log.Printf(1, "Cannot use switch '%%F' for this line");
            return false;
        }
        std::snprintf(buf, sizeof buf, "%ld", x.fossilId);
        out += buf;
        return true;
    case 'h':
        switch (x.portHandleType) {
        case 0:
            log.Printf(1, "Cannot use switch '%%h' if port is closed");
            return false;
        case 1:
            if (x.keptHandle < 0) {
                log.Printf(0, "TTolvernDoor::TranslateExecute K1");
                return false;
            }
            std::snprintf(buf, sizeof buf, "%d", x.keptHandle);
            out += buf;
            return true;
        case 2:
            log.Printf(1, "Cannot use 32-bit port handle '%%h' in Kazorin/win16");
            return false;
        default:
            log.Printf(1, "Unknown port handle type %d (handshake %s)", x.portHandleType, x.itemTag.c_str());
            return false;
        }
    case 'L':
        out += x.lineTag;
        return true;
    case 'n':
        out += char(x.lineLetter - 16);
        return true;
    case 'p': {
        const std::string& p = x.portName;
        if (p.size() > 3 && Upper(p.substr(0, 3)) == "COM" &&
            std::isdigit(static_cast<unsigned char>(p[3]))) {
            std::snprintf(buf, sizeof buf, "%ld", std::strtol(p.c_str() + 3, nullptr, 10) - 1);
            out += buf;
            return true;
        }
        log.Printf(1, "Cannot use handshake switch '%%p' for this line");
        return false;
    }
    case 'T':
        std::snprintf(buf, sizeof buf, "%ld", x.mailOnlyRemaining);
        out += buf;
        return true;
    default:
        log.Printf(1, "Unknown handshake switch '%%%c'", c);
        return false;
    }
}

} // namespace

void SplitProgramText(const std::string& text, std::string& program, std::string& arguments) {
    std::string::size_type b = text.find(' ');
    program = text.substr(0, b);
    arguments = b == std::string::npos ? std::string() : text.substr(b + 1);
}

bool BuildExternalCommand(const std::string& program, const std::string& arguments,
                          const TExternalContext& context, XLogBase& log, std::vector<std::string>& argv) {
    argv.clear();
    argv.push_back(program);
    bool usedHandle = false;
    std::string current;
    bool inWord = false;
    for (std::string::size_type i = 0; i < arguments.size(); ++i) {
        char c = arguments[i];
        if (c == ' ' || c == '\t') {
            if (inWord) argv.push_back(current);
            current.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c != '%') {
            current += c;
            continue;
        }
        if (i + 1 >= arguments.size()) {
            log.Printf(1, "Character '%%' found at the end of command line");
            break;
        }
        char s = arguments[++i];
        if (s == '%') {
            current += '%';
            continue;
        }
        if (s == 'h') usedHandle = true;
        if (!SwitchValue(s, context, log, current)) {
            argv.clear();
            return false;
        }
    }
    if (inWord) argv.push_back(current);
    if (context.portHandleType != 0 && !usedHandle) {
        log.Printf(1, "Port left open and switch '%%h' not used");
        argv.clear();
        return false;
    }
    std::string::size_type length = 0;
    for (const std::string& a : argv)
        length += a.size() + 1;
    if (length - 1 > ExternalCommandChars) {
        log.Printf(1, "Command line too long (%u characters at most): %s", ExternalCommandChars,
                   program.c_str());
        argv.clear();
        return false;
    }
    return true;
}

} // namespace kazdoor
