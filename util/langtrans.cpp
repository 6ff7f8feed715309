// Translation of user-visible texts.
#include "util/langtrans.h"

#include <cstring>

TLangTrans::TLangTrans(const char* text, TAs as) : show(text) {
    if (as == AsOem && text) {
        size_t n = std::strlen(text) + 1;
        owned = new char[n];
        std::memcpy(owned, text, n);
        show = owned;
    }
}

TLangTrans::~TLangTrans() { delete[] owned; }
