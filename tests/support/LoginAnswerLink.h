// An IPC link for tests of the incoming login: partner traffic goes between paired sessions as in
// PseudoSocketPairLink, and requests with a reply callback wait in a timed-callback registry, so
// the test answers them or lets their time-out pass on the manual clock. A fail-fast request to a
// mask without connected peers fails at once, as on the real link.
#pragma once

#include "core/BCommand.h"
#include "session/CTimedCallback.h"
#include "support/PseudoSocketPairLink.h"

#include <condition_variable>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

namespace rdtest {

class LoginAnswerLink : public PseudoSocketPairLink {
public:
    using PseudoSocketPairLink::PseudoSocketPairLink;
    ~LoginAnswerLink() override { m_replies.Stop(); }

    uint32_t SendCommand(rdhelper::BCommand& command, uint32_t destinationMask, ReplyCallback callback,
                         uint32_t timeoutSeconds, bool onlyIfConnected) override
    {
        if (onlyIfConnected && (destinationMask & GetDestinationMask(true)) == 0) {
            if (callback)
                callback(std::make_shared<rdhelper::BCommand>(), rdclientbase::CallbackFailed);
            return 0;
        }
        PseudoSocketPairLink::SendCommand(command, destinationMask, {}, timeoutSeconds, onlyIfConnected);
        if (!callback)
            return 1;
        std::lock_guard lock(m_lock);
        const int32_t id = ++m_nextId;
        m_replies.Add(kGroup, id,
                      std::make_shared<rdclientbase::CBCommandCallback>(
                          [callback](const rdhelper::BCommand& answer, rdclientbase::ECallbackResult result) {
                              callback(std::make_shared<rdhelper::BCommand>(answer), result);
                          },
                          destinationMask),
                      timeoutSeconds);
        m_pending.push_back({command.GetType(), id});
        m_changed.notify_all();
        return uint32_t(id);
    }

    // The link goes down: every waiting request is cancelled, and later ones are refused.
    void CancelWaiting() { m_replies.Stop(); }

    // Waits until a request of the control type has been sent with a reply callback.
    bool WaitForRequest(uint8_t type, std::chrono::seconds limit = std::chrono::seconds(20))
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, limit, [&] { return Find(type) != m_pending.end(); });
    }

    // Answers the oldest waiting request of the type; false when none waits (or it timed out).
    bool Answer(uint8_t type, const rdhelper::BCommand& answer)
    {
        int32_t id = 0;
        {
            std::lock_guard lock(m_lock);
            const auto found = Find(type);
            if (found == m_pending.end())
                return false;
            id = found->id;
            m_pending.erase(found);
        }
        const auto entry = m_replies.Take(kGroup, id);
        auto* reply = dynamic_cast<rdclientbase::CBCommandCallback*>(entry.get());
        if (!reply)
            return false;
        reply->Answer(answer);
        return true;
    }

private:
    static constexpr int32_t kGroup = 1;
    struct Pending {
        uint8_t type = 0;
        int32_t id = 0;
    };

    std::deque<Pending>::iterator Find(uint8_t type)
    {
        for (auto it = m_pending.begin(); it != m_pending.end(); ++it)
            if (it->type == type)
                return it;
        return m_pending.end();
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<Pending> m_pending;
    int32_t m_nextId = 0;
    rdclientbase::CTimedCallback m_replies;
};

} // namespace rdtest
