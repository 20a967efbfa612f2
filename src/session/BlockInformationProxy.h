// The interface process's copy of a partner's login block record for one login: Create fetches
// it from the service, the login reads and changes it, and its destruction hands the changes back.
// The blocked-until time and the level only grow, and go back as increases over what was fetched.
//
// When the service gives no record (no answer within the limit, or no link), the login must not
// go on unthrottled: the proxy then starts from this process's own copy of the partner's record,
// kept from the earlier logins, and reports at least level 1, so the login allows only the
// reduced number of attempts. The process keeps that copy of every record a login handed back.
#pragma once

#include "session/BlockInformation.h"
#include "session/CTimedCallback.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace rdhelper {
class BCommand;
} // namespace rdhelper

namespace rdshared {

class BlockInformationProxy : public rdclientbase::BlockInformation,
                              public std::enable_shared_from_this<BlockInformationProxy> {
public:
    // The link's limit for the service's answer.
    static constexpr uint32_t kAnswerLimitSeconds = 2;
    // Create's own bound beyond that limit, on the monotonic clock, for an answer the link loses.
    static constexpr uint64_t kExtraWaitMilliseconds = 1000;
    // The level reported when the service gave no record.
    static constexpr uint32_t kUnansweredMinimumLevel = 1;
    // The process's copies, one per partner that logged in; past this many the one blocked for the
    // shortest time goes.
    static constexpr std::size_t kMaxProcessRecords = 4096;

    // Blocks the calling thread until the service answered or the limit passed.
    static std::shared_ptr<BlockInformationProxy> Create(uint32_t partnerId);
    // Sends the update to the service (also when nothing changed).
    ~BlockInformationProxy() override;

    // A value below the fetched one is ignored.
    void SetBlockedUntil(uint32_t value) override;
    uint32_t GetBlockedUntil() const override;
    void SetBlockLevel(uint32_t value) override;
    uint32_t GetBlockLevel() const override;
    // The partner starts afresh next time.
    virtual void MarkForRemoval();

    // Whether the values came from the service.
    bool IsFromService() const { return m_fromService; }

    explicit BlockInformationProxy(uint32_t partnerId);

private:
    struct Fetch;

    void WaitForAnswer();
    void UseAnswer(const rdhelper::BCommand& answer);
    void UseProcessRecord();
    void KeepInProcess() const;

    uint32_t m_blockedUntilIncrease = 0;
    uint32_t m_blockLevelIncrease = 0;
    bool m_removeRecord = false;
    // Shared with the query's reply handler, which never holds the proxy itself.
    const std::shared_ptr<Fetch> m_fetch;
    bool m_fromService = false;
    // What the level was raised by for a fetch without an answer.
    uint32_t m_levelRaise = 0;
};

} // namespace rdshared
