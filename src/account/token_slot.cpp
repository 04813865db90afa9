#include "account/token_slot.hpp"

namespace kv {

TokenSlotLock::TokenSlotLock(TokenSlot& slot, std::unique_lock<std::mutex> lock)
    : slot_(&slot), lock_(std::move(lock)), exceptions_at_entry_(std::uncaught_exceptions()) {}

TokenSlotLock::TokenSlotLock(TokenSlotLock&& other) noexcept
    : slot_(other.slot_), lock_(std::move(other.lock_)), exceptions_at_entry_(other.exceptions_at_entry_) {}

Result<TokenSlotLock> TokenSlotLock::take(TokenSlot& slot) {
    std::unique_lock lock(slot.mutex);
    if (slot.poisoned) return fail(map_poisoned_to_storage());
    return TokenSlotLock(slot, std::move(lock));
}

TokenSlotLock::~TokenSlotLock() {
    if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_entry_) slot_->poisoned = true;
}

}  // namespace kv
