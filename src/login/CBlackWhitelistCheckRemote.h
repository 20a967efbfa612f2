// Matches the partner's answers to remote black-and-white-list checks (session command 76 of
// class 4) with the checks that wait for them: a process-wide table of pending checks by ID, each
// with the handler to tell and a time-out timer. The controlling session's dispatcher hands the
// answers in. Nothing here sends a remote check: a request side lists its check with
// AddPendingCheck before it sends the request.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace rdhelper {
class BCommand;
class CDeadlineTimer;
class LogRepeatLimiter;
} // namespace rdhelper

namespace rdshared {

class CBlackWhitelistCheckRemote {
public:
    static constexpr uint8_t ResponseType = 76; // class 4
    static constexpr uint8_t ParamCheckId = 1;  // wide string
    static constexpr uint8_t ParamResult = 5;   // byte, non-zero: allowed
    // Failure code of an answer that carries no result.
    static constexpr int FailureNoResult = 3;

    class IResultHandler {
    public:
        virtual ~IResultHandler() = default;
        virtual void OnResult(bool allowed) = 0;
        virtual void OnFailure(int code) = 0;
    };

    struct PendingCheck {
        std::shared_ptr<IResultHandler> handler;
        std::shared_ptr<rdhelper::CDeadlineTimer> timer;
    };

    struct Internal {
        // Takes the waiting check of the answer's ID out of the table and tells its handler,
        // outside the table's lock. Answers of no waiting check are dropped. The limiter, when
        // given, is the sending partner's.
        static void ReceivedResponse(const rdhelper::BCommand& answer, rdhelper::LogRepeatLimiter* limiter = nullptr);
    };

    // Lists a check before its request goes out; a check of the same ID is replaced.
    static void AddPendingCheck(const std::wstring& id, std::shared_ptr<PendingCheck> check);
    static bool IsPending(const std::wstring& id);
    // Logged, never thrown, when the cancellation fails.
    static void CancelTimer(PendingCheck& check);
};

} // namespace rdshared
