// The connector behind the door. Modem callbacks go straight to the door, which only records its next
// state; the modem object is made on the first modem command and dropped with the port.
#include "session/connector.h"

#include <unistd.h>

namespace kazdoor {

TConnectorPort::TConnectorPort(TLogWrite& log, TLineProfile& profile, const std::string& device)
    : log(log), profile(profile), device(device), owner(log) {}

TConnectorPort::~TConnectorPort() {
    Close();
}

bool TConnectorPort::Open(int handle) {
    if (comm) return false;
    comm = std::make_unique<TComm>(owner, log, TLogWrite::GetNoLog());
    bool ok = handle >= 0 ? comm->OpenHandle(handle) : comm->Open(device.c_str());
    if (!ok) {
        comm.reset();
        return false;
    }
    if (handle < 0 && line.Speed) comm->SetSpeed(line.Speed);
    return true;
}

void TConnectorPort::Close() {
    modem.reset();
    if (comm) comm->Close();
    comm.reset();
}

int TConnectorPort::ReleaseKeepingHandle() {
    modem.reset();
    if (!comm) return -1;
    int fd = comm->GetHandle();
    comm->CloseHandle();
    comm.reset();
    return fd;
}

void TConnectorPort::CloseHandle(int fd) {
    if (fd >= 0) ::close(fd);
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
    if (comm) Modem().ModemDial(dial.c_str(), 0);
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

} // namespace kazdoor
