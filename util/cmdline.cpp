// Parsing and rebuilding the programs' command lines.
#include "util/cmdline.h"

#include "platform/rundir.h"
#include "util/strings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>

namespace {

// Turns the arguments of a program into option fields and writes the fields back as a command line
// in a fixed order. ParseCommandLine offers each argument first to CheckArg, for switches without
// a value, then together with the next argument to CheckArgString and CheckArgNum. CheckOptions
// then settles the fields, and MakeCommandLine must follow it because it writes the settled
// values. The server, line and tosser classes handle their own switches first and pass the rest to
// the base class. Switches match whole, in either case.
bool Is(const char* arg, const char* sw) {
    return arg && strcasecmp(arg, sw) == 0;
}

// A text that is too long is cut to N - 1 characters and the field is still terminated; null gives
// an empty field.
template <size_t N> void Put(char (&field)[N], const char* text) {
    snprintf(field, N, "%s", text ? text : "");
}

// A path is taken whole or not at all.
template <size_t N> bool PutWhole(char (&field)[N], const char* text) {
    // A length equal to N is refused too, since the terminator needs a place. A cut path could
    // name a different file, so the field is emptied instead.
    if (!text || strlen(text) >= N) {
        field[0] = 0;
        return false;
    }
    strcpy(field, text);
    return true;
}

char Upper(char c) {
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

// The leading decimal number of a text, optional sign included; 0 without digits. Saturates
// instead of overflowing.
int LeadingNumber(const char* text) {
    long v = strtol(text, nullptr, 10);
    // Where long is wider than int, this bound keeps the cast below from changing the value.
    if (v > 1000000) v = 1000000;
    if (v < -1000000) v = -1000000;
    return int(v);
}

int16_t Limited(int value) {
    // The unsigned comparison covers both ends: -1 becomes a huge number and so gives MaxWait, not
    // 0.
    return unsigned(value) > unsigned(TKazorinCmdOptions::MaxWait) ? int16_t(TKazorinCmdOptions::MaxWait)
                                                                   : int16_t(value);
}

// Each switch brings its own leading blank, so the result can be put straight after the program
// path.
void Switch(TStringCat& out, const char* sw) {
    out.CatChar(' ').Cat(sw);
}
void Switch(TStringCat& out, const char* sw, const char* value) {
    out.CatChar(' ').Cat(sw).CatChar(' ').Cat(value);
}
void Switch(TStringCat& out, const char* sw, int value) {
    out.CatChar(' ').Cat(sw).CatChar(' ').CatInt(value);
}

} // namespace

TKazorinCmdOptions::TKazorinCmdOptions() {
    // This name stays in force when no -S is given or when the given one is refused.
    Put(serverName, kazplat::ServerName().c_str());
}

void TKazorinCmdOptions::ParseCommandLine(int argc, char** argv) {
    const char* path = argc > 0 && argv && argv[0] ? argv[0] : "";
    PutWhole(programPath, path);
    const char* slash = nullptr;
    for (const char* p = programPath; *p; ++p)
        if (*p == '/' || *p == '\\') slash = p;
    if (slash) {
        // The slash is kept: "/opt/vesk" has its last slash at index 4, so 5 characters are
        // copied, giving "/opt/".
        size_t n = size_t(slash - programPath) + 1;
        memcpy(programDirectory, programPath, n);
        programDirectory[n] = 0;
    } else {
        char cwd[PathSize];
        // The 2 leaves room for an added slash and the terminator. A current directory of "/"
        // already ends in a slash and gets no second one.
        if (getcwd(cwd, sizeof cwd) && strlen(cwd) + 2 <= sizeof programDirectory)
            snprintf(programDirectory, sizeof programDirectory, "%s%s", cwd,
                     cwd[strlen(cwd) - 1] == '/' ? "" : "/");
        else
            programDirectory[0] = 0;
    }

    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!arg) break;
        if (CheckArg(arg)) continue;
        if (i + 1 < argc && argv[i + 1]) {
            const char* next = argv[i + 1];
            // The next argument is skipped only when a switch took it. It is taken as it stands,
            // even if it looks like a switch itself.
            if (CheckArgString(arg, next) || CheckArgNum(arg, LeadingNumber(next))) ++i;
        }
        // Otherwise ignored; the next argument is looked at as a switch of its own.
    }
    // Runs even without arguments, because the derived classes set their name, log file and appId
    // here.
    CheckOptions();

    char switches[SwitchesSize];
    TStringCat cat(switches, sizeof switches);
    MakeCommandLine(cat);
    snprintf(ownCommandLine, sizeof ownCommandLine, "%s%s", programPath, cat.GetString());
}

