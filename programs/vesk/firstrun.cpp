#include "programs/vesk/veskjobs.h"

int RunFirstTimeSetup(TZazFrameWindow&, const char*) {
    return 1;
}
