// The stored history of connections: the partner IDs this computer has had sessions with, kept
// across runs in the setting "ConnectionHistory", and the account IDs of the last connections
// from "Last_Account_Connections". Loaded once when it is made, written back when it goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace rdgui {

class CConnectionHistory {
public:
    // The stored partners are bounded; the earliest makes way for a new one.
    static constexpr std::size_t kMaxEntries = 1000;

    CConnectionHistory();
    // Writes the partner IDs back unless there are none, so that an empty history never
    // replaces a stored one.
    virtual ~CConnectionHistory();
    CConnectionHistory(const CConnectionHistory&) = delete;
    CConnectionHistory& operator=(const CConnectionHistory&) = delete;

    // Whether the ID is stored, with the index of its first occurrence; otherwise false and the
    // number of stored IDs.
    std::pair<bool, uint32_t> Contains(int32_t partnerId) const;
    bool HadConnection(uint32_t partnerId) const { return Contains(int32_t(partnerId)).first; }
    // A partner connected with in this run joins the stored ones (once), so that the next run
    // knows it too.
    void Add(int32_t partnerId);
    const std::vector<int32_t>& GetConnectionHistory() const { return m_connectionHistory; }

    const std::vector<int32_t>& GetAccountConnections() const { return m_accountConnections; }

private:
    std::vector<int32_t> m_connectionHistory;
    std::vector<int32_t> m_accountConnections;
};

} // namespace rdgui
