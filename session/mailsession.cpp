// A server entry whose file has gone is reported as sent, so the server does not hand it out again,
// and the next entry is asked for. A path that does not fit a transfer record is treated alike,
// with its own line, rather than cut into another file's name.
#include "session/mailsession.h"

#include "util/strings.h"

#include <sys/stat.h>

namespace kazdoor {

TDoorMailSession::TDoorMailSession(TTolvernDoor& door, TLogWrite& log, TLogSendFilesBase& sendLog,
                                   TLogReceiveFilesBase& receiveLog)
    : door(door), log(log), sendLog(sendLog), receiveLog(receiveLog) {
    door.sendNextFile = [this] { SendNextFile(); };
}

int TDoorMailSession::GetSendFile(TSendFile& file) {
    kazlink::TSendFileReply entry;
    while (door.GetSendFile(entry)) {
        struct stat st;
        if (entry.localPath.size() >= TSendFile::PathSize) {
            log.Printf(*log.errorLevel, "Path longer than %u bytes: %s", TSendFile::PathSize - 1,
                       entry.localPath.c_str());
            door.NotifyFileSent(FileSent);
            continue;
        }
        if (stat(entry.localPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            log.Printf(*log.errorLevel, "File does not exist: %s", entry.localPath.c_str());
            door.NotifyFileSent(FileSent);
            continue;
        }
        file.Clear();
        szcopy(file.LocalPath, entry.localPath.c_str(), sizeof file.LocalPath);
        szcopy(file.RemoteName, entry.remoteName.c_str(), sizeof file.RemoteName);
        file.Size = uint32_t(st.st_size);
        file.Time = uint32_t(st.st_mtime);
        return 1;
    }
    return 0;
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

int TDoorMailSession::QueryFile(TReceiveFile& file) {
    StartReceiving();
    std::string path;
    unsigned long offset = 0;
    if (!door.QueryFile(file.RemoteName, file.Size, file.Time, path, offset)) return 0;
    return file.SetLocalName(path.c_str(), offset);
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
    End(kazlink::SessionFailure);
}

} // namespace kazdoor
