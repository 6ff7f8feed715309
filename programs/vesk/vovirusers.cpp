#include "programs/vesk/veskjobs.h"

int ExportVovirUsers(TZazFrameWindow&) {
    return 0;
}
