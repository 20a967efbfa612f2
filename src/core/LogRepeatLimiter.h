// Keeps a line that a peer can make this program log once per command from pushing the rest of
// the log out. A limiter belongs to one peer (a carrier, a session's command handler): of each
// line the first few in a window are logged, further repeats are only counted, and their count is
// logged as one summary when the window has passed (with the next line through the limiter) or
// when the peer goes (the limiter is destroyed). Time comes from the monotonic clock.
#pragma once

#include "core/Logging.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace rdhelper {

class LogRepeatLimiter {
public:
    static constexpr uint32_t kLinesPerWindow = 5;
    static constexpr uint64_t kWindowMilliseconds = 60000;

    // Names the peer in the summaries, as its own lines do ("Carrier[12]"); asked when a summary
    // is logged, so an owner whose name is not settled at construction can give it.
    using PeerName = std::function<std::wstring()>;

    explicit LogRepeatLimiter(PeerName peer, uint32_t linesPerWindow = kLinesPerWindow,
                              uint64_t windowMilliseconds = kWindowMilliseconds);
    ~LogRepeatLimiter();
    LogRepeatLimiter(const LogRepeatLimiter&) = delete;
    LogRepeatLimiter& operator=(const LogRepeatLimiter&) = delete;

    // Whether this occurrence of `line` (a fixed text naming the line, not the formatted message)
    // is to be logged at `level`. Summaries of lines whose window has passed are logged first.
    bool Admit(std::wstring_view line, int level);
    // Logs the summary of every line with counted repeats and starts afresh.
    void Flush();

private:
    struct Entry {
        std::wstring line;
        int level = 0;
        uint64_t windowStart = 0;
        uint32_t logged = 0;
        uint64_t repeats = 0;
    };

    void LogSummaries(const std::vector<Entry>& entries) const;

    const PeerName m_Peer;
    const uint32_t m_LinesPerWindow;
    const uint64_t m_WindowMilliseconds;
    std::mutex m_Lock;
    std::vector<Entry> m_Entries;
};

} // namespace rdhelper

// RD_LOG through a limiter; the message is formed only when it is logged.
#define RD_LOG_LIMITED(limiter, line, level, message)                                             \
    do {                                                                                          \
        if (::rdhelper::GetLogLevel() <= (level) && (limiter).Admit((line), (level)))             \
            ::rdhelper::Log((message), (level));                                                  \
    } while (0)

// As RD_LOG_LIMITED through the limiter a pointer names, or as RD_LOG when it is null: for code
// that a peer's data reaches from some callers only.
#define RD_LOG_LIMITED_IF(limiterPointer, line, level, message)                                   \
    do {                                                                                          \
        ::rdhelper::LogRepeatLimiter* const rdLogLimiter_ = (limiterPointer);                     \
        if (::rdhelper::GetLogLevel() <= (level) &&                                              \
            (!rdLogLimiter_ || rdLogLimiter_->Admit((line), (level))))                            \
            ::rdhelper::Log((message), (level));                                                  \
    } while (0)
