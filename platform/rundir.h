// The run directory of one server: where the programs of one user and one server name meet (DDE
// sockets, the shared segment, instance locks). The server name is inherited by started programs.
#pragma once
#include <string>

namespace kazplat {

// Longest server name a command line may give.
constexpr unsigned kMaxServerName = 14;

// $XDG_RUNTIME_DIR/kazorin/<server> when XDG_RUNTIME_DIR is set, else /tmp/kazorin-<uid>/<server>;
// created on demand with mode 0700. The server name is folded to lower case, as the DDE names are.
// Empty when the directory cannot be made safe (a folder of another user, a symbolic link): the
// reason is written to stderr.
std::string RunDirectory();

// Sets this program's server name and exports it as KAZORIN_SERVER, so that programs it starts run
// under the same server. Refuses (false, name unchanged) an empty name, one longer than
// kMaxServerName, "." or "..", or one holding '/', '\\' or a control character.
bool SetServerName(const char* name);

// The server name: the one set, else KAZORIN_SERVER when it is acceptable, else "Kazorin".
std::string ServerName();

// Counts the calls of SetServerName that took a name: whoever caches something that follows the
// server name (a shared block) looks it up again when this changes.
unsigned long ServerNameChanges();

} // namespace kazplat
