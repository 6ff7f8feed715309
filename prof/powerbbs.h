// The PowerBBS forum file "POWRCONF.BBS": records of 273 bytes of which the system reads the
// forum name, message base and description, and changes the description or appends a forum made
// from a template. Every other byte of a record is written back as it was read.
#pragma once
#include "prof/zaz.h"
#include "util/log.h"
#include "util/stringtable.h"

#include <cstdint>

struct TMsgAreaOptions;

// One forum record as stored.
struct TPowerBBSForum0 {
    static constexpr unsigned Size = 273;
    static constexpr unsigned NameOffset = 0;
    static constexpr unsigned NameSize = 21;
    static constexpr unsigned BaseOffset = 49;
    static constexpr unsigned BaseSize = 32;
    static constexpr unsigned DescOffset = 210;
    static constexpr unsigned DescSize = 63;

    unsigned char Bytes[Size];
};

// One forum record unpacked.
struct TPowerBBSForum {
    char Name[TPowerBBSForum0::NameSize];
    char MsgBase[TPowerBBSForum0::BaseSize];
    char Description[TPowerBBSForum0::DescSize];

    // Length bytes beyond their field are taken as the field's width.
    void SetPacked(const TPowerBBSForum0& record);
    void GetPacked(TPowerBBSForum0& record) const;
};

class TPowerBBSForums : public TLogOwner {
public:
    TPowerBBSForums(TLogWrite& log, TMailerProfile& profile);

    // Lists the file in the given log; 1 when it could be opened.
    int PrintAllForums(TLogWrite& out);
    // The record numbered ForumTemplate (never record 0); 1 when a whole record was read.
    int ReadForumTemplate(TPowerBBSForum0& record);
    // Appends the record after the last whole record; 1 with its number.
    int WriteForum(TPowerBBSForum0& record, int& number);
    // Reloads the settings and lists the message-base paths of all records.
    int ReadForumFileNames();
    // The area's comment becomes the description of the forum whose message base is path.
    int UpdateForumComment(const char* path, const TMsgAreaOptions& area);

    TStringList& GetForumList() { return forums; }

private:
    void ReloadDebug();

    TMailerProfile& profile;
    TPowerBBSOptions options;
    TStringList forums;
    // The commentImp switch of the debug options, as ReadForumFileNames last took it.
    int16_t trace = 0;
};
