// The connector behind the door. Modem callbacks go straight to the door, which only records its next
// state; the modem object is made on the first modem command and dropped with the port.
#include "session/connector.h"

#include "platform/commport.h"

#include <ctime>
#include <unistd.h>

namespace kazdoor {

TConnectorPort::TConnectorPort(TLogWrite& log, TLineProfile& profile, const std::string& device)
    : log(log), profile(profile), device(device), owner(log) {
    info.door = &door;
}

TConnectorPort::~TConnectorPort() {
    Close();
}

namespace {

std::string Now() {
    char buf[40];
    std::time_t t = std::time(nullptr);
    std::strftime(buf, sizeof buf, "%d %b %Y %H:%M:%S", std::localtime(&t));
    return buf;
}

} // namespace

void TConnectorPort::OpenLogs() {
    if (!debugComm || logDir.empty()) return;
    std::string comm = logDir + "/comm-" + lineTag + ".log";
    std::string modem = logDir + "/modem-" + lineTag + ".log";
    for (const std::string* p : {&comm, &modem})
        if (p->size() >= kPathFieldSize) {
            log.Printf(*log.errorLevel, "Path longer than %u bytes: %s", kPathFieldSize - 1, p->c_str());
            return;
        }
    if (commLog.OpenFile(comm.c_str())) commLog.Printf("*** Log opened *** %s", Now().c_str());
    if (responses.file.OpenFile(modem.c_str())) responses.file.Printf("*** Log opened *** %s", Now().c_str());
}

void TConnectorPort::CloseLogs() {
    if (commLog.IsOpen()) {
        commLog.Printf("*** Log closed *** %s", Now().c_str());
        commLog.CloseFile();
    }
    if (responses.file.IsOpen()) responses.file.CloseFile();
}

bool TConnectorPort::Open(int handle) {
    if (comm) return false;
    OpenLogs();
    comm = std::make_unique<TComm>(
        owner, log, commLog.IsOpen() ? static_cast<TLogWrite&>(commLog) : TLogWrite::GetNoLog());
    // A handle given to the line program is a descriptor it inherited, unless it names a port this
    // process has open already.
    bool ok = handle >= 0 ? comm->OpenHandle(handle) || comm->Open(("fd:" + std::to_string(handle)).c_str())
                          : comm->Open(device.c_str());
    if (!ok) {
        comm.reset();
        CloseLogs();
        return false;
    }
    if (handle < 0 && line.Speed) comm->SetSpeed(line.Speed);
    // A modem whose carrier signal is not wired (or always on) tells nothing by it.
    comm->SetCarrierAlwaysOn(options.CarrierOn);
    // A virtual modem with "listen=0" rings on a port of its own choosing: the callers need it.
    if (int listen = kazplat::CommListenPort(comm->GetHandle()); listen > 0)
        log.Printf("Virtual modem answers calls on 127.0.0.1:%d", listen);
    return true;
}

void TConnectorPort::Close() {
    modem.reset();
    if (comm) comm->Close();
    comm.reset();
    CloseLogs();
}

int TConnectorPort::ReleaseKeepingHandle() {
    modem.reset();
    if (!comm) return -1;
    int fd = comm->GetHandle();
    comm->CloseHandle();
    comm.reset();
    CloseLogs();
    return fd;
}

void TConnectorPort::CloseHandle(int fd) {
    if (fd >= 0) ::close(fd);
}

void TConnectorPort::OptionsChanged(const TDoorConfig& c) {
    line = c.line;
    options = c.modem;
    answer = c.line.Answer;
    behave = c.behave;
    debugComm = c.debugComm;
    if (!c.logDir.empty()) logDir = c.logDir;
    if (c.line.Tag[0]) lineTag = c.line.Tag;
    if (comm) comm->SetCarrierAlwaysOn(options.CarrierOn);
}

TModem& TConnectorPort::Modem() {
    if (!modem) {
        modem = std::make_unique<TModem>(log, responses, info, *this, *comm, profile, line, options, answer,
                                         behave);
        modem->OpenModem();
    }
    return *modem;
}

void TConnectorPort::ModemInitialize() {
    if (comm) Modem().ModemInitialize();
}
void TConnectorPort::ModemReset() {
    if (comm) Modem().ModemReset();
}
void TConnectorPort::ModemAnswer() {
    if (comm) Modem().ModemAnswer();
}
void TConnectorPort::ModemHangup() {
    if (comm) Modem().ModemHangup();
}
void TConnectorPort::ModemDeinit() {
    if (comm) Modem().ModemDeinit();
}
void TConnectorPort::ModemDial(const std::string& dial) {
    ModemDial2(dial, 0);
}
void TConnectorPort::ModemDial2(const std::string& dial, int prefix2) {
    if (comm) Modem().ModemDial(dial.c_str(), prefix2);
}

void TConnectorPort::ModemReady() {
    if (door) door->ModemReady();
}
void TConnectorPort::ModemNotReady() {
    if (door) door->ModemNotReady();
}
void TConnectorPort::ModemConnect() {
    if (door) door->ModemConnect(modem->GetConnectSpeed(), modem->GetConnectLine());
}
void TConnectorPort::ModemConnectFail() {
    if (!door) return;
    TModem::TCode code = modem->GetCode();
    door->ModemConnectFail(code == TModem::CodeBusy    ? TTolvernDoor::FailBusy
                           : code == TModem::CodeError ? TTolvernDoor::FailError
                                                       : TTolvernDoor::FailNoCarrier);
}
void TConnectorPort::ModemRingIn(int rings) {
    if (door) door->ModemRingIn(rings);
}

bool TConnectorPort::RaiseDtrByFossil(int fossilId) {
    TFossil& fossil = owner.GetFossil();
    if (!fossil.Initialize(fossilId, TFossil::HoldClosedPort)) return false;
    fossil.DtrOn();
    fossil.Deinitialize();
    return true;
}

} // namespace kazdoor
