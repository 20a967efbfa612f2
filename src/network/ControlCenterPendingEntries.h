// Texts that wait for the answer to a control-centre packet, each under the recipient's ID and
// the key its sender chose. The sender drops an entry when the answer came; one whose answer
// never comes lapses after kLifetime. Local processes fill the table, so it is bounded: the
// oldest entry makes room for a new one. Any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace rdnetwork {

class ControlCenterPendingEntries {
public:
    static constexpr std::chrono::seconds kLifetime{60};
    static constexpr std::size_t kMaxEntries = 1024;

    // Replaces an entry under the same pair.
    void Put(uint32_t recipient, uint32_t key, const std::wstring& text);
    // False when there was none.
    bool Remove(uint32_t recipient, uint32_t key);
    std::optional<std::wstring> Find(uint32_t recipient, uint32_t key);
    std::size_t Size();

private:
    struct Entry {
        std::wstring text;
        uint64_t deadline = 0;
        uint64_t order = 0;
    };
    using Key = std::pair<uint32_t, uint32_t>;

    // Under the lock: what has lapsed goes, with a line each.
    void DropLapsed(uint64_t now);

    std::mutex m_lock;
    std::map<Key, Entry> m_entries;
    uint64_t m_order = 0;
};

} // namespace rdnetwork
