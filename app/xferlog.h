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

// Sinks that show nothing: for a transfer that no window watches.
class TQuietSendLog : public TLogSendFilesBase {
public:
    void Idle() override {}
    void StartSession() override {}
    void StartSend(const TSendFile&) override {}
    void Resuming(long) override {}
    void Sending(long, unsigned long) override {}
    void Resending(long) override {}
    void Sent(long) override {}
    void FileError() override {}
    void FileSkipped() override {}
    void SessionOk(const char*) override {}
};

class TQuietReceiveLog : public TLogReceiveFilesBase {
public:
    void Idle() override {}
    void StartSession() override {}
    void StartReceive(const TReceiveFile&) override {}
    void Receiving(long, unsigned long) override {}
    void Resending(long) override {}
    void Received(long) override {}
    void FileSkipped() override {}
    void SessionOk(const char*) override {}
    void Error(const char*) override {}
};
