// The line link: the one DDE conversation between a line program and the server. The wire contract
// is written out at the top of linklink.cpp; this header holds its names and the helpers both ends
// use to build and read the texts.
#pragma once
#include <cstdint>
#include <string>

namespace kazlink {

constexpr const char* Topic = "Vesk";
constexpr const char* TosserItem = "Marrok";
// Longest item name the server reads of an advise start, a request and a poke.
constexpr unsigned AdvItemChars = 19;
constexpr unsigned RequestItemChars = 499;
constexpr unsigned PokeItemChars = 99;

// The advise kinds the server sends a line program.
enum TPost : int16_t {
    PostNone = 0,
    PostOpenLine = 1,
    PostCloseLine = 2,
    PostExit = 3,
    PostCallPending = 4,
    PostCallNotPending = 5,
    PostSendNextFile = 6,
    PostInitNodelist = 7,
    PostDeinitNodelist = 8,
    PostBehaviour = 9,
    PostExternalClosed = 10,
};
constexpr int PostKinds = 11;
// The name sent for a kind; "None" for any number outside the list.
const char* PostName(int kind);
// The kind of a name the line received; PostNone for a name that is none of them (and for "None").
TPost FindPost(const std::string& name);

// The executes a line sends, in the order the server tries them.
enum TCommand : int16_t {
    CmdCanOpenPort,
    CmdTolvernReady,
    CmdPortOpened,
    CmdPortClosed,
    CmdExternalClosed,
    CmdCanCall,
    CmdCannotCall,
    CmdStartCallIn,
    CmdStartCallOut,
    CmdCallCompleted,
    CmdStartMailSession,
    CmdMailSessionCompleted,
    CmdStartSending,
    CmdKeepSession,
    CmdStartSend3,
    CmdNotifyFileSent,
    CmdSendingDone,
    CmdStartReceiving,
    CmdNotifyFileReceived,
    CmdReceivingDone,
    CommandCount,
    CmdUnknown = -1,
};
const char* CommandName(int command);
// Exact match, letter case included; CmdUnknown otherwise.
TCommand FindCommand(const char* name);

// Session result codes carried as decimal arguments (none: no call has ended yet).
enum TSessionCode : int16_t {
    SessionNone = 0,
    SessionBusy = 1,
    SessionNoConnect = 2,
    SessionFailure = 3,
    SessionSuccess = 4,
    SessionStop = 5
};

// The requests a line sends and the blocks it pokes.
constexpr const char* RequestCallAddress = "GetCallAddress";
constexpr const char* RequestSendFile = "GetSendFile";
constexpr const char* RequestQueryFile = "QueryFile";
constexpr const char* RequestMailOnlyRemaining = "MailOnlyEventRemaining";
bool IsRequestName(const std::string& name);
constexpr const char* PokeRemoteInfo = "RemoteSystemInfo";
constexpr const char* PokeLocalInfo = "LocalSystemInfo";
bool IsPokeItem(const std::string& item);

// The longest reply a line reads; a longer one is refused whole. The widest field of a reply is a
// path, and no field is near this.
constexpr unsigned ReplyChars = 1000;

// A decimal argument: digits up to the first other character; null or empty counts as 0.
unsigned long Number(const char* argument);

// Advise data: the kind's name, one blank and the argument when there is one, CR LF.
std::string AdviseText(int kind, const char* argument = nullptr);
// The line's reading of advise data: up to the first CR or LF, split at the first blank.
void ReadAdvise(const char* data, std::string& name, std::string& argument);

// A request item: the name before the first blank, the argument after it ("" when none).
void SplitRequest(const char* item, std::string& name, std::string& argument);

// "QueryFile" argument "name, size, time". Names may hold commas, so size and time are the last
// two fields and the name is everything before them (leading blanks of each field dropped).
struct TQueryFile {
    std::string name;
    unsigned long size = 0;
    unsigned long time = 0;
};
bool ParseQueryFile(const char* argument, TQueryFile& out);
std::string QueryFileArgument(const char* name, unsigned long size, unsigned long time);
std::string QueryFileReply(const char* localPath, unsigned long offset);
struct TQueryFileReply {
    std::string localPath;
    unsigned long offset = 0;
};
// False for a reply without a path or whose offset is not a whole number.
bool ParseQueryFileReply(const char* reply, TQueryFileReply& out);
// The "QueryFile" answer for a file that can never be placed (its path would pass 255 bytes).
std::string QueryFileSkipReply();
bool IsQueryFileSkip(const char* reply);

// "GetSendFile" reply "address,local path,remote name": commas in the remote name become '_';
// the reader takes the first field as the address, the last as the remote name and all between
// (commas included) as the local path.
std::string SendFileReply(const char* address, const char* localPath, const char* remoteName);
struct TSendFileReply {
    std::string address;
    std::string localPath;
    std::string remoteName;
};
bool ParseSendFileReply(const char* reply, TSendFileReply& out);

// "GetCallAddress" reply: address, phone, dial string, each ended by CR LF.
std::string CallAddressReply(const char* address, const char* phone, const char* dial);
// The fields as the queue entry holds them, each shorter than its field there.
constexpr unsigned CallAddressChars = 32, PhoneChars = 69, DialChars = 89;
struct TCallAddressReply {
    std::string address;
    std::string phone;
    std::string dial;
};
// False unless all three are there, none empty and none longer than its field; the line does not
// dial then.
bool ParseCallAddressReply(const char* reply, TCallAddressReply& out);

// "MailOnlyEventRemaining" reply: whole minutes; false for anything else.
bool ParseMinutesReply(const char* reply, unsigned long& minutes);

// A name another system sent, reduced to a base name fit to meet a folder: any drive or folder
// part (either slash, a colon) dropped, control characters replaced by '_'. Empty when nothing
// usable is left ("", ".", "..").
std::string SafeBaseName(const char* remoteName);

} // namespace kazlink
