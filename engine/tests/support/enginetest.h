// An engine for tests: a site without a frame, valves that record what the engine hands them,
// and a scripted line client that speaks the line link over our DDE in the same program.
#pragma once
#include "app/abort.h"
#include "engine/engine.h"
#include "platform/clock.h"
#include "platform/eventloop.h"
#include "tools/testkit/capturelog.h"
#include "tools/testkit/files.h"
#include "tools/testkit/scratch.h"
#include "util/xferfile.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kaztest {

inline std::string HszText(const HSZ__* h) {
    // The buffer starts out as an empty text, so a query that writes nothing into it yields an
    // empty string.
    char buf[256] = "";
    DdeQueryString(TDdeInstance::GetTaskInstance()->GetInstId(), h, buf, sizeof buf, CP_WINANSI);
    return buf;
}

// Missing folders on the way are made, an existing file is replaced, and binary mode keeps CR and
// LF as given.
inline void WriteFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

class TTestSite : public TEngineSite {
public:
    explicit TTestSite(TLogWrite& log) : button(log) {}
    int IsApplicationStarted() override { return started; }
    TAbortButton& GetAbortButton() override { return button; }
    void PostFrameCommand(unsigned id) override { commands.push_back(id); }
    void PostFrameClose() override { ++closes; }
    void PostQuit(int code) override { quits.push_back(code); }
    std::string ProgramFile(const char* name) override { return binDir + "/" + name; }
    void PumpMessages() override {
        if (pump) pump();
    }
    void UpdateNodelistFiles() override { ++nodelistUpdates; }
    std::string SemOutbound() override { return semaphore; }
    std::string InboundDirectory() override { return inbound; }
    TTosser TosserOptions() override { return tosser; }
    void StartEvents() override { ++eventStarts; }
    void StopEvents() override { ++eventStops; }
    void NoteLineState(const char* tag, int state) override {
        lineStates.push_back(std::string(tag) + "=" + std::to_string(state));
    }
    // The lookup by index gives an empty name for a letter the test did not set, and adds that
    // letter to the map.
    std::string ActiveMailEvent(char letter) override { return mailEvents[letter]; }

    TAbortButton button;
    int started = 1;
    std::vector<unsigned> commands;
    int closes = 0;
    std::vector<int> quits;
    std::string binDir;
    std::function<void()> pump;
    int nodelistUpdates = 0;
    std::string semaphore;
    std::string inbound;
    TTosser tosser;
    int eventStarts = 0, eventStops = 0;
    std::vector<std::string> lineStates;
    std::map<char, std::string> mailEvents;
};

// A valve that records each command as "Name(arg)" and answers from a small script.
class TRecordingValve : public TLineValve {
public:
    TRecordingValve(TKazorinEngine& engine, char letter, std::vector<std::string>& record)
        : TLineValve(engine, letter), record(record) {}

    int Command(kazlink::TCommand command, const char* argument) override {
        // The record is written before the answer is chosen, so commands that get a 0 show up in
        // it as well. A null argument prints like an empty one, as in "A:StartSend3()".
        record.push_back(std::string(GetTag()) + ":" + kazlink::CommandName(command) + "(" +
                         (argument ? argument : "") + ")");
        if (command == kazlink::CmdCallCompleted) {
            busy = 0;
            pending = 0;
            // Advising the line while its execute waits for the answer.
            PostAdvise(kazlink::PostCallNotPending);
        }
        if (command == kazlink::CmdKeepSession) return keepSession;
        if (command == kazlink::CmdStartSend3) return send3;
        if (command == kazlink::CmdCanOpenPort) return canOpen;
        return 1;
    }
    int Request(const std::string& name, const std::string& argument, std::string& reply) override {
        // The ":?" tells requests from commands in the one list, which also keeps the order
        // between the two kinds.
        record.push_back(std::string(GetTag()) + ":?" + name + "(" + argument + ")");
        if (name == kazlink::RequestCallAddress) {
            if (!pending) return 0;
            reply = callAddress;
            return 1;
        }
        if (name == kazlink::RequestSendFile) {
            if (sendFiles.empty()) return 0;
            // Files leave in the order the test listed them, and a file is handed out once,
            // whether or not the line reports it sent.
            reply = sendFiles.front();
            sendFiles.erase(sendFiles.begin());
            return 1;
        }
        if (name == kazlink::RequestQueryFile) {
            kazlink::TQueryFile q;
            if (!kazlink::ParseQueryFile(argument.c_str(), q)) return 0;
            TReceiveFile f(q.name.c_str(), q.size, q.time);
            bool tooLong = false;
            // There are three outcomes: a local path with its start offset, a skip reply for a
            // path that is too long, and no data for other refusals.
            if (engine.GetInboundFile(f, 0, &tooLong))
                reply = kazlink::QueryFileReply(f.LocalName, f.StartOffset);
            else if (tooLong)
                reply = kazlink::QueryFileSkipReply(); // as the server answers
            else
                return 0;
            return 1;
        }
        reply = "999";
        return 1;
    }
    int Poke(const std::string& item, const char* text) override {
        pokes[item] = text;
        // The remote's data marks the line busy; CallCompleted clears the mark.
        if (item == kazlink::PokeRemoteInfo) busy = 1;
        return 1;
    }
    int TakeCall(TQueueAddress*) override {
        // With the default takeCalls of 0 the valve declines whatever it is offered. The entry
        // itself is not looked at, so a null pointer will do.
        if (!takeCalls) return 0;
        pending = 1;
        PostAdvise(kazlink::PostCallPending);
        return 1;
    }

