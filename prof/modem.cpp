// The modem profile: modems, their commands and result texts.
#include "prof/modem.h"

namespace {

// Each row ties a result text's key to its place in the record. One loop over the rows serves the
// defaults, the reading and the writing alike, so a new text needs a row here besides its field
// and its key function.
struct TResponseKey {
    const char* (*Key)();
    size_t Offset;
    unsigned Size;
    const char* Default;
};

// A single name picks both the key function of TModemProfile and the member of
// TModemResponseOptions, so the two must be spelled alike. The size is taken from the member array
// and follows any change to it.
#define KAZ_RESPONSE(field, def)                                                                             \
    {                                                                                                        \
        &TModemProfile::field, offsetof(TModemResponseOptions, field), sizeof(TModemResponseOptions::field), \
            def                                                                                              \
    }
const TResponseKey kResponses[] = {
    KAZ_RESPONSE(Ok, "OK"),           KAZ_RESPONSE(Connect, "CONNECT"),
    KAZ_RESPONSE(Ring, "RING"),       KAZ_RESPONSE(Nocarrier, "NO CARRIER"),
    KAZ_RESPONSE(Error, "ERROR"),     KAZ_RESPONSE(Nodialtone, "NO DIAL TONE"),
    KAZ_RESPONSE(Busy, "BUSY"),       KAZ_RESPONSE(Noanswer, "NO ANSWER"),
    KAZ_RESPONSE(Ringing, "RINGING"), KAZ_RESPONSE(Voice, "VOICE"),
    KAZ_RESPONSE(Noconnect1, ""),     KAZ_RESPONSE(Noconnect2, ""),
};
#undef KAZ_RESPONSE

// The offset counts bytes, hence the step through char*.
char* Field(TModemResponseOptions& o, const TResponseKey& k) {
    return reinterpret_cast<char*>(&o) + k.Offset;
}

} // namespace

void TModemResponseOptions::SetDefaultValues() {
    for (const TResponseKey& k : kResponses)
        szcopy(Field(*this, k), k.Default, k.Size);
}

TModemProfile::TModemProfile(TProfileFullPath& path, const char* name)
    : TProfile(path, name ? name : DefaultProfileName()) {
    // The response overloads take no tag and use CurrentModem as it stands, so it is given one
    // before any modem is chosen.
    CurrentModem.Set(Modem(), "@");
}

void TModemProfile::GetData(TModemOptions& o, const char* tag) {
    TLockProfile lock(*this);
    // Comes before Section is taken below, because the section belongs to the tag handled here.
    GetTagName(*this, Modem(), CurrentModem, tag, o.Tag, sizeof o.Tag, o.Name, sizeof o.Name);
    const char* s = CurrentModem.Section;
    GetText(*this, s, Preinit(), o.Preinit);
    GetText(*this, s, Init(), o.Init);
    GetText(*this, s, Deinit(), o.Deinit);
    o.ModemAnswers = GetInt16(*this, s, ModemAnswers());
    o.CarrierOn = GetInt16(*this, s, CarrierOn());
    GetText(*this, s, Answer(), o.Answer);
    GetText(*this, s, Abort(), o.Abort);
    GetText(*this, s, Hangup(), o.Hangup);
    GetText(*this, s, DialPrefix(), o.DialPrefix);
    GetText(*this, s, DialSuffix(), o.DialSuffix);
    GetText(*this, s, Prefix2(), o.Prefix2);
    // Works on the modem selected above and takes the profile lock a second time while it is still
    // held, so the lock has to nest.
    GetData(o.Response);
}

void TModemProfile::WriteData(TModemOptions& o) {
    TLockProfile lock(*this);
    // On failure nothing of the record is written, the result texts included.
    if (!WriteTagName(*this, Modem(), CurrentModem, o.Tag, sizeof o.Tag, o.Name, GetProfileLog())) return;
    const char* s = CurrentModem.Section;
    WriteString(s, Preinit(), o.Preinit);
    WriteString(s, Init(), o.Init);
    WriteString(s, Deinit(), o.Deinit);
    WriteInt(s, ModemAnswers(), o.ModemAnswers);
    WriteInt(s, CarrierOn(), o.CarrierOn);
    WriteString(s, Answer(), o.Answer);
    WriteString(s, Abort(), o.Abort);
    WriteString(s, Hangup(), o.Hangup);
    WriteString(s, DialPrefix(), o.DialPrefix);
    WriteString(s, DialSuffix(), o.DialSuffix);
    WriteString(s, Prefix2(), o.Prefix2);
    WriteData(o.Response);
}

void TModemProfile::GetData(TModemResponseOptions& o) {
    TLockProfile lock(*this);
    for (const TResponseKey& k : kResponses) {
        char* f = Field(o, k);
        if (!GetString(CurrentModem.Section, k.Key(), f, k.Size)) szcopy(f, k.Default, k.Size);
    }
}

void TModemProfile::WriteData(TModemResponseOptions& o) {
    TLockProfile lock(*this);
    for (const TResponseKey& k : kResponses) {
        const char* f = Field(o, k);
        // The comparison is exact: "BUSY" goes out as null, "busy" as itself. GetData fills a text
        // it cannot read from the same table, so changing a default there also changes the modems
        // that relied on it.
        WriteString(CurrentModem.Section, k.Key(), strcmp(f, k.Default) == 0 ? nullptr : f);
    }
}
