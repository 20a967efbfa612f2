// The interface process's view of a partner's login block records for one login: Create reads
// the record of the partner ID from the service; for a LAN caller, that of the ID it claims (kept
// apart from the routed logins of that ID) and that of its address;
// TakeAttempt counts an attempt in them before its challenge goes out and reads them anew, so
// that the logins of the partner that run at once, in this process or another, share one budget;
// ReturnAttempt gives an attempt back that ended without a guess; the destruction reports what
// the login added to the block since it last read the record (and, for a login that got in, the
// success and the removal). The values seen are the largest of the records'; the blocked-until
// time and the level only grow.
//
// When the service gives no record (no answer within the limit, a refusal, or no link), the login must not
// go on unthrottled: the proxy then starts from this process's own copy of the partner's record,
// kept from the earlier logins, and reports at least level 1, so the login allows only the
// reduced number of attempts. The process keeps that copy of every record a login handed back.
#pragma once

#include "login/BlockInformation.h"
#include "session/CTimedCallback.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace rdhelper {
class BCommand;
} // namespace rdhelper

namespace rdshared {

class BlockInformationProxy : public rdclientbase::BlockInformation,
                              public std::enable_shared_from_this<BlockInformationProxy> {
public:
    // The link's limit for the service's answer.
    static constexpr uint32_t kAnswerLimitSeconds = 2;
    // The proxy's own bound beyond that limit, on the monotonic clock, for an answer the link loses.
    static constexpr uint64_t kExtraWaitMilliseconds = 1000;
    // The level reported when the service gave no record.
    static constexpr uint32_t kUnansweredMinimumLevel = 1;
    // The process's copies, one per partner that logged in; past this many the one blocked for the
    // shortest time goes.
    static constexpr std::size_t kMaxProcessRecords = 4096;

    // Blocks the calling thread until the service answered or the limit passed. The caller's
    // address is that of a LAN caller, whose partner ID is only its own claim.
    static std::shared_ptr<BlockInformationProxy> Create(uint32_t partnerId,
                                                         std::optional<uint32_t> callerAddress = std::nullopt);
    // Sends the update to the service (also when nothing changed). A login that blocked the
    // partner reads the record once more first, which blocks the calling thread as Create does.
    ~BlockInformationProxy() override;

    // A value below the one read is ignored.
    void SetBlockedUntil(uint32_t value) override;
    uint32_t GetBlockedUntil() const override;
    void SetBlockLevel(uint32_t value) override;
    uint32_t GetBlockLevel() const override;
    // Goes back with the update; without it the count stays as the attempts made it.
    void SetFailedAttempts(int32_t value) override;
    // The partner starts afresh next time.
    virtual void MarkForRemoval();

    // Counts one failed attempt ahead of a challenge and reads the values anew; blocks the
    // calling thread as Create does. False when the service, which gave the record, did not
    // answer or refused: the attempt could not be counted and must not be made.
    bool TakeAttempt();
    // Gives back the attempt taken last: it ended without a guess.
    void ReturnAttempt();

    // Whether the values came from the service.
    bool IsFromService() const;

    explicit BlockInformationProxy(uint32_t partnerId);

private:
    struct Fetch;
    // One record the login throttles by.
    struct Record {
        uint8_t key;
        rdclientbase::BlockInformation read;
        bool fromService = false;
        // What the level was raised by for a record the service did not give.
        uint32_t levelRaise = 0;
        bool taken = false;
        uint32_t takenAtLevel = 0;
    };

    static std::optional<rdhelper::BCommand> Ask(rdhelper::BCommand& request);
    static rdhelper::BCommand Request(const Record& record, uint8_t action);
    static void UseAnswer(Record& record, const rdhelper::BCommand& answer);
    static void UseProcessRecord(Record& record, bool count);
    void Combine();
    void KeepInProcess(const Record& record) const;
    uint32_t BlockedUntilToKeep(const Record& record) const;
    uint32_t LevelToKeep(const Record& record) const;

    std::vector<Record> m_records;
    uint32_t m_setBlockedUntil = 0;
    uint32_t m_setBlockLevel = 0;
    bool m_failedAttemptsSet = false;
    bool m_removeRecord = false;
};

} // namespace rdshared
