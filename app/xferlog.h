// The progress sinks of the file-transfer protocols: one for sending, one for receiving. The line
// program's transfer progress lines implement them; the protocols get them from the session door.
#pragma once
#include "util/xferfile.h"

class TLogSendFilesBase {
public:
    virtual void Idle() = 0;
    virtual void StartSession() = 0;
    virtual void StartSend(const TSendFile& file) = 0;
    virtual void Resuming(long offset) = 0;
    virtual void Sending(long position, unsigned long block) = 0;
    virtual void Resending(long offset) = 0;
    virtual void Sent(long position) = 0;
    virtual void FileError() = 0;
    virtual void FileSkipped() = 0;
    virtual void SessionOk(const char* text) = 0;

    virtual ~TLogSendFilesBase() = default;
};

class TLogReceiveFilesBase {
public:
    virtual void Idle() = 0;
    virtual void StartSession() = 0;
    virtual void StartReceive(const TReceiveFile& file) = 0;
    virtual void Receiving(long position, unsigned long block) = 0;
    virtual void Resending(long offset) = 0;
    virtual void Received(long position) = 0;
    virtual void FileSkipped() = 0;
    virtual void SessionOk(const char* text) = 0;
    virtual void Error(const char* text) = 0;

    virtual ~TLogReceiveFilesBase() = default;
};
