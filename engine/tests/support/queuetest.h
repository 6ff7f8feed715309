// A queue for tests: an installation in a scratch folder with its Binkley outbound, packet and
// temporary folders, an offscreen frame, the bundle of its objects and the queue on them, on the
// virtual clock.
#pragma once
#include "app/tests/support/testframe.h"
#include "engine/outbound.h"
#include "nodelist/find.h"
#include "platform/clock.h"
#include "platform/msgbox.h"
#include "prof/registry.h"
#include "tools/testkit/files.h"
#include "util/strings.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace kaztest {

// Sets up an installation on disk and a live queue over it. The constructor makes the folders and
// writes the options that point at them, Start then builds the application, its frame, the object
// bundle and the queue in that order, and the destructor takes them down in reverse. Between the
// two steps a test may still change options, and it can add node records or outbound files and
// scan them. The clock and the answers to message boxes are replaced for the whole process while a
// fixture lives.
inline void WriteText(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

class TQueueFixture {
public:
    explicit TQueueFixture(bool binkley = true) : install("QueueTest") {
        kazplat::EnableVirtualClock();
        // The box texts are kept for the test and answered with OK, so nothing waits for a user.
        // The function holds a pointer to this object, which is why the destructor must remove it.
        kazplat::SetMessageBoxResponder([this](const kazplat::TMessageBoxRequest& r) {
            boxes.push_back(r.text);
            return IDOK;
        });
        root = install.Root();
        // The tools folder named further down is not among these; WriteText makes it when a test
        // puts a program there.
        for (const char* d : {"outb", "pktout", "pkttemp", "temp", "inb", "outbound"})
            std::filesystem::create_directories(root + "/" + d);
        TZazData* z = TZazData::GetZazData();
        TSystemOptions sys{};
        szcopy(sys.MainAddress, "2:999/2", sizeof sys.MainAddress);
        z->mailer.WriteData(sys);
        TMailPathOptions paths{};
        szcopy(paths.Inbound, (root + "/inb").c_str(), sizeof paths.Inbound);
        szcopy(paths.Outbound, (root + "/outbound").c_str(), sizeof paths.Outbound);
        szcopy(paths.PacketsOut, (root + "/pktout").c_str(), sizeof paths.PacketsOut);
        szcopy(paths.PacketsTemp, (root + "/pkttemp").c_str(), sizeof paths.PacketsTemp);
        z->mailer.WriteData(paths);
        SetBinkley(binkley ? root + "/outb" : "");
        TKazorinDirectoriesOptions dirs{};
        szcopy(dirs.TempFiles, (root + "/temp").c_str(), sizeof dirs.TempFiles);
        szcopy(dirs.ToolFiles, (root + "/tools").c_str(), sizeof dirs.ToolFiles);
        z->mailer.WriteData(dirs);
    }
    ~TQueueFixture() {
        // The queue refers to the bundle and the bundle to the frame, so they go in this order.
        // The frame is deleted before its application, and the events left over are handled while
        // the message box answers are still in place.
        queue.reset();
        appData.reset();
        if (app) {
            if (TZazFrameWindow* f = app->GetFrameWindow()) delete f;
            app.reset();
        }
        kazwin::ProcessEvents();
        kazplat::SetMessageBoxResponder(nullptr);
        kazplat::DisableVirtualClock();
    }

    void SetBinkley(const std::string& outbound) {
        TOutboundSetOptions o{};
        // An empty path turns the scan of the Binkley outbound off instead of scanning a folder
        // without a name.
        o.ScanBinkley = outbound.empty() ? 0 : 1;
        szcopy(o.BinkleyQueue, outbound.c_str(), sizeof o.BinkleyQueue);
        o.DefBinkleyZone = 2;
        TZazData::GetZazData()->mailer.WriteData(o);
    }

    // The frame (with a finder when the hooks are set), the bundle and the queue.
    TOutbound& Start() {
        // The fixture owns what is built here; the returned reference ends with the fixture.
        app = std::make_unique<TTestApplication>("QueueTest");
        app->InitInstance();
        frame = app->GetFrameWindow();
        frame->PutStartupMessage();
        appData = std::make_unique<TZazAppData>(*frame);
        queue = std::make_unique<TOutbound>(nullptr, *appData);
        return *queue;
    }

    std::string Log() {
        // Log lines may still sit in the buffer, so it is written out before the file is read.
        frame->GetMainLog().GetLogFile().WriteBuffer();
        return ReadFile(root + "/log/test.log");
    }

    // A node record with the given phone, out lines and files directory.
    static void SetNode(const char* address, const char* phone, const char* outLines = "",
                        const char* outFiles = "") {
        TNodeOptions n{};
        szcopy(n.tag, address, sizeof n.tag);
        szcopy(n.PhoneNumber, phone, sizeof n.PhoneNumber);
        szcopy(n.OutLines, outLines, sizeof n.OutLines);
        szcopy(n.OutFiles, outFiles, sizeof n.OutFiles);
        TZazData::GetZazData()->node.WriteData(n);
    }

    // A Binkley control file of the default zone.
    std::string Control(uint16_t net, uint16_t node, const char* ext, const std::string& text = "") {
        char name[40];
        // Net and node become four hex digits each: 999 is 03e7 and 1 is 0001, so a packet for
        // 2:999/1 is "03e70001.cut". The zone is absent from the name and comes from
        // DefBinkleyZone, which is 2.
        snprintf(name, sizeof name, "/outb/%04x%04x.%s", net, node, ext);
        WriteText(root + name, text);
        return root + name;
    }

    static TAddress A(const char* text) {
        TAddressX a;
        a.ParseAddress(text);
        return a;
    }

    TTestInstall install;
    std::string root;
    std::unique_ptr<TTestApplication> app;
    TZazFrameWindow* frame = nullptr;
    std::unique_ptr<TZazAppData> appData;
    std::unique_ptr<TOutbound> queue;
    std::vector<std::string> boxes;
};

} // namespace kaztest
