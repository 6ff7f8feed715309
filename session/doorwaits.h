// The door's waits with their lengths, shared by its state machine, its calls and its line options.
#pragma once

namespace kazdoor {

// The door's own waits, each in one place with what ends it.
enum class TWait {
    TemporaryClose,  // a modem that is not ready: the port closes for a while
    Reopen,          // then opens again
    AbortTransfer,   // a reset during a transfer: the modem is initialised after the abort
    AfterFailedDial, // a dial that failed: the modem is initialised again
    AfterAnswered,   // no call is placed so soon after an answered call
    AnswerTimeout,   // answering, when the line sets none
    DialTimeout,     // dialling, when the line sets none
    SessionLimit,    // a whole call, when the line sets none: ended as failed
};
struct TWaitRow {
    TWait wait;
    unsigned long seconds;
};
constexpr TWaitRow kWaits[] = {
    {TWait::TemporaryClose, 2}, {TWait::Reopen, 3},
    {TWait::AbortTransfer, 3},  {TWait::AfterFailedDial, 1},
    {TWait::AfterAnswered, 5},  {TWait::AnswerTimeout, 60},
    {TWait::DialTimeout, 60},   {TWait::SessionLimit, 60 * 60},
};
constexpr unsigned long Seconds(TWait wait) {
    for (const TWaitRow& row : kWaits)
        if (row.wait == wait) return row.seconds;
    return 0;
}

} // namespace kazdoor
