// Numbers and plain addresses as text without the formatted-output machinery: the tosser prints
// several for every message it stores and exports.
#pragma once
#include "util/address.h"

#include <cstdint>

// Writes v in decimal at out; the end of the digits (no terminator).
inline char* PutDecimal(char* out, unsigned v) {
    char digits[10];
    int n = 0;
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v);
    while (n)
        *out++ = digits[--n];
    return out;
}

// "zone:net/node", with ".point" when there is one, terminated; its length. The same text as
// TAddressX::GetAddress of a plain address; out holds 33 characters.
inline unsigned PutAddressText(char* out, const TAddress& a) {
    char* p = PutDecimal(out, a.Zone);
    *p++ = ':';
    p = PutDecimal(p, a.Net);
    *p++ = '/';
    p = PutDecimal(p, a.Node);
    if (a.Point) {
        *p++ = '.';
        p = PutDecimal(p, a.Point);
    }
    *p = 0;
    return unsigned(p - out);
}
