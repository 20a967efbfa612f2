// The account server's key/value storage (command class 31): values by account, scope, namespace
// and key, each with a 16-byte version that changes on every store. A request is served only with
// a token of a known account signed with that account's token secret; a conditional store whose
// expected version is not the stored one (all zero: nothing may be stored yet) is refused with
// "VersionMismatch". Told to, it answers requests with an error or stays silent. Thread-safe.
#pragma once

#include "core/BCommand.h"

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace rdtest {

class FakeAccountStorage {
public:
    using Version = std::array<uint8_t, 16>;
    using Namespace = std::array<uint8_t, 16>;
    // The servers' bounds of a key (UTF-16 bytes) and a value.
    static constexpr std::size_t kMaxKeyBytes = 1024;
    static constexpr std::size_t kMaxValueBytes = 64 * 1024;

    struct Entry {
        std::vector<uint8_t> value;
        Version version{};
    };
    // Requests of the type (0: any) are answered with the result, or not at all; with a count,
    // only that many.
    struct Fault {
        uint8_t type = 0;
        uint32_t result = 0;
        bool silent = false;
        uint32_t times = 0;
    };

    // One more token secret (a session's token) that signs the account's requests.
    void AddAccount(uint32_t accountId, std::vector<uint8_t> tokenSecret);
    void SetFault(const Fault& fault);
    void ClearFaults();

    // The answer to a request of class 31; none when it is told to stay silent or the request is
    // not of that class.
    std::optional<rdhelper::BCommand> Answer(const rdhelper::BCommand& request);

    std::optional<Entry> Get(uint32_t accountId, uint32_t scope, const Namespace& area, const std::wstring& key) const;
    // Stores as a client would, with a new version.
    void Put(uint32_t accountId, uint32_t scope, const Namespace& area, const std::wstring& key,
             std::vector<uint8_t> value);
    // Requests served or refused, by type (1 store, 3 load).
    std::size_t RequestCount(uint8_t type) const;

private:
    using Address = std::tuple<uint32_t, uint32_t, Namespace, std::wstring>;

    // Under m_lock: the account whose token signs the request, or 0.
    uint32_t SignedBy(const rdhelper::BCommand& request) const;
    Version NextVersion();

    mutable std::mutex m_lock;
    std::multimap<uint32_t, std::vector<uint8_t>> m_secrets;
    std::map<Address, Entry> m_entries;
    std::vector<Fault> m_faults;
    std::map<uint8_t, std::size_t> m_counts;
    uint64_t m_nextVersion = 1;
};

} // namespace rdtest