// Returning 1 tells the parser that the switch is used up; 0 lets it try the forms that take a
// value.
int TKazorinCmdOptions::CheckArg(const char* arg) {
    if (Is(arg, "-RM")) {
        showCommand = ShowMinNoActive;
        return 1;
    }
    return 0;
}

int TKazorinCmdOptions::CheckArgString(const char* arg, const char* value) {
    if (!Is(arg, "-S")) return 0;
    // The name is a folder of the run directory too: a name that cannot be one is refused.
    char cut[kazplat::kMaxServerName + 1];
    // The name is cut to the permitted length before the run directory code judges it, so both
    // sides see the same text.
    Put(cut, value);
    if (kazplat::SetServerName(cut))
        Put(serverName, cut);
    else
        fprintf(stderr, "Kazorin: server name \"%s\" refused; running as %s\n", cut, serverName);
    // A refused name still counts as used; otherwise the parser would go on to read it as a
    // switch.
    return 1;
}

int TKazorinCmdOptions::CheckArgNum(const char* arg, int value) {
    if (Is(arg, "-ST")) {
        startDelay = Limited(value);
        return 1;
    }
    if (Is(arg, "-WT")) {
        waitNumber = Limited(value);
        return 1;
    }
    return 0;
}

// Limits again whatever a derived class or other code has put into the fields; a value already in
// range stays as it is.
void TKazorinCmdOptions::CheckOptions() {
    startDelay = Limited(startDelay);
    waitNumber = Limited(waitNumber);
}

TStringCat& TKazorinCmdOptions::CatServer(TStringCat& out) {
    if (strcasecmp(serverName, "Kazorin") != 0) Switch(out, "-S", serverName);
    return out;
}

// Zero delays are left out, so only settings that say something appear.
void TKazorinCmdOptions::MakeCommandLine(TStringCat& out) {
    if (takesServerSwitch) CatServer(out);
    if (showCommand == ShowMinNoActive) Switch(out, "-RM");
    if (startDelay) Switch(out, "-ST", startDelay);
    if (waitNumber) Switch(out, "-WT", waitNumber);
}

// ---- server

int TVeskCmdOptions::CheckArgString(const char* arg, const char* value) {
    // The whole text is kept here, whereas the line program takes just the first character of its
    // own -L.
    if (Is(arg, "-L")) {
        Put(lines, value);
        return 1;
    }
    return TKazorinCmdOptions::CheckArgString(arg, value);
}

void TVeskCmdOptions::CheckOptions() {
    appId = 31;
    isServer = 1;
    Put(name, "Vesk");
    Put(title, "Vesk");
    Put(logFileName, "vesk.log");
    // Upper case is applied after parsing, so "-L ab" is written back as "-L AB".
    for (char* p = lines; *p; ++p)
        *p = Upper(*p);
    TKazorinCmdOptions::CheckOptions();
}

void TVeskCmdOptions::MakeCommandLine(TStringCat& out) {
    TKazorinCmdOptions::MakeCommandLine(out);
    if (lines[0]) Switch(out, "-L", lines);
}

// ---- line program

int TTolvernCmdOptions::CheckArg(const char* arg) {
    if (Is(arg, "-DO")) {
        openAtStart = 0;
        return 1;
    }
    if (Is(arg, "-OS")) {
        forceOpen = 1;
        return 1;
    }
    return TKazorinCmdOptions::CheckArg(arg);
}

int TTolvernCmdOptions::CheckArgString(const char* arg, const char* value) {
    if (Is(arg, "-L")) {
        // An empty value stores a zero character, which CheckOptions later turns into "A".
        lineLetter[0] = value[0];
        lineLetter[1] = 0;
        return 1;
    }
    return TKazorinCmdOptions::CheckArgString(arg, value);
}

