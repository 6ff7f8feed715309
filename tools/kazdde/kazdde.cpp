// kazdde: sends one DDE execute, request or poke to a running program and reports the answer, for
// programs outside the system and for tests.
#include "platform/dde.h"
#include "platform/rundir.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// Exit codes.
constexpr int kDone = 0;    // acknowledged; a request's data went to standard output
constexpr int kRefused = 1; // not acknowledged, or no data
// Also the result when the server name is rejected or no string handle can be made for the item.
constexpr int kUsage = 2;
// Also returned when DDE itself cannot be started.
constexpr int kNoConv = 3;   // nobody serves the service and topic
constexpr int kNoAnswer = 4; // time-out, or the partner went away

// Returns the exit code so that main can leave with a single return statement.
int Usage() {
    fprintf(stderr,
            "usage: kazdde [-S server] [-t milliseconds] execute SERVICE TOPIC COMMAND\n"
            "       kazdde [-S server] [-t milliseconds] request SERVICE TOPIC ITEM\n"
            "       kazdde [-S server] [-t milliseconds] poke SERVICE TOPIC ITEM DATA\n"
            "The server name picks the run directory (default $KAZORIN_SERVER, else Kazorin);\n"
            "the time-out defaults to 5000 ms. Example: kazdde execute Kazorin Vesk '[ExternalClosed(B)]'\n");
    return kUsage;
}

// kazdde serves nothing: every transaction offered to it is refused.
HDDEDATA Callback(unsigned, unsigned, HCONV, HSZ, HSZ, HDDEDATA, unsigned long, unsigned long) {
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    unsigned long timeout = 5000;
    int opt;
    // The leading + stops option parsing at the verb, so a command or data that starts with a dash
    // is passed on as it is. -h ends in the default branch and exits with 2.
    while ((opt = getopt(argc, argv, "+S:t:h")) != -1) {
        switch (opt) {
        case 'S':
            if (!kazplat::SetServerName(optarg)) {
                fprintf(stderr, "kazdde: bad server name '%s'\n", optarg);
                return Usage();
            }
            break;
        case 't': {
            char* end = nullptr;
            timeout = strtoul(optarg, &end, 10);
            // The whole text must be a number from 1 to 3600000. "20x" leaves end at the x, an
            // empty text gives 0, and "-1" wraps round to a huge value above the limit; all three
            // are refused.
            if (!end || *end || timeout == 0 || timeout > 3600000) return Usage();
            break;
        }
        default:
            return Usage();
        }
    }
    // Counts the verb too: execute and request need 4 words, poke needs 5. The check for 4 keeps
    // the reads of argv below in range.
    int left = argc - optind;
    if (left < 4) return Usage();
    std::string verb = argv[optind];
    const char* service = argv[optind + 1];
    const char* topic = argv[optind + 2];
    const char* arg = argv[optind + 3];
    unsigned type;
    if (verb == "execute" && left == 4)
        type = XTYP_EXECUTE;
    else if (verb == "request" && left == 4)
        type = XTYP_REQUEST;
    else if (verb == "poke" && left == 5)
        type = XTYP_POKE;
    else
        return Usage();

    uint32_t inst = 0;
    if (DdeInitialize(&inst, Callback, 0, 0) != DMLERR_NO_ERROR) {
        fprintf(stderr, "kazdde: cannot start DDE\n");
        return kNoConv;
    }
    HSZ hService = DdeCreateStringHandle(inst, service, CP_WINANSI);
    HSZ hTopic = DdeCreateStringHandle(inst, topic, CP_WINANSI);
    // If either name cannot be made into a handle, no connection is tried and the failure is
    // reported like a missing server.
    HCONV conv = hService && hTopic ? DdeConnect(inst, hService, hTopic, nullptr) : nullptr;
    if (!conv) {
        fprintf(stderr, "kazdde: no conversation with %s/%s\n", service, topic);
        DdeUninitialize(inst);
        return kNoConv;
    }

    // Texts travel with their terminating NUL, as the system's own clients send them.
    const char* data = type == XTYP_EXECUTE ? arg : type == XTYP_POKE ? argv[optind + 4] : nullptr;
    // An execute has no item, so a null handle is an error only for the other two types.
    HSZ hItem = type == XTYP_EXECUTE ? nullptr : DdeCreateStringHandle(inst, arg, CP_WINANSI);
    if (type != XTYP_EXECUTE && !hItem) {
        fprintf(stderr, "kazdde: bad item name\n");
        DdeUninitialize(inst);
        return kUsage;
    }
    unsigned long result = 0;
    // The length includes the NUL: "CallPending" has 11 letters and goes out as 12 bytes. A
    // request sends no data and a length of 0.
    HDDEDATA answer =
        DdeClientTransaction(data, data ? strlen(data) + 1 : 0, conv, hItem, CF_TEXT, type, timeout, &result);
    // Fetched before the disconnect and uninitialize calls below, while the instance still exists
    // and the error is that of the transaction.
    unsigned err = answer ? DMLERR_NO_ERROR : DdeGetLastError(inst);
    int rc = kDone;
    if (!answer) {
        // Only "not processed" and "busy" are replies from the partner; any other error counts as
        // no answer and gives exit code 4.
        bool noAnswer = err != DMLERR_NOTPROCESSED && err != DMLERR_BUSY;
        fprintf(stderr, "kazdde: %s %s\n", verb.c_str(),
                noAnswer             ? "got no answer"
                : err == DMLERR_BUSY ? "refused: busy"
                                     : "not acknowledged");
        rc = noAnswer ? kNoAnswer : kRefused;
    } else if (type == XTYP_REQUEST) {
        unsigned long size = 0;
        if (const unsigned char* p = DdeAccessData(answer, &size)) {
            // Stops at the first NUL, so the terminator is not printed, and never reads past size
            // when the data has none.
            size_t n = strnlen(reinterpret_cast<const char*>(p), size);
            fwrite(p, 1, n, stdout);
            DdeUnaccessData(answer);
        }
        // Only a request returns a data handle to free; for execute and poke the result just says
        // that the partner acknowledged.
        DdeFreeDataHandle(answer);
    }
    // Reached after a refusal or time-out as well, so the partner is told that the conversation
    // has ended.
    DdeDisconnect(conv);
    DdeUninitialize(inst);
    return rc;
}
