// Jobs the server frame runs at start-up and from its menu. Each takes the frame for its log, abort
// button, dialogs and profiles.
#pragma once

class TZazFrameWindow;

// The first-run configuration: 1 when done or nothing to do, 0 when abandoned or failed.
int RunFirstTimeSetup(TZazFrameWindow& frame, const char* serverName);
// Converts and sorts the configuration files; returns 0.
int RefreshIni(TZazFrameWindow& frame);
// Area list import and export (commands 741, 742, 743, 751); 1 on success.
int RunAreaImportExport(TZazFrameWindow& frame, int command);
// Writes the Vovir user list (command 752); 1 when it connected.
int ExportVovirUsers(TZazFrameWindow& frame);
