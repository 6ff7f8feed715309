// How the system names itself: the one shared version object (product, versions, programs, help
// file, FidoNet product identification, the kind text of replies and the session-ending flag), and
// the operating system's version for the about box.
#pragma once
#include <cstdint>

// The one version of the system: the about box, the EMSI data, tear lines and packet headers all
// show this.
#define KAZORIN_VERSION "0.400"

class TKazorinVersion {
public:
    int16_t sessionEnding; // 1 while the desktop session asks to end, or has ended
    char kind[80];         // how this copy names itself in replies
    char productName[20];  // "Kazorin"
    char version[40];      // "0.400"
    char version2[40];     // "0.400"
    char platform[10];
    int16_t versionMajor; // 0
    int16_t versionMinor; // 400
    int16_t versionThird; // 0
    char system[40];
    char productVersion[80];    // "Kazorin 0.400"
    char lineProgramName[10];   // "Tolvern"
    char serverProgramName[10]; // "Vesk"
    char tosserProgramName[10]; // "Marrok"
    char lineProgramFile[20];
    char serverProgramFile[20];
    char tosserProgramFile[20];
    char helpFile[20]; // "kazorin.hlp"
    uint16_t productCode;
    uint8_t productCodeHigh;
    uint8_t productCodeLow;
    char productCodeText[10]; // four upper-case hexadecimal digits
    uint8_t productData[4];   // the product-specific bytes of packet headers

    TKazorinVersion() { Initialize(); }
    // Clears everything and sets the texts and numbers.
    void Initialize();

    // The one object, shared by every program of this user and server name.
    static TKazorinVersion& GetKazorinVersion();

    // Cut to 79 characters; seen by every program at once.
    void SetKazorinKind(const char* text);
    void SetSessionEnding(int on) { sessionEnding = int16_t(on ? 1 : 0); }
    int GetSessionEnding() const { return sessionEnding; }

    // The revision bytes of packet headers: the major and minor numbers, each limited to 255.
    uint8_t GetRevisionMajorByte() const;
    uint8_t GetRevisionMinorByte() const;
};

// The operating system's version as the about box shows it.
class XOsVersionInfo {
public:
    int16_t reserved1 = 0;
    char systemName[30] = {};
    int16_t winMajor = 0;
    int16_t winMinor = 0;
    int16_t reserved2 = 0;
    int16_t dosMajor = 0;
    int16_t dosMinor = 0;
    char text[100] = {};

    // This machine: the system's name and kernel release; no DOS part.
    XOsVersionInfo();
    // From a packed version word (low byte major, next byte minor, high word DOS major and minor)
    // of the named system: "%s %d.%d, DOS %d.%d".
    XOsVersionInfo(const char* name, uint32_t packed);
};
