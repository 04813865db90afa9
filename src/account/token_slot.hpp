// The lock of the sign-in token slot. A holder that leaves by an exception poisons
// it, and from then on every attempt to take it is refused: a half-changed token is
// never handed out.
#pragma once

#include <exception>
#include <mutex>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/state.hpp"

namespace kv {

class TokenSlotLock {
public:
    // "storage" once the slot is poisoned.
    static Result<TokenSlotLock> take(TokenSlot& slot);

    TokenSlotLock(TokenSlotLock&& other) noexcept;
    TokenSlotLock& operator=(TokenSlotLock&&) = delete;
    ~TokenSlotLock();

    std::optional<std::string>& token() { return slot_->token; }

private:
    TokenSlotLock(TokenSlot& slot, std::unique_lock<std::mutex> lock);

    TokenSlot* slot_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
};

}  // namespace kv
