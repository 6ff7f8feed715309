// Edit controls that move one field of a dialog's record: the text is normalised when the record is
// loaded, when the field loses the focus and when the record is read back, so no malformed value is
// ever stored (paths, numbers, addresses, address lists, groups, line tags, nodelist filters, hours).
#pragma once
#include "platform/win/control.h"
#include "util/address.h"
#include <memory>

class TStringCat;

class TZazEdit : public TEdit {
public:
    // textLen: the record field's size in bytes (the terminator included).
    TZazEdit(TWindow* parent, int resourceId, UINT textLen, TModule* module = nullptr);

    UINT Transfer(void* buffer, TTransferDirection direction) override;
    // Normalises the shown text (DoUpdateText) and shows it again.
    void UpdateText();
    void EvKillFocus(HWND getFocus) override;
    // Rewrites the text in place; the base keeps it.
    virtual void DoUpdateText(TStringCat& text);

    void SetInt(int value);
    void SetLong(long value);
    // The leading decimal number of the text (0 when there is none), held within the field's range.
    int GetInt() const;   // 16-bit, at most 9 characters read
    long GetLong() const; // 32-bit, at most 19 characters read

protected:
    // The shown text, normalised.
    std::string Normalised(const char* text);
};

class TZazEditPath : public TZazEdit {
public:
    TZazEditPath(TWindow* parent, int resourceId, UINT textLen, const char* browseTitle,
                 TModule* module = nullptr);
    // The "..." button: picks a file, starting in the folder of the current text.
    void CmEditPath();

protected:
    std::string BrowseTitle;
};

class TZazEditInt : public TZazEdit {
public:
    TZazEditInt(TWindow* parent, int resourceId, TModule* module = nullptr)
        : TZazEdit(parent, resourceId, 10, module) {}
    UINT Transfer(void* buffer, TTransferDirection direction) override; // int16_t
};

class TZazEditLong : public TZazEdit {
public:
    TZazEditLong(TWindow* parent, int resourceId, TModule* module = nullptr)
        : TZazEdit(parent, resourceId, 20, module) {}
    UINT Transfer(void* buffer, TTransferDirection direction) override; // int32_t
};

// A full address, completed from the last one shown (at first the system's main address).
class TZazEditAddress : public TZazEdit {
public:
    TZazEditAddress(TWindow* parent, int resourceId, UINT textLen, TModule* module = nullptr);
    UINT Transfer(void* buffer, TTransferDirection direction) override;
    void DoUpdateText(TStringCat& text) override;
    // Parses the text (at most size bytes, cut) as this edit's kind of address, completes it and writes
    // the full form back; keeps it as the last address.
    virtual void ParseGetAddress(char* text, unsigned size);
    const TAddressX& GetLastAddress() const { return Last; }

protected:
    virtual std::unique_ptr<TAddressX> MakeAddress() const { return std::make_unique<TAddressX>(); }
    TAddressX Last;
};

// A route target: "Direct", "Boss", "Host" or an address.
class TZazEditAddressTo : public TZazEditAddress {
public:
    using TZazEditAddress::TZazEditAddress;
    void ParseGetAddress(char* text, unsigned size) override;

protected:
    std::unique_ptr<TAddressX> MakeAddress() const override;
};

// An address pattern with "All" parts.
class TZazEditAddressWild : public TZazEditAddress {
public:
    using TZazEditAddress::TZazEditAddress;

protected:
    std::unique_ptr<TAddressX> MakeAddress() const override;
};

// A list of addresses, sorted, without repeats, in its short form.
class TZazEditAddressList : public TZazEdit {
public:
    TZazEditAddressList(TWindow* parent, int resourceId, UINT textLen, TModule* module = nullptr);
    void DoUpdateText(TStringCat& text) override;
};

class TZazEditZazGroups : public TZazEdit {
public:
    TZazEditZazGroups(TWindow* parent, int resourceId, TModule* module = nullptr);
    UINT Transfer(void* buffer, TTransferDirection direction) override; // 40 bytes
    void DoUpdateText(TStringCat& text) override;
};

class TZazEditLineTags : public TZazEdit {
public:
    TZazEditLineTags(TWindow* parent, int resourceId, TModule* module = nullptr);
    UINT Transfer(void* buffer, TTransferDirection direction) override; // 30 bytes
    void DoUpdateText(TStringCat& text) override;
};

class TZazEditNlFilter : public TZazEdit {
public:
    TZazEditNlFilter(TWindow* parent, int resourceId, TModule* module = nullptr);
    UINT Transfer(void* buffer, TTransferDirection direction) override; // 80 bytes
    void DoUpdateText(TStringCat& text) override;
};

// A time of day or a length, "%02d:%02d"; hours at or above the limit give limit:00 (0: 23:59 at most).
class TZazEditHour : public TZazEdit {
public:
    TZazEditHour(TWindow* parent, int resourceId, unsigned hourLimit, TModule* module = nullptr);
    UINT Transfer(void* buffer, TTransferDirection direction) override; // 16-bit minutes
    void DoUpdateText(TStringCat& text) override;

protected:
    unsigned Limit;
};

// A list of start times, sorted, without repeats ("0800 1700").
class TZazEditHourList : public TZazEdit {
public:
    using TZazEdit::TZazEdit;
    void DoUpdateText(TStringCat& text) override;
};
