/*
 * Keeps one protector for the whole process, built on first request or put there by a caller, with
 * both paths taking the same mutex.
 */
#include "platform/SecretProtector.h"

// The part of platform/SecretProtector.h that is the same on every system.

#include <mutex>

namespace strovik::platform {

namespace {

std::mutex& ProtectorMutex() {
    // Never freed, like the slot below, so both remain usable while static objects are destroyed
    // at exit.
    static auto* m = new std::mutex;
    return *m;
}

std::unique_ptr<TSecretProtector>& ProtectorSlot() {
    static auto* slot = new std::unique_ptr<TSecretProtector>;
    return *slot;
}

}  // namespace

TSecretProtector MachineProtector() {
    std::lock_guard lock(ProtectorMutex());
    auto& slot = ProtectorSlot();
    if (!slot) slot = std::make_unique<TSecretProtector>(TSecretProtector::FromMachine());
    return *slot;
}

void SetMachineProtector(const TSecretProtector& protector) {
    std::lock_guard lock(ProtectorMutex());
    ProtectorSlot() = std::make_unique<TSecretProtector>(protector);
}

}  // namespace strovik::platform
