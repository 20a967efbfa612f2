// The text and code of the CryptoException that an action throws, as one comparable value, so a
// test of the cryptography layer's errors reads as a table.
#pragma once

#include "core/CException.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace rdtest {

using CryptoFailure = std::pair<std::string, int32_t>;

// {"no failure", 0} when the action returns.
inline CryptoFailure CryptoFailureOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const rdencrypt::CryptoException& error) {
        return {error.what(), error.Code()};
    }
    return {"no failure", 0};
}

} // namespace rdtest
