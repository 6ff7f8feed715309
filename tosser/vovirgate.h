// The tosser's gateway to the Vovir database: netmail to the gateway's address becomes Vovir
// e-mail, echomail exported to the gateway goes into the conference mapped to its area, and two
// export runs bring e-mail to the "Fido" user back as netmail and new conference messages back as
// echomail. Everything goes over the Vovir DDE client; vovir.ini holds the settings and the map of
// conference ids to area tags.
#pragma once
#include "fido/vovir.h"
#include "prof/route.h"
#include "util/address.h"
#include "util/log.h"

#include <cstdint>
#include <string>
#include <vector>

class TFidoTosser;

class TVovirFido : public TLogOwner {
public:
    static constexpr const char* DatabaseName = "Vovir database";
    static constexpr int MaxMapEntries = 1000;
    // Room for a text behind the record in the 50000-byte work buffer.
    static constexpr unsigned MailTextCapacity = 49474;
    static constexpr unsigned MessageTextCapacity = 49763;
    static constexpr unsigned ImportTextLimit = 30000;
    static constexpr unsigned ExportTextLimit = 29999;
    static constexpr uint32_t NewId = 0x80000000u;

    // Record offsets of the fields the gateway uses.
    enum : unsigned {
        MailRecipient = 4,
        MailSender = 112,
        MailSenderFirst = 116,
        MailSenderMiddle = 137,
        MailSenderLast = 158,
        MailSenderHandle = 179,
        MailDate = 220,
        MailDate2 = 224,
        MailAttach = 228,
        MailSubject = 484,
        MsgSubjectId = 4,
        MsgDate2 = 8,
        MsgReply = 12,
        MsgUser = 16,
        MsgRecipientName = 83,
        MsgAuthor = 124,
        MsgAuthorFirst = 128,
        MsgAuthorMiddle = 149,
        MsgAuthorLast = 170,
        MsgAuthorHandle = 191,
        MsgDate = 232,
        SubjectConference = 4,
        SubjectText = 8,
        ConferenceDescription = 4
    };

    explicit TVovirFido(TFidoTosser& tosser);
    ~TVovirFido();
    TVovirFido(const TVovirFido&) = delete;
    TVovirFido& operator=(const TVovirFido&) = delete;

    bool OpenVovir();
    void CloseVovir();
    bool IsVovirAddress(const TAddress& a) const;
    void LogVovirTotals();
    // The tosser's current netmail into Vovir; false leaves it to the netmail area.
    bool ImportMail();
    // The tosser's current echomail copy into its conference. A message whose area has no
    // conference while creation is off is logged and passed over (true): it must not stop the
    // toss of everything behind it.
    bool ImportConferenceMessage();
    bool ScanConferences();
    bool ScanMail();

    bool IsOpen() const { return Open != 0; }
    bool IsEnabled() const { return Open && Options.Enabled; }
    unsigned long GetMoved() const { return MailIn + MailOut + ConfIn + ConfOut; }
    unsigned long MailIn = 0, MailOut = 0, ConfIn = 0, ConfOut = 0;

    // The names in an attach subject that are files in the folder; the rest are dropped.
    static std::string ArrivedFiles(const char* subject, const char* folder, unsigned max);
    // "to: name, address" as the first line of an e-mail text: the name and address, and the text
    // behind the line; false when the line is not there or lacks the address.
    static bool ParseToLine(const std::string& text, std::string& name, TAddress& address, std::string& rest);
    // FidoNet line ends into CR LF and back.
    static std::string ToWindowsLines(const char* text, size_t n);
    static std::string ToFidoLines(const std::string& text);

private:
    struct TMapEntry {
        int32_t Id;
        char Tag[40];
    };

    void VovirPause();
    bool LoadConferenceMap();
    void SortMap(int order);
    bool FindConferenceById(long id);
    bool FindConferenceByTag(const char* tag);
    bool CreateConference(const char* tag);
    bool FindAreaConference(const char* tag);
    bool FindRecipient(const char* name, long& id);
    std::string CopyFidoText(unsigned capacity);
    bool ScanConference(TVovirConference& conference);
    bool ScanSubject(TVovirSubject& subject);
    bool ExportConferenceMessage(long id);
    bool ExportMailMessage(long id);
    std::string AuthorName(const TVovirMessage& m) const;
    std::string SenderName(const TVovirMail& m) const;
    bool IsKnownConference(long id) const;

    TFidoTosser& Tosser;
    TVovirDdeClient Client;
    TVovirProfile Profile;
    TVovirConferenceArray Conferences;
    std::vector<long> DatabaseConferences;
    std::vector<TMapEntry> Map;
    int16_t MapOrder = 0; // 0 unsorted, 1 by id, 2 by tag
    int Current = -1;
    TVovirOptions Options{};
    TAddressX GateAddress;
    TAddressX OwnAddress;
    long VovirUser = -1, FidoUser = -1;
    unsigned long StartTime = 0;
    int16_t Open = 0;
};
