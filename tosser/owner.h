// The tosser's command owner: the base the tosser program's frame takes its tosser menu commands,
// its two tool-bar buttons and its job runner from. It owns the tosser and turns command ids and
// job names into the tosser's jobs.
#pragma once
#include "tosser/tosser.h"

#include <memory>

class TCommandEnabler;
class TControlBar;
class TZazAppData;
class TZazFrameWindow;

class TTosserOwner {
public:
    enum {
        CmScan = 101,
        CmToss = 102,
        CmTossBad = 103,
        CmMaint = 104,
        CmUnused105 = 105,
        CmScanNet = 106,
        CmUnused107 = 107,
        CmVovirEmail = 108,
        CmVovirConf = 109,
        CmPowerEmail = 111,
        CmScanAll = 115,
        CmCommander = 121
    };

    TTosserOwner(TZazFrameWindow& frame, TMarrokCmdOptions& options);
    // Without a frame (the headless driver and tests): the log, the abort button and the root.
    TTosserOwner(TLogWrite& log, TAbortButton& abort, const char* root, TMarrokCmdOptions& options);
    virtual ~TTosserOwner();
    TTosserOwner(const TTosserOwner&) = delete;
    TTosserOwner& operator=(const TTosserOwner&) = delete;

    // Creates the tosser once; a second call does nothing.
    void InitTosserOwner(TZazAppData& data);
    void InitTosserOwner();
    void ComposeTosserControlBar(TControlBar* bar);
    void CmUserCommand(unsigned id);
    void CeUserCommand(TCommandEnabler& ce);
    bool TosserProcessCommands(const char* jobs);

    virtual bool CanRunUserCommand() { return true; }
    virtual void UserCommandDone() {}

    TFidoTosser* GetTosser() const { return Tosser.get(); }
    // The job name of a command id, null for the ids without a job.
    static const char* JobOfCommand(unsigned id);

protected:
    // Makes the tosser; a program may make one of its own kind.
    virtual std::unique_ptr<TFidoTosser> MakeTosser();

    TZazFrameWindow* Frame = nullptr;
    TMarrokCmdOptions& Options;
    TLogWrite& Log;
    TAbortButton& Abort;
    std::string Root;
    std::unique_ptr<TFidoTosser> Tosser;
};
