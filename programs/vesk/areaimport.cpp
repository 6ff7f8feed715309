#include "programs/vesk/veskjobs.h"

int RunAreaImportExport(TZazFrameWindow&, int) {
    return 0;
}
