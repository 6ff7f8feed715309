// Little-endian numbers in byte fields: the one way every file and packet layout reads and writes
// its 16- and 32-bit words, independent of the machine's own byte order.
#pragma once
#include <cstdint>

inline uint16_t GetLe16(const unsigned char* p) {
    return (uint16_t)(p[0] | p[1] << 8);
}

inline uint32_t GetLe32(const unsigned char* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

inline void PutLe16(unsigned char* p, uint16_t v) {
    p[0] = (unsigned char)(v & 0xFF);
    p[1] = (unsigned char)(v >> 8);
}

inline void PutLe32(unsigned char* p, uint32_t v) {
    p[0] = (unsigned char)(v & 0xFF);
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}
