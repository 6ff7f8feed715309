// A server entry whose file has gone is reported as sent, so the server does not hand it out again,
// and the next entry is asked for. A path that does not fit a transfer record is treated alike,
// with its own line, rather than cut into another file's name. An entry that names several files
// (a wildcard) is reported once, after its last file.
#include "session/mailsession.h"

#include "comm/zmodem.h"
#include "engine/trace.h"
#include "fido/packet.h"
#include "session/protocols.h"
#include "util/strings.h"

#include <cstdio>
#include <unistd.h>

namespace kazdoor {

TDoorMailSession::TDoorMailSession(TTolvernDoor& door, TLogWrite& log, TLogSendFilesBase& sendLog,
                                   TLogReceiveFilesBase& receiveLog)
    : door(door), log(log), sendLog(sendLog), receiveLog(receiveLog), files(log) {
    door.sendNextFile = [this] { SendNextFile(); };
}

int TDoorMailSession::SessionPickupMail() {
    return door.GetProtocols() ? door.GetConfig().behave.MailType.PickMail : 1;
}

int TDoorMailSession::SessionAllowPickup() {
    return door.GetProtocols() ? door.GetConfig().behave.MailType.AllowPick : 1;
}

void TDoorMailSession::Reset() {
    files.Flush();
    serverEntries = false;
    currentIsPacket = false;
    receiving = false;
    received.clear();
}

int TDoorMailSession::AddLocalFiles(const char* list) {
    return files.AddMultiSendFiles(TAddress(), TQueAttr(0x210), list, nullptr);
}

bool TDoorMailSession::FillFromServer() {
    serverEntries = false;
    for (;;) {
        kazlink::TSendFileReply entry;
        int got = door.RequestSendFile(entry);
        if (got == 0) return true;
        if (got < 0) return false;
        if (entry.localPath.size() >= TSendFile::PathSize) {
            log.Printf(*log.errorLevel, "Path longer than %u bytes: %s", TSendFile::PathSize - 1,
                       entry.localPath.c_str());
            door.ReportEntrySent(FileSent);
            continue;
        }
        TAddressX address;
        address.ParseAddress(entry.address.c_str());
        if (files.AddSendFiles(address, TQueAttr(0), entry.localPath.c_str(),
                               entry.remoteName.empty() ? nullptr : entry.remoteName.c_str()) > 0) {
            serverEntries = true;
            return true;
        }
        log.Printf(*log.errorLevel, "File does not exist: %s", entry.localPath.c_str());
        door.ReportEntrySent(FileSent);
    }
}

// The packet carries the session password and no message: it tells the answering side who calls.
bool TDoorMailSession::MakeMailPacket(TSendFile& file) {
    uint16_t kind = file.Kind;
    TFidoPacketsWrite owner(log, nullptr);
    owner.SetPktDirectory(mailPacket.dir.c_str(), mailPacket.dir.c_str());
    TFidoPacketKey key;
    key.Set(PktType2Plus, mailPacket.from, mailPacket.to, mailPacket.password.c_str());
    auto* packet = new TFidoPacketWrite(owner);
    bool ok = packet->CreatePacket(key) && packet->ClosePacket();
    std::string path = packet->GetName() ? packet->GetName() : "";
    TFidoPacketHeader header = packet->Header;
    delete packet;
    if (!ok || path.empty() || !current.SetLocalName(mailPacket.to, path.c_str())) {
        log.Printf(*log.errorLevel, "Unable to create FTS-0001 netmail packet");
        if (!path.empty()) unlink(path.c_str());
        return false;
    }
    current.Kind = kind;
    currentIsPacket = true;
    file = current;
    if (GetInoutSwitches().SendingFiles.enabled) {
        log.Printf(GetInoutSwitches().SendingFiles, "Temporary FTS-0001 netmail packet created");
        header.PrintHeader(log, 1); // the password only as present or not
    }
    return true;
}

int TDoorMailSession::GetSendFile(TSendFile& file) {
    uint16_t kind = file.Kind;
    if (kind != TSendFile::MailPacket && files.GetN() == 0 && !FillFromServer()) return 0;
    if (kind == TSendFile::MailPacket || (kind == TSendFile::PickupPacket && files.GetN() > 0))
        return MakeMailPacket(file);
    TSendFile next;
    if (!files.GetSendFile(next)) return 0;
    current = next;
    currentIsPacket = false;
    file = next;
    return 1;
}

void TDoorMailSession::NotifyFileSent(TSentCode code) {
    if (currentIsPacket) {
        door.NoteFileSent(code);
        currentIsPacket = false;
        log.Printf(GetInoutSwitches().SendingFiles, "Removing temporary FTS-0001 netmail packet: %s",
                   current.LocalPath);
        unlink(current.LocalPath);
        return;
    }
    files.NotifyFileSent();
    // The server records its entry as sent as soon as the remote has its last file: a line killed
    // after that does not send it again.
    if (serverEntries && files.GetN() == 0) {
        serverEntries = false;
        door.NotifyFileSent(code);
    } else {
        door.NoteFileSent(code);
    }
}

// Our Zmodem tells only a receiving batch's end; its start is told with its first offered file, or
// together with the end for a batch that brought nothing.
void TDoorMailSession::StartReceiving() {
    if (receiving) return;
    receiving = true;
    door.StartReceiving();
}

void TDoorMailSession::ReceivingDone() {
    StartReceiving();
    receiving = false;
    door.ReceivingDone();
}

// The server serves a received file of our request file's name; a caller that failed its password
// check gets none.
std::string TDoorMailSession::GetRequestFileName() {
    if (door.IsWrongPassword()) return std::string();
    // As the server names a request file for our primary address.
    char name[20];
    snprintf(name, sizeof name, "%04x%04x.req", mailPacket.from.Net, mailPacket.from.Node);
    return name;
}

int TDoorMailSession::QueryFile(TReceiveFile& file) {
    StartReceiving();
    std::string path;
    unsigned long offset = 0;
    const int placed = door.QueryFile(file.RemoteName, file.Size, file.Time, path, offset);
    if (placed != QueryTaken) return placed;
    if (!file.SetLocalName(path.c_str(), offset)) {
        log.Printf(*log.errorLevel, "Path longer than %u bytes refused: %s", TReceiveFile::PathSize - 1,
                   path.c_str());
        return QuerySkip;
    }
    received = file.LocalName;
    return QueryTaken;
}

void TDoorMailSession::NotifyFileReceived(TRxCode code) {
    bool fail = code == PacketReceived && door.GetDirection() == TTolvernDoor::CallIn && mailPacketReceived &&
                !mailPacketReceived(received.c_str());
    if (fail && door.IsWrongPassword()) {
        // What a caller sends that failed its password check is never delivered, nor kept for a
        // later session to move into the inbound.
        if (unlink(received.c_str()) == 0)
            log.Printf(*log.errorLevel, "Packet from a caller with a wrong password removed: %s",
                       received.c_str());
        else
            log.Printf(*log.errorLevel, "Cannot remove packet from a caller with a wrong password: %s",
                       received.c_str());
    } else {
        door.NotifyFileReceived(code);
    }
    if (fail) {
        door.CallCompleted(kazlink::SessionStop);
        door.SetNextState(TState::ModemInitialize, 0);
    }
}

void TDoorMailSession::End(int code) {
    if (door.IsCallInProgress())
        door.CallCompleted(code);
    else if (door.IsMailSessionActive())
        door.MailSessionCompleted(code);
    door.SetState(TState::Modem);
    door.SetNextState(TState::ModemInitialize, 1);
}

void TDoorMailSession::NotifyZmodemSuccess() {
    End(kazlink::SessionSuccess);
}

void TDoorMailSession::NotifyZmodemFailure() {
    End(zmodem ? ZmodemFailureCode(zmodem->result) : kazlink::SessionFailure);
}

} // namespace kazdoor
