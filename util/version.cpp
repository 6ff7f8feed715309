// The shared version object lives in a block of the shared segment; the first program to find the
// block empty fills it, later ones keep what is there (a kind text set meanwhile included). The
// segment outlives the programs, so a block filled by another build is filled anew.
#include "util/version.h"

#include "platform/sharedseg.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <sys/utsname.h>

namespace {

template <size_t N> void Put(char (&field)[N], const char* text) {
    snprintf(field, N, "%s", text);
}

struct VersionBlock {
    uint32_t ready; // the stamp of the build that filled the block; 0 while empty
    TKazorinVersion version;
};

// This build's texts and numbers as one value (the kind and the session flag left out: programs
// change those). Never 0.
uint32_t BuildStamp() {
    static const uint32_t stamp = [] {
        TKazorinVersion v;
        unsigned char bytes[sizeof v];
        memcpy(bytes, &v, sizeof v);
        memset(bytes + offsetof(TKazorinVersion, kind), 0, sizeof v.kind);
        memset(bytes + offsetof(TKazorinVersion, sessionEnding), 0, sizeof v.sessionEnding);
        uint32_t h = 2166136261u;
        for (unsigned char b : bytes)
            h = (h ^ b) * 16777619u;
        return h ? h : 1u;
    }();
    return stamp;
}

// Product code 0xFE: the code FidoNet lists reserve for products without one of their own.
constexpr uint16_t kProductCode = 0x00FE;

} // namespace

void TKazorinVersion::Initialize() {
    memset(this, 0, sizeof *this);
    Put(productName, "Kazorin");
    Put(version, KAZORIN_VERSION);
    Put(version2, KAZORIN_VERSION);
    Put(platform, "linux");
    versionMajor = 0;
    versionMinor = 400;
    versionThird = 0;
    Put(system, "Linux");
    snprintf(productVersion, sizeof productVersion, "%s %s", productName, version);
    Put(kind, productVersion);
    Put(lineProgramName, "Tolvern");
    Put(serverProgramName, "Vesk");
    Put(tosserProgramName, "Marrok");
    // The programs as they are installed here (no extension on this platform).
    Put(lineProgramFile, "tolvern");
    Put(serverProgramFile, "vesk");
    Put(tosserProgramFile, "marrok");
    Put(helpFile, "kazorin.hlp");
    productCode = kProductCode;
    productCodeHigh = uint8_t(kProductCode >> 8);
    productCodeLow = uint8_t(kProductCode & 0xFF);
    snprintf(productCodeText, sizeof productCodeText, "%04X", unsigned(kProductCode));
}

TKazorinVersion& TKazorinVersion::GetKazorinVersion() {
    // Looked up each time: the block follows the server name, which a program sets after start.
    VersionBlock* b = kazplat::SharedBlock<VersionBlock>("util.version");
    if (!b) {
        static TKazorinVersion local;
        return local;
    }
    uint32_t stamp = BuildStamp();
    if (__atomic_load_n(&b->ready, __ATOMIC_ACQUIRE) != stamp) {
        kazplat::SharedLock lock;
        // Empty, or left by another build (an earlier run before an update): its numbers would go
        // into our packets and handshakes.
        if (b->ready != stamp) {
            b->version.Initialize();
            __atomic_store_n(&b->ready, stamp, __ATOMIC_RELEASE);
        }
    }
    return b->version;
}

void TKazorinVersion::SetKazorinKind(const char* text) {
    kazplat::SharedLock lock;
    Put(kind, text ? text : "");
}

uint8_t TKazorinVersion::GetRevisionMajorByte() const {
    return versionMajor < 0 ? 0 : versionMajor > 255 ? 255 : uint8_t(versionMajor);
}

uint8_t TKazorinVersion::GetRevisionMinorByte() const {
    return versionMinor < 0 ? 0 : versionMinor > 255 ? 255 : uint8_t(versionMinor);
}

XOsVersionInfo::XOsVersionInfo() {
    struct utsname u;
    int major = 0, minor = 0;
    if (uname(&u) == 0) {
        snprintf(systemName, sizeof systemName, "%.29s", u.sysname);
        sscanf(u.release, "%d.%d", &major, &minor);
    } else {
        snprintf(systemName, sizeof systemName, "Linux");
    }
    winMajor = int16_t(major);
    winMinor = int16_t(minor);
    snprintf(text, sizeof text, "%s %d.%d", systemName, major, minor);
}

XOsVersionInfo::XOsVersionInfo(const char* name, uint32_t packed) {
    snprintf(systemName, sizeof systemName, "%s", name ? name : "");
    winMajor = int16_t(packed & 0xFF);
    winMinor = int16_t((packed >> 8) & 0xFF);
    dosMajor = int16_t((packed >> 24) & 0xFF);
    dosMinor = int16_t((packed >> 16) & 0xFF);
    snprintf(text, sizeof text, "%s %d.%d, DOS %d.%d", systemName, winMajor, winMinor, dosMajor, dosMinor);
}
