#include "programs/vesk/veskjobs.h"

int RefreshIni(TZazFrameWindow&) {
    return 0;
}