    // A reference to the test's own list, which therefore has to outlive the valve.
    std::vector<std::string>& record;
    std::map<std::string, std::string> pokes;
    std::vector<std::string> sendFiles;
    std::string callAddress = kazlink::CallAddressReply("2:5020/1.0", "7-095-1", "ATDT1");
    int keepSession = 0, send3 = 1, canOpen = 1, takeCalls = 0;
    int busy = 0, pending = 0;
};

// A line program's end of the link, driven by the test.
class TFakeLine : public TDdeClient {
public:
    TFakeLine(const char* service, const char* letter)
        : TDdeClient(service, kazlink::Topic, CF_TEXT), letter(letter) {}

    // Connects and starts the advise loop on the letter.
    bool Start() {
        // The connection must stand before the advise loop can start; the letter serves as the
        // item name of that loop.
        if (!Connect()) return false;
        TDdeString item(letter.c_str());
        return ClientTransaction(XTYP_ADVSTART, nullptr, 0, item) != nullptr;
    }
    int Execute(const std::string& command) { return ExecuteInfo(command.c_str()); }
    // The reply text of a request, or "<none>".
    std::string Request(const std::string& item) {
        TDdeString i(item.c_str());
        TDdeXDataString got(ClientTransaction(XTYP_REQUEST, nullptr, 0, i));
        if (!got.GetHandle()) return "<none>";
        return got.GetText();
    }
    int Poke(const std::string& item, const std::string& text) {
        TDdeString i(item.c_str());
        std::string copy = text;
        // The size includes the terminating zero, so the receiver can read the data as a C string.
        return ClientTransaction(XTYP_POKE, copy.data(), copy.size() + 1, i) != nullptr;
    }
    int XAdvData(unsigned, const HSZ__* item, const HDDEDATA__* data) override {
        TDdeXDataString text(data);
        // The data handle belongs to DDE during the callback, so the wrapper must give it up or it
        // would free a handle it does not own. The text can still be read afterwards.
        text.Disown();
        std::string name, arg;
        kazlink::ReadAdvise(text.GetText(), name, arg);
        raw.push_back(text.GetText());
        advises.push_back(HszText(item) + ":" + name + (arg.empty() ? "" : " " + arg));
        // Called last, when the advise is already recorded. The callback may send a request of its
        // own from here, as the valve tests do to fetch the address of a pending call.
        if (onAdvise) onAdvise(name);
        return DDE_FACK;
    }
    void XDisconnect(int same) override {
        ++disconnects;
        TDdeClient::XDisconnect(same);
    }

    std::string letter;
    std::vector<std::string> advises;
    std::vector<std::string> raw;
    std::function<void(const std::string&)> onAdvise;
    int disconnects = 0;
};

// Several rounds are needed because handling one message can post the next.
inline void PumpDde(int rounds = 20) {
    for (int i = 0; i < rounds; ++i)
        kazplat::DdeDispatch(2);
}

} // namespace kaztest