int TTolvernCmdOptions::CheckArgNum(const char* arg, int value) {
    if (Is(arg, "-H")) {
        // Values that do not fit, such as 40000, become -1, which MakeCommandLine leaves out; 0
        // counts as a handle and is written.
        portHandle = value < -1 || value > 32767 ? int16_t(-1) : int16_t(value);
        return 1;
    }
    return TKazorinCmdOptions::CheckArgNum(arg, value);
}

void TTolvernCmdOptions::CheckOptions() {
    // Anything but a letter falls back to "A". For "c" the letter becomes "C", appId 3 and the log
    // file "line-C.log"; the range 1 to 26 stays clear of 31 and 32, used by the server and the
    // tosser.
    char c = Upper(lineLetter[0]);
    if (c < 'A' || c > 'Z') c = 'A';
    lineLetter[0] = c;
    lineLetter[1] = 0;
    appId = int16_t(c - 'A' + 1);
    Put(name, lineLetter);
    Put(title, lineLetter);
    snprintf(logFileName, sizeof logFileName, "line-%s.log", lineLetter);
    // -OS wins over -DO in whichever order they came, so MakeCommandLine does not write both after
    // this.
    if (forceOpen) openAtStart = 1;
    TKazorinCmdOptions::CheckOptions();
}

void TTolvernCmdOptions::MakeCommandLine(TStringCat& out) {
    TKazorinCmdOptions::MakeCommandLine(out);
    if (strcmp(lineLetter, "A") != 0) Switch(out, "-L", lineLetter);
    if (!openAtStart) Switch(out, "-DO");
    if (forceOpen) Switch(out, "-OS");
    if (portHandle >= 0) Switch(out, "-H", portHandle);
}

// ---- tosser

int TMarrokCmdOptions::CheckArg(const char* arg) {
    // "-S" means scan here. CheckArg is asked before CheckArgString, so the base class never gets
    // to read it as a server name.
    struct {
        const char* sw;
        int16_t* flag;
    } jobs[] = {
        {"-T", &toss},        {"-S", &scan},        {"-SA", &scanAll},     {"-B", &tossBad},
        {"-N", &scanNetmail}, {"-M", &maintenance}, {"-P", &powerBbsMail}, {"-GC", &vovirConferences},
        {"-GE", &vovirMail},
    };
    for (auto& j : jobs)
        if (Is(arg, j.sw)) {
            *j.flag = 1;
            return 1;
        }
    if (Is(arg, "-G")) {
        // Shorthand for -GC and -GE together.
        vovirConferences = vovirMail = 1;
        return 1;
    }
    return TKazorinCmdOptions::CheckArg(arg);
}

// anyJob is cleared as well and stays 0 until CheckOptions works it out again from the job flags.
void TMarrokCmdOptions::ClearAutoFlags() {
    toss = scan = scanAll = tossBad = scanNetmail = maintenance = powerBbsMail = 0;
    vovirConferences = vovirMail = anyJob = 0;
}

void TMarrokCmdOptions::CheckOptions() {
    anyJob = int16_t((toss || scan || scanAll || tossBad || scanNetmail || maintenance || powerBbsMail ||
                      vovirConferences || vovirMail)
                         ? 1
                         : 0);
    appId = 32;
    Put(name, "Marrok");
    Put(title, "Marrok");
    Put(logFileName, "marrok.log");
    TKazorinCmdOptions::CheckOptions();
}

void TMarrokCmdOptions::MakeCommandLine(TStringCat& out) {
    TKazorinCmdOptions::MakeCommandLine(out);
    if (toss) Switch(out, "-T");
    if (scan) Switch(out, "-S");
    if (scanAll) Switch(out, "-SA");
    if (tossBad) Switch(out, "-B");
    if (scanNetmail) Switch(out, "-N");
    if (maintenance) Switch(out, "-M");
    if (powerBbsMail) Switch(out, "-P");
    // The pair is folded into one switch, so "-GC -GE" comes back as "-G", which sets the same two
    // flags when parsed.
    if (vovirConferences && vovirMail)
        Switch(out, "-G");
    else {
        if (vovirMail) Switch(out, "-GE");
        if (vovirConferences) Switch(out, "-GC");
    }
}
