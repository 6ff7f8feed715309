// The two character sets of the system: texts inside it are ANSI (Windows-1252); mail, packets and
// the DOS side use the OEM set (CP437 unless the configuration names another page). Conversion is
// byte for byte, so a text keeps its length; a character the other set lacks becomes '?'.
#pragma once
#include <cstddef>
#include <string>

namespace kazplat {

constexpr char kCodePageSubstitute = '?';

// Chooses the OEM page: a number ("850") or an iconv name ("CP866", "IBM850"). False (page kept)
// when the name is not one iconv knows. The choice holds for all threads of the process.
bool SetOemCodePage(const char* page);
// The iconv name of the OEM page in use ("CP437" by default).
std::string OemCodePage();

// Bounded forms: at most dstSize - 1 bytes, always terminated (nothing written when dstSize is 0).
// The count of bytes written, terminator excluded.
size_t AnsiToOemBounded(const char* src, char* dst, size_t dstSize);
size_t OemToAnsiBounded(const char* src, char* dst, size_t dstSize);

} // namespace kazplat

// The Windows names, as the system's code calls them. The first two convert up to the terminator
// and give 1; the destination must hold as many bytes as the source, terminator included. The Buff
// forms convert exactly len bytes, terminators included. All may convert in place.
int AnsiToOem(const char* src, char* dst);
int OemToAnsi(const char* src, char* dst);
void AnsiToOemBuff(const char* src, char* dst, unsigned len);
void OemToAnsiBuff(const char* src, char* dst, unsigned len);
