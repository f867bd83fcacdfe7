#pragma once
// Holds a slim reader/writer lock, exclusively, for as long as it lives. With a
// CONDITION_VARIABLE it waits and wakes within the process: under Wine a kernel event's
// every wait and signal is a request to its server.
#include <windows.h>

namespace zendral {

class Locked {
public:
    explicit Locked(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
    ~Locked() { ReleaseSRWLockExclusive(&lock_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    SRWLOCK& lock_;
};

}  // namespace zendral
