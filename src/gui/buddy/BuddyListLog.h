// The contacts list's error lines. Most of them tell of the account server's data, and one list
// can make each of them once per record: while a ScopedListLogLimit lives on a thread, the lines
// logged there go through its limiter, a few of each kind and then only their count, logged when
// it ends. Elsewhere they are logged as they come, one per command at most.
#pragma once

#include "core/LogRepeatLimiter.h"

#include <exception>
#include <string>

namespace rdgui {

class ScopedListLogLimit {
public:
    ScopedListLogLimit();
    ~ScopedListLogLimit();
    ScopedListLogLimit(const ScopedListLogLimit&) = delete;
    ScopedListLogLimit& operator=(const ScopedListLogLimit&) = delete;

private:
    rdhelper::LogRepeatLimiter m_limiter;
    ScopedListLogLimit* const m_outer;
};

// An error line; lines that differ only from their first digit on count as one kind.
void LogListError(const std::wstring& text);
// An exception with its context; the context names the kind.
void LogListException(const std::wstring& context, const std::exception& e);

} // namespace rdgui
