// The engine's site in a program with a frame window: the frame's start-up, abort button,
// commands, program folder and the settings of the mail paths, the outbound and the tosser.
#pragma once
#include "app/startup.h"
#include "engine/engine.h"

class TZazFrameWindow;

class TFrameEngineSite : public TEngineSite {
public:
    TFrameEngineSite(TZazFrameWindow& frame, TZazAppData& appData) : frame(frame), appData(appData) {}

    int IsApplicationStarted() override;
    TAbortButton& GetAbortButton() override;
    void PostFrameCommand(unsigned id) override;
    void PostFrameClose() override;
    void PostQuit(int code) override;
    std::string ProgramFile(const char* name) override;
    void PumpMessages() override;
    void UpdateNodelistFiles() override;
    std::string SemOutbound() override;
    std::string InboundDirectory() override;
    TTosser TosserOptions() override;

private:
    TZazFrameWindow& frame;
    TZazAppData& appData;
};
