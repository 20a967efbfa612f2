// The process's history of connections, one per process: an entry per partner this side logged
// in to, kept for the life of the process. Its accessor logs each call.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace rdgui {

class CConnectionHistoryManager {
public:
    struct Entry {
        uint32_t partnerId = 0;
        uint32_t serverId = 0;
        uint32_t multiUser = 0;
        uint32_t value = 0;
        std::wstring name;
        std::wstring displayName;
        std::wstring alias;
        // Flipped by every direction change of a session with the partner; the second is the
        // service's flag of the last change.
        bool directionFlag = false;
        bool changeFlag = false;
    };

    // Made on first use.
    static std::shared_ptr<CConnectionHistoryManager> GetInstance();

    std::optional<Entry> FindEntry(uint32_t partnerId) const;
    // Adds the entry, or updates the one of the partner.
    void AddEntry(uint32_t partnerId, uint32_t serverId, uint32_t multiUser, uint32_t value, const std::wstring& name,
                  const std::wstring& displayName, const std::wstring& alias);
    // After a change to the controlling side: the partner's entry, when there is one, flips its
    // direction flag and takes the given one.
    void UpdateAfterDirectionChange(uint32_t partnerId, bool changeFlag);
    // Forgets every entry.
    void Clear();

    // Whether this run knows a connection with the partner. Until the stored history is read as
    // well, it answers from this run's entries and keeps each asked ID for the tests.
    bool HadConnectionWith(uint32_t partnerId);
    std::vector<uint32_t> TakeHadConnectionQueries();

private:
    CConnectionHistoryManager() = default;

    mutable std::mutex m_lock;
    std::map<uint32_t, Entry> m_entries;
    std::vector<uint32_t> m_hadConnectionQueries;
};

} // namespace rdgui
