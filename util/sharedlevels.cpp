// Trace levels in the shared segment.
#include "util/sharedlevels.h"

#include "platform/sharedseg.h"
#include "util/strings.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// The block: a ready word, then the levels.
constexpr size_t kLevelsOffset = alignof(TLogLevel) > sizeof(uint32_t) ? alignof(TLogLevel)
                                                                       : sizeof(uint32_t);

} // namespace

TLogLevel* SharedLogLevels(const char* blockName, const TSharedLevelDefault* defaults, int n) {
    if (n <= 0) return nullptr;
    const size_t size = kLevelsOffset + sizeof(TLogLevel) * (size_t)n;
    void* block = kazplat::SharedBlockRaw(blockName, size, alignof(uint32_t));
    if (!block) block = calloc(1, size); // lives as long as the program
    if (!block) return nullptr;
    uint32_t* ready = static_cast<uint32_t*>(block);
    TLogLevel* levels = reinterpret_cast<TLogLevel*>(static_cast<char*>(block) + kLevelsOffset);
    kazplat::SharedLock lock;
    if (*ready != 1) {
        for (int i = 0; i < n; i++) {
            levels[i].enabled = (int16_t)(defaults[i].enabled != 0);
            levels[i].mark = defaults[i].mark;
            szcopy(levels[i].name, defaults[i].name, sizeof levels[i].name);
        }
        *ready = 1;
    }
    return levels;
}
