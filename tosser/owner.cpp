// The tosser's command owner.
#include "tosser/owner.h"

#include "app/abort.h"
#include "app/frame.h"
#include "platform/win/gadget.h"
#include "platform/win/menu.h"
#include "prof/registry.h"
#include "util/cmdline.h"

namespace {

const char* RootOfRegistry() {
    TZazData* registry = TZazData::GetZazData();
    return registry ? registry->path.GetRoot() : "";
}

} // namespace

TTosserOwner::TTosserOwner(TZazFrameWindow& frame, TMarrokCmdOptions& options)
    : Frame(&frame), Options(options), Log(frame.GetMainLog()), Abort(frame.GetAbortButton()),
      Root(RootOfRegistry()) {}

TTosserOwner::TTosserOwner(TLogWrite& log, TAbortButton& abort, const char* root, TMarrokCmdOptions& options)
    : Options(options), Log(log), Abort(abort), Root(root ? root : "") {}

TTosserOwner::~TTosserOwner() = default;

std::unique_ptr<TFidoTosser> TTosserOwner::MakeTosser() {
    return std::make_unique<TFidoTosser>(Log, Abort, Root.c_str(), &Options);
}

void TTosserOwner::InitTosserOwner(TZazAppData&) {
    InitTosserOwner();
}

void TTosserOwner::InitTosserOwner() {
    if (!Tosser) Tosser = MakeTosser();
}

void TTosserOwner::ComposeTosserControlBar(TControlBar* bar) {
    if (!bar) return;
    bar->Insert(*new TSeparatorGadget(6));
    bar->Insert(*new TButtonGadget(CmScan, CmScan));
    bar->Insert(*new TButtonGadget(CmToss, CmToss));
}

const char* TTosserOwner::JobOfCommand(unsigned id) {
    switch (id) {
    case CmScan:
        return "Scan";
    case CmToss:
        return "Toss";
    case CmTossBad:
        return "TossBad";
    case CmMaint:
        return "Maint";
    case CmScanNet:
        return "ScanNet";
    case CmVovirEmail:
        return "VovirEmail";
    case CmVovirConf:
        return "VovirConf";
    case CmPowerEmail:
        return "PowerEmail";
    case CmScanAll:
        return "ScanAll";
    default:
        return nullptr;
    }
}

void TTosserOwner::CmUserCommand(unsigned id) {
    if (!Tosser || !CanRunUserCommand()) return;
    if (const char* job = JobOfCommand(id)) {
        Tosser->SetJobs(job);
        Tosser->RunJobs();
    } else if (id == CmUnused105 || id == CmUnused107) {
        Log.Printf("This command is not implemented");
    } else if (id == CmCommander) {
        Tosser->RunCommander(Frame);
    } else {
        Log.Printf(1, "TTosserOwner::CmUserCommand()");
    }
    UserCommandDone();
}

void TTosserOwner::CeUserCommand(TCommandEnabler& ce) {
    ce.Enable(Abort.CanStartProcess() != 0);
}

bool TTosserOwner::TosserProcessCommands(const char* jobs) {
    if (!Tosser) return true;
    Tosser->SetJobs(jobs);
    Tosser->RunJobs();
    return true;
}
