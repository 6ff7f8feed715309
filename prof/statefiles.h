// State files of INI form that survive a restart: "restart.x" (incomplete received files),
// "tossing.x" (the tosser's sections) and "send.x" (file requests and files to send per address).
#pragma once
#include "prof/profile.h"

#include <cstdint>
#include <string>
#include <vector>

class TLogWrite;
struct TRequestFile;
struct TSendFile;

// Names that come from other systems end up as keys and values: a key that could start another
// key, a section or a comment is refused, and line breaks in a value are replaced.
bool IsSafeProfileKey(const char* key);
// Copies value into buf with CR and LF turned into '_'.
char* SafeProfileValue(char* buf, const char* value, unsigned size);

// The folder below the inbound that holds restart.x and the files being received.
std::string InboundRestartDirectory(const char* inbound);

// One received file that a broken session left incomplete. Plain record.
struct TInboundFileOptions {
    char LocalName[kPathFieldSize];
    int32_t Size;
    int32_t Time;
    char RemoteName[kPathFieldSize];
};

class TInboundProfile : public TProfile {
public:
    TInboundProfile(TProfileFullPath& path, const char* name = nullptr);

    static const char* DefaultProfileName() { return "restart.x"; }
    static const char* File() { return "File"; }
    // Files the server moved into the inbound from a session in which the remote gave its session
    // password: key the name in the inbound, value "size time address". Nodelist files are taken
    // from the inbound only when noted here, so that no caller can replace the nodelist.
    static const char* Secure() { return "Secure"; }

    // 0, with the record empty, when the key or the remote name is longer than its field.
    int GetData(TInboundFileOptions& options, const char* key);
    // 0 when the local name cannot serve as a key (nothing is written).
    int WriteData(TInboundFileOptions& options);
    // Notes a file of the inbound as come from such a session (address null: forgets it); 0 when
    // the name cannot be a key, and then nothing is noted.
    int NoteSecureFile(const char* name, unsigned long size, unsigned long time, const char* address);
    // Whether the file of that name was noted with this size and time.
    bool IsSecureFile(const char* name, unsigned long size, unsigned long time);
};

// The tosser keeps its state in these sections through the profile calls; keys it takes from
// mail (packet and archive names) go through IsSafeProfileKey first.
class TTossingProfile : public TProfile {
public:
    TTossingProfile(TProfileFullPath& path, const char* name = nullptr);

    static const char* DefaultProfileName() { return "tossing.x"; }
    static const char* PktOut() { return "PktOut"; }
    static const char* Scripter() { return "Scripter"; }
    static const char* XmailOut() { return "XmailOut"; }
    static const char* LastXmail() { return "LastXmail"; }
    static const char* LastXmailName() { return "LastXmailName"; }
    static const char* TossPacket() { return "TossPacket"; }
    static const char* AbortedPacket() { return "AbortedPacket"; }
};

// Request passwords live here, so the file is created readable by its owner only.
class TRequestProfile : public TSecretProfile {
public:
    TRequestProfile(TProfileFullPath& path, const char* name = nullptr);

    static const char* DefaultProfileName() { return "send.x"; }
    static const char* Request() { return "Request"; }
    static const char* Send() { return "Send"; }

    // 0, with the record empty, when the key is longer than its field (logged).
    int GetData(TRequestFile& file, const char* key);
    // 0, with the record empty, when the key or its value is longer than its field (logged).
    int GetData(TSendFile& file, const char* key);

    // Rewrites the whole send (or request) list of one address in a single save, so that the old
    // list stands until the new one is on disk; an empty list removes it. 0 when it could not be
    // written (the save's reason is on the log); the file is then unchanged. Empty names are passed
    // over and names that cannot be keys refused with a log line. With add the
    // names join the list in the same single save instead (a name already listed takes the new value).
    int ReplaceSendList(TLogWrite& log, const char* addressText, const std::vector<TSendFile>& files,
                        bool add = false);
    int ReplaceRequestList(TLogWrite& log, const char* addressText, const std::vector<TRequestFile>& requests,
                           bool add = false);

    TProfileTag RequestTag;
    TProfileTag SendTag;
};
