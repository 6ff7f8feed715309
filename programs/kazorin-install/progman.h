// The program group: the installer's client of the "PROGMAN" DDE service, and the stand-in for that
// service that turns its group and item commands into freedesktop menu entries (a .desktop file per
// item under $XDG_DATA_HOME/applications, a directory entry and a merged menu per group).
#pragma once
#include "programs/kazorin-install/installer.h"
#include "util/ddeconv.h"

#include <string>

namespace kazinstall {

// One conversation with the "PROGMAN" service.
class TProgmanDdeClient : public TDdeClient {
public:
    TProgmanDdeClient();
    ~TProgmanDdeClient() override;
    // 1 when the command was accepted.
    int Execute(const std::string& command);
    // The item's text; false when it could not be had.
    bool Request(const char* item, std::string& text);
};

// The "PROGMAN" service: groups and items become menu files below the data and configuration folders.
class TProgmanStandIn : public TDdeServer {
public:
    TProgmanStandIn(const std::string& dataHome, const std::string& configHome);
    int DispatchExecute(const HCONV__* conv, char* name, char* argument) override;
    HDDEDATA XRequest(unsigned format, const HCONV__* conv, const HSZ__* item) override;

    // The id part of a name in desktop file ids: lower-case letters, digits and "-".
    static std::string Slug(const std::string& name);
    // A command line as an Exec value: each word quoted when it needs it, then escaped for the file.
    static std::string ExecValue(const std::string& commandLine);

private:
    bool CreateGroup(const std::string& name);
    bool AddItem(const std::string& argument);

    std::string data_, config_, group_;
};

// The data and configuration folders of the menu: $XDG_DATA_HOME / $XDG_CONFIG_HOME, else below $HOME.
std::string DataHome();
std::string ConfigHome();

// The installer's group step: asks for the group and sends the items. 1 when it ran, 0 when the
// menu folders or the service could not be reached.
int CreateDesktopGroup(TInstallUi& ui, const std::string& root);

} // namespace kazinstall
