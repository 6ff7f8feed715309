// The application object of the windowed programs.
#include "app/application.h"
#include "app/frame.h"
#include "util/timer.h"

TZazApplication::TZazApplication(TModule*& module)
    : TApplication("Zaz", module), timerServer(std::make_unique<TTimerServer>(nullptr)) {}

TZazApplication::TZazApplication()
    : TApplication("Zaz"), timerServer(std::make_unique<TTimerServer>(nullptr)) {}

TZazApplication::~TZazApplication() {
    timerServer.reset();
}

void TZazApplication::InitMainWindow() {
    frameWindow = CreateFrameWindow();
    SetMainWindow(frameWindow);
}
