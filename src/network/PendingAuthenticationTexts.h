// Texts that a local process sends along with a request for a partner, kept until that partner's
// authentication request arrives and takes them. Untaken texts expire after 60 to 120 seconds; the
// expiry timer runs on the process-wide I/O service only while texts are pending, and what the
// timer would have dropped goes on the next access too. Local processes fill the store, so it
// holds at most kMaxEntries: the oldest text makes room for a new one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace boost::asio {
class io_context;
}

namespace rdnetwork {

class PendingAuthenticationTexts {
public:
    // Seconds on a clock that never goes back.
    using Clock = std::function<int64_t()>;

    static constexpr int64_t kLifetimeSeconds = 60;
    static constexpr std::size_t kMaxEntries = 1024;

    // Without arguments: the process-wide I/O service and the monotonic clock.
    PendingAuthenticationTexts();
    PendingAuthenticationTexts(std::function<boost::asio::io_context*()> service, Clock clock);
    ~PendingAuthenticationTexts();
    PendingAuthenticationTexts(const PendingAuthenticationTexts&) = delete;
    PendingAuthenticationTexts& operator=(const PendingAuthenticationTexts&) = delete;

    // A text under the same key replaces the earlier one and its time.
    void Put(const std::wstring& text, uint32_t first, uint32_t second);
    // The text once; empty when none is kept under the key.
    std::wstring Take(uint32_t first, uint32_t second);
    void Remove(uint32_t first, uint32_t second);
    // Drops every text and the timer; a later Put starts afresh.
    void Stop();

    bool IsExpiryPending() const;
    std::size_t Size() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// The process's store, from program start.
PendingAuthenticationTexts& PendingAuthenticationTextsInstance();

} // namespace rdnetwork
