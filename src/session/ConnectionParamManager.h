// The connection parameters of a session manager's sessions, found by session ID. It holds weak
// pointers only, so it never keeps a record alive; a session whose login still runs is found
// through the login registry.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

namespace rdshared {

class CConnectParam;

class ConnectionParamManager {
public:
    // Drops the entries of records that are gone, then appends this one.
    void Register(const std::shared_ptr<CConnectParam>& params);
    // The first living record of the session ID, else the parameters of the login running for it;
    // empty when there is neither.
    std::shared_ptr<CConnectParam> Find(uint32_t sessionId);
    void Clear();

    // Tests: the entries held, living or not.
    std::size_t EntryCount();

private:
    std::mutex m_lock;
    std::list<std::weak_ptr<CConnectParam>> m_params;
};

} // namespace rdshared
