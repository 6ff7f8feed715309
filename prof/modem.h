// The modem profile "modem.ini": one record per modem with its commands and the result texts it
// answers with; result texts equal to the standard ones are not stored.
#pragma once
#include "prof/profile.h"

#include <cstddef>

// The array sizes count the closing zero, so Ok has room for nine characters. kResponses passes
// these sizes on when it reads and copies, so a longer standard text must still fit its field.
struct TModemResponseOptions {
    char Ok[10];
    char Connect[15];
    char Ring[10];
    char Nocarrier[15];
    char Error[10];
    char Nodialtone[20];
    char Busy[10];
    char Noanswer[15];
    char Ringing[15];
    char Voice[15];
    char Noconnect1[15];
    char Noconnect2[15];

    // All twelve texts at their standard values (both no-connect texts empty).
    void SetDefaultValues();
};
// Checked at compile time. The offsets are listed in the order of declaration, so a field that is
// added or moved has to be given the same place in this list.
static_assert(FieldsInOrder(
    {offsetof(TModemResponseOptions, Ok), offsetof(TModemResponseOptions, Connect),
     offsetof(TModemResponseOptions, Ring), offsetof(TModemResponseOptions, Nocarrier),
     offsetof(TModemResponseOptions, Error), offsetof(TModemResponseOptions, Nodialtone),
     offsetof(TModemResponseOptions, Busy), offsetof(TModemResponseOptions, Noanswer),
     offsetof(TModemResponseOptions, Ringing), offsetof(TModemResponseOptions, Voice),
     offsetof(TModemResponseOptions, Noconnect1), offsetof(TModemResponseOptions, Noconnect2)}));

// One modem's whole record. GetData and WriteData of TModemProfile name each field by hand except
// the result texts, which go through the table, so a new field needs a line in both.
struct TModemOptions {
    char Tag[20];
    char Name[80];
    char Preinit[300];
    char Init[300];
    char Deinit[50];
    int16_t ModemAnswers;
    int16_t CarrierOn;
    char Answer[50];
    char Abort[50];
    char Hangup[50];
    char DialPrefix[50];
    char DialSuffix[30];
    char Prefix2[50];
    TModemResponseOptions Response;
};
// Same check as for the result texts; Response counts as one entry here, its own members being
// covered above.
static_assert(FieldsInOrder({offsetof(TModemOptions, Tag), offsetof(TModemOptions, Name),
                             offsetof(TModemOptions, Preinit), offsetof(TModemOptions, Init),
                             offsetof(TModemOptions, Deinit), offsetof(TModemOptions, ModemAnswers),
                             offsetof(TModemOptions, CarrierOn), offsetof(TModemOptions, Answer),
                             offsetof(TModemOptions, Abort), offsetof(TModemOptions, Hangup),
                             offsetof(TModemOptions, DialPrefix), offsetof(TModemOptions, DialSuffix),
                             offsetof(TModemOptions, Prefix2), offsetof(TModemOptions, Response)}));

// Access to the modem records, one current modem at a time. Reading or writing a TModemOptions
// works through CurrentModem, and the overloads for the result texts then use the section it
// holds.
class TModemProfile : public TProfile {
public:
    // A null name selects DefaultProfileName().
    explicit TModemProfile(TProfileFullPath& path, const char* name = nullptr);

    static const char* DefaultProfileName() { return "modem.ini"; }
    // Names the kind of record and goes with the tag to form CurrentModem; the functions after it
    // give the keys within a section. These strings are what stored profiles are read by, so
    // changing one leaves existing values unread.
    static const char* Modem() { return "Modem"; }
    static const char* Preinit() { return "Preinit"; }
    static const char* Init() { return "Init"; }
    static const char* Deinit() { return "Deinit"; }
    static const char* ModemAnswers() { return "ModemAnswers"; }
    static const char* CarrierOn() { return "CarrierOn"; }
    static const char* Answer() { return "Answer"; }
    static const char* Abort() { return "Abort"; }
    static const char* Hangup() { return "Hangup"; }
    static const char* DialPrefix() { return "DialPrefix"; }
    static const char* DialSuffix() { return "DialSuffix"; }
    static const char* Prefix2() { return "Prefix2"; }
    // From here on the function names must match the members of TModemResponseOptions, since the
    // response table takes the address of each by the member's name.
    static const char* Ok() { return "Ok"; }
    static const char* Connect() { return "Connect"; }
    static const char* Ring() { return "Ring"; }
    static const char* Nocarrier() { return "Nocarrier"; }
    static const char* Error() { return "Error"; }
    static const char* Nodialtone() { return "Nodialtone"; }
    static const char* Busy() { return "Busy"; }
    static const char* Noanswer() { return "Noanswer"; }
    static const char* Ringing() { return "Ringing"; }
    static const char* Voice() { return "Voice"; }
    static const char* Noconnect1() { return "Noconnect1"; }
    static const char* Noconnect2() { return "Noconnect2"; }

    // Fills options.Response too, so no separate call for the result texts is needed.
    void GetData(TModemOptions& options, const char* tag);
    void WriteData(TModemOptions& options);
    // In the current modem section.
    void GetData(TModemResponseOptions& options);
    void WriteData(TModemResponseOptions& options);

    // Shared by all four data methods: a call for another modem also moves the section that the
    // response overloads work in.
    TProfileTag CurrentModem;
};
