// The Qt boundary of texts: the system keeps texts in ANSI bytes (Windows-1252); Qt wants Unicode.
#pragma once
#include <QString>
#include <string>

namespace kazwin {

// ANSI bytes (at most len bytes when len >= 0, else up to the NUL) to Unicode.
QString ToQt(const char* ansi, int len = -1);
inline QString ToQt(const std::string& s) {
    return ToQt(s.c_str(), int(s.size()));
}
// Unicode to ANSI bytes; characters Windows-1252 cannot hold become '?'.
std::string FromQt(const QString& text);
// Copies the ANSI form into buf of size bytes (terminator included), cut to fit; returns the length.
int FromQt(const QString& text, char* buf, int size);

// File names are bytes on the disk, in the file system's encoding rather than ANSI: these convert
// them at the Qt boundary so that a name Qt gives back opens the same file.
QString PathToQt(const char* path);
std::string PathFromQt(const QString& path);
// Menu and control texts mark their mnemonic with '&' in both worlds; a tab in a menu text separates
// the accelerator text, which Qt takes after a tab as well.

} // namespace kazwin
