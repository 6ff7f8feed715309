// Windows-1252 to and from Unicode for the Qt boundary.
#include "platform/win/ansi.h"
#include <QFile>
#include <cstring>

namespace kazwin {
namespace {
// 0x80..0x9F of Windows-1252; 0 marks the five bytes it leaves undefined (kept as C1 controls).
const char16_t kHigh[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                            0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                            0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                            0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
} // namespace

QString ToQt(const char* ansi, int len) {
    QString out;
    if (!ansi) return out;
    if (len < 0) len = int(strlen(ansi));
    out.reserve(len);
    for (int i = 0; i < len; ++i) {
        unsigned char c = (unsigned char)ansi[i];
        // A NUL ends the text even when len reaches past it, so a std::string with an embedded NUL
        // is cut there.
        if (c == 0) break;
        // Byte 0x85 takes entry 5, U+2026; an undefined byte such as 0x81 finds 0 and keeps its
        // value as U+0081.
        if (c >= 0x80 && c < 0xA0 && kHigh[c - 0x80])
            out.append(QChar(kHigh[c - 0x80]));
        else
            out.append(QChar(char16_t(c)));
    }
    return out;
}

std::string FromQt(const QString& text) {
    std::string out;
    out.reserve(text.size());
    // This walks UTF-16 units, so a character stored as a surrogate pair gives two '?'.
    for (QChar ch : text) {
        char16_t u = ch.unicode();
        if (u < 0x80 || (u >= 0xA0 && u < 0x100)) {
            out.push_back(char(u));
            continue;
        }
        char b = '?';
        // The index gives the byte back: U+2026 at 5 becomes 0x85. The 0 entries cannot match, as
        // u is at least 0x80 here.
        for (int i = 0; i < 32; ++i)
            if (kHigh[i] == u) {
                b = char(0x80 + i);
                break;
            }
        // C1 controls keep their value, so the undefined bytes survive a round trip through ToQt.
        if (u >= 0x80 && u < 0xA0) b = char(u);
        out.push_back(b);
    }
    return out;
}

QString PathToQt(const char* path) {
    return path ? QFile::decodeName(QByteArray(path)) : QString();
}

std::string PathFromQt(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

int FromQt(const QString& text, char* buf, int size) {
    if (!buf || size <= 0) return 0;
    std::string s = FromQt(text);
    // One byte stays free for the NUL: "Hello" with size 4 gives "Hel" and returns 3, the length
    // after the cut.
    int n = int(s.size()) < size - 1 ? int(s.size()) : size - 1;
    memcpy(buf, s.data(), n);
    buf[n] = 0;
    return n;
}

} // namespace kazwin
