// The "vmodem:" devices of the comm driver: a port standing on a virtual modem of this process.
#include "platform/commport.h"
#include "platform/vmodem.h"

namespace {

// Lets a comm port stand on a virtual modem living in this process by passing the port's line
// calls straight on to it. The adapter owns the modem, so the descriptor from Fd lasts no longer
// than the adapter. OpenVModemLine parses the spec, builds the adapter and hands it out only if
// the modem opened; otherwise it returns null with an IE_* code.
class TVModemLine : public kazplat::TCommModemLine {
public:
    explicit TVModemLine(kazplat::TVModemConfig cfg) : modem(std::move(cfg)) {}
    bool IsOpen() const { return modem.IsOpen(); }
    int Fd() const override { return modem.Fd(); }
    bool Cd() const override { return modem.Cd(); }
    bool Ri() const override { return modem.Ri(); }
    void SetDtr(bool up) override { modem.SetDtr(up); }
    void SetLineCallback(std::function<void()> cb) override { modem.SetLineCallback(std::move(cb)); }
    int ListenPort() const override { return modem.ListenPort(); }
    kazplat::TVirtualModem modem;
};

std::unique_ptr<kazplat::TCommModemLine> OpenVModemLine(const std::string& spec, int* error) {
    kazplat::TVModemConfig cfg;
    std::string why;
    if (!kazplat::ParseVModemSpec(spec, cfg, &why)) {
        *error = IE_DEFAULT;
        return nullptr;
    }
    auto line = std::make_unique<TVModemLine>(std::move(cfg));
    if (!line->IsOpen()) {
        *error = IE_HARDWARE;
        return nullptr;
    }
    return line;
}

// Runs during static initialisation, purely for its side effect of setting the opener hook.
const bool installed = [] {
    kazplat::gOpenCommModemLine = OpenVModemLine;
    return true;
}();

} // namespace
