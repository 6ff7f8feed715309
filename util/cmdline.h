// Command-line options of the programs: the switches all of them understand (server name, show
// command, start delay, wait number) and those of the server, the line program and the tosser;
// each parses its command line and can rebuild it.
#pragma once
#include <cstdint>

class TStringCat;

class TKazorinCmdOptions {
public:
    static constexpr int ShowNormal = 5;      // SW_SHOW
    static constexpr int ShowMinNoActive = 7; // SW_SHOWMINNOACTIVE, with "-RM"
    static constexpr int MaxWait = 200;       // limit of "-ST" and "-WT"
    // Paths get the room of a full path here: a program path that were cut would start another
    // program, so a path that still does not fit is left empty rather than cut.
    static constexpr unsigned PathSize = 260;
    static constexpr unsigned SwitchesSize = 200;

    TKazorinCmdOptions();
    virtual ~TKazorinCmdOptions() = default;

    // The argument count and vector as the program received them.
    void ParseCommandLine(int argc, char** argv);

    virtual int CheckArg(const char* arg);
    virtual int CheckArgString(const char* arg, const char* value);
    virtual int CheckArgNum(const char* arg, int value);
    virtual void CheckOptions();
    virtual void MakeCommandLine(TStringCat& out);

    // " -S <name>" when the server name is not the product word (ignoring case); else nothing.
    TStringCat& CatServer(TStringCat& out);

    int16_t appId = 0;
    char programPath[PathSize] = {};
    char programDirectory[PathSize] = {}; // with its trailing separator
    char logFileName[20] = {};
    char ownCommandLine[PathSize + SwitchesSize] = {};
    int16_t isServer = 0;
    char name[20] = "no name";
    char title[30] = "no title";
    char serverName[15] = {}; // from KAZORIN_SERVER when set, else "Kazorin"
    int16_t showCommand = ShowNormal;
    int16_t startDelay = 0;
    int16_t waitNumber = 0;

protected:
    // Whether this program's command line can carry "-S" as the server name.
    bool takesServerSwitch = true;
};

class TVeskCmdOptions : public TKazorinCmdOptions {
public:
    TVeskCmdOptions() = default;
    int CheckArgString(const char* arg, const char* value) override;
    void CheckOptions() override;
    void MakeCommandLine(TStringCat& out) override;

    char lines[30] = {};
};

class TTolvernCmdOptions : public TKazorinCmdOptions {
public:
    TTolvernCmdOptions() = default;
    int CheckArg(const char* arg) override;
    int CheckArgString(const char* arg, const char* value) override;
    int CheckArgNum(const char* arg, int value) override;
    void CheckOptions() override;
    void MakeCommandLine(TStringCat& out) override;

    char lineLetter[2] = "A";
    int16_t openAtStart = 1;
    int16_t forceOpen = 0;
    int16_t portHandle = -1;
};

// The tosser takes "-S" as its scan job, so its server name comes only from KAZORIN_SERVER, which
// the program that starts it passes on.
class TMarrokCmdOptions : public TKazorinCmdOptions {
public:
    TMarrokCmdOptions() { takesServerSwitch = false; }
    int CheckArg(const char* arg) override;
    void CheckOptions() override;
    void MakeCommandLine(TStringCat& out) override;
    void ClearAutoFlags();

    int16_t toss = 0;
    int16_t scan = 0;
    int16_t scanAll = 0;
    int16_t tossBad = 0;
    int16_t scanNetmail = 0;
    int16_t maintenance = 0;
    int16_t powerBbsMail = 0;
    int16_t vovirConferences = 0;
    int16_t vovirMail = 0;
    int16_t anyJob = 0;
};
