// Text fields of a dialog's transfer buffer: fixed-size character arrays that may lack a terminator.
#pragma once
#include <cstring>
#include <string>

// The text of a field of size bytes, whether or not it is terminated inside them.
inline std::string FieldText(const void* buffer, unsigned size) {
    const char* p = static_cast<const char*>(buffer);
    size_t n = 0;
    while (n < size && p[n])
        ++n;
    return std::string(p, n);
}

// Stores text into a field of size bytes, cut and terminated; the rest of the field is zero.
inline void StoreField(void* buffer, unsigned size, const std::string& text) {
    if (!buffer || size == 0) return;
    char* p = static_cast<char*>(buffer);
    memset(p, 0, size);
    memcpy(p, text.data(), text.size() < size - 1 ? text.size() : size - 1);
}
