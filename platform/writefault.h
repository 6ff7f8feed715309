// Failures injected into the steps that put file data on disk (each write and each sync through
// the platform calls), so that a test can fail the Nth step as a full disk would and check that
// nothing is lost, nothing is counted done and the retry does the work once. The programs a test
// starts take the same plan from their environment:
//   KAZORIN_FAIL_WRITE=N[:COUNT]  steps N to N+COUNT-1 fail (COUNT 0: every step from N on)
//   KAZORIN_DISK_FULL=PATH        every step fails while the file PATH exists
// Without either nothing ever fails here.
#pragma once
#include <cerrno>
#include <cstdint>
#include <string>

namespace kazplat {

enum class WriteStep { Write, Sync };

// Fails steps nth .. nth+count-1 of this process (counted from 1 after this call) with error;
// count 0 fails every step from nth on.
void SetWriteFailure(uint64_t nth, uint64_t count = 1, int error = ENOSPC);
// Every step fails with ENOSPC while the file flag exists.
void SetDiskFullFlag(const std::string& flag);
// Back to a disk with room; the step count starts again at 0.
void ClearWriteFailure();
// Steps taken since the plan was last set or cleared, in all or of one kind.
uint64_t WriteStepsTaken();
uint64_t WriteStepsTaken(WriteStep kind);
// The kind of the last step taken since then (Write when none was).
WriteStep LastWriteStep();

// Counts one step; 0 when it may go on, else the errno value it must fail with (errno set too).
int WriteStepFault(WriteStep step);

} // namespace kazplat
