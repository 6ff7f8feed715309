// Translation of user-visible texts: TLangTrans shows the current language's text for an English one.
#pragma once

class TLangTrans {
public:
    enum TAs { AsIs = 0, AsOem = 1 }; // AsOem: converted to the OEM character set for DOS programs/files

    explicit TLangTrans(const char* text, TAs as = AsIs);
    ~TLangTrans();
    TLangTrans(const TLangTrans&) = delete;
    TLangTrans& operator=(const TLangTrans&) = delete;

    // Valid while this object lives.
    const char* GetString() const { return show; }
    operator const char*() const { return show; }

private:
    char* owned = nullptr;
    const char* show;
};
