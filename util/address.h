// FidoNet addresses: the plain four-part value, the parser/printer with its overridable steps, address
// patterns with "All" parts, routing targets ("Direct", "Boss", "Host") and the system's main address.
#pragma once
#include <cstdint>

// zone:net/node.point, each an unsigned 16-bit number. 0xFFFF means "any" in patterns and targets.
struct TAddress {
    uint16_t Zone = 0;
    uint16_t Net = 0;
    uint16_t Node = 0;
    uint16_t Point = 0;

    static constexpr uint16_t Wild = 0xFFFF;

    constexpr TAddress() = default;
    constexpr TAddress(uint16_t zone, uint16_t net, uint16_t node, uint16_t point = 0)
        : Zone(zone), Net(net), Node(node), Point(point) {}

    void SetAddress(const TAddress& a) { *this = a; }
    // -1, 0 or 1 by zone, net, node and point as unsigned numbers, so wild parts sort last.
    int Compare(const TAddress& a) const;
    bool operator==(const TAddress& a) const { return Compare(a) == 0; }
    bool operator!=(const TAddress& a) const { return Compare(a) != 0; }
    bool operator<(const TAddress& a) const { return Compare(a) < 0; }
};

// An address with the text grammar; derived classes change how parts and whole words read and print.
class TAddressX : public TAddress {
public:
    constexpr TAddressX() = default;
    constexpr TAddressX(const TAddress& a) : TAddress(a) {}
    constexpr TAddressX(uint16_t zone, uint16_t net, uint16_t node, uint16_t point = 0)
        : TAddress(zone, net, node, point) {}
    TAddressX(const TAddressX&) = default;
    TAddressX& operator=(const TAddressX&) = default;
    TAddressX& operator=(const TAddress& a) {
        SetAddress(a);
        BadNumber = false;
        return *this;
    }
    virtual ~TAddressX() = default;

    // One part from its text: optional blanks and sign, digits up to the first non-digit; a text
    // without digits reads as 0; a number outside 0..65535 reads as 0 (no wrap-around) and marks
    // the address as bad (IsBadNumber).
    virtual uint16_t ParseAddressNumber(const char* text);
    // Writes one part; nonzero when it is a wildcard, which hides the parts below it.
    virtual int GetAddressNumber(unsigned short value, char* out) const;
    virtual void AfterParse() {}
    virtual int ParseShortcuts(const char* token, int length) { return 0; }
    virtual int GetShortcuts(char* out) const { return 0; }

    TAddressX& ParseAddress(const char* text);
    // Writes the printed form; the buffer holds 33 characters.
    char* GetAddress(char* out) const;
    // Completes the missing parts from def; an address with a bad number stays as it is, so it
    // never turns into another valid address.
    TAddressX& SetDefault(const TAddressX& def);
    // The last ParseAddress met a number out of range.
    bool IsBadNumber() const { return BadNumber; }
    // Parses text into work, completes it from def and writes the full form back into text (33 bytes).
    void SetDefault(const TAddressX& def, char* text, TAddressX& work) const;

protected:
    bool BadNumber = false;
};

// A pattern: a 0xFFFF part matches anything and reads/prints as "All".
class TAddressWild : public TAddressX {
public:
    using TAddressX::TAddressX;
    using TAddressX::operator=;
    TAddressWild() = default;

    static const TAddressWild& All();
    static const char* cszAll() { return "All"; }

    bool Match(const TAddressX& a) const;
    bool IsWildcard() const;

    uint16_t ParseAddressNumber(const char* text) override;
    int GetAddressNumber(unsigned short value, char* out) const override;
    void AfterParse() override;
    int ParseShortcuts(const char* token, int length) override;
    int GetShortcuts(char* out) const override;
};

// A routing target: a 0xFFFF part is taken from the destination being routed.
class TAddressTo : public TAddressX {
public:
    using TAddressX::TAddressX;
    using TAddressX::operator=;
    TAddressTo() = default;

    static const TAddressTo& Direct();
    static const TAddressTo& Boss();
    static const TAddressTo& Host();

    void GetRoute(const TAddressX& dest, TAddress& route) const;

    int ParseShortcuts(const char* token, int length) override;
    int GetShortcuts(char* out) const override;
};

// The printed form of one address, for log lines and messages.
class TAddressString {
public:
    static constexpr unsigned Size = 33;
    TAddressString() { Text[0] = 0; }
    TAddressString(const TAddressX& a) { a.GetAddress(Text); }
    TAddressString& operator=(const TAddressX& a) {
        a.GetAddress(Text);
        return *this;
    }
    const char* GetString() const { return Text; }
    operator const char*() const { return Text; }

private:
    char Text[Size];
};

// The system's main address, 0:0/0 until the configuration sets it; shared by all programs.
TAddress& GetMainKazorinAddress();
void SetMainKazorinAddress(const TAddress& a);
