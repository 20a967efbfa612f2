// The process-wide advertisement handler that may take over the display of a few server messages.
// Until the web-content side is built it has no triggers: nothing is found, nothing is taken over,
// and the message layer shows the messages itself. Tests install a handler of their own.
#pragma once

#include "gui/shell/IMasterMessageHandler.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace rdgui {

class CAdHandler : public IMasterMessageHandler {
public:
    using Fallback = std::function<void()>;
    using OutcomeCallback = std::function<void()>;

    // Trigger kinds whose variant flag SetExtraInfo sets.
    static constexpr int32_t kTriggerKindSessionEnd = 1;
    static constexpr int32_t kTriggerKindSessionEndVariant = 7;
    static constexpr int32_t kTriggerKindStart = 5;
    static constexpr int32_t kTriggerKindStartVariant = 6;

    // Made on first use, under a lock.
    static std::shared_ptr<CAdHandler> GetInstance();
    // Tests: the handler GetInstance returns from now on; null makes a fresh one on next use.
    static void SetInstance(std::shared_ptr<CAdHandler> handler);
    // Stops the handler's request thread and timers.
    static void Stop(const std::shared_ptr<CAdHandler>& handler);

    // The trigger that serves the ad type; 0 when there is none.
    virtual uint32_t FindTriggerForType(int32_t adType, int32_t flag);
    // Lets the trigger take over the display; true when it did. The trigger may call the
    // fallback to have the message shown the normal way.
    virtual bool OfferTrigger(uint32_t trigger, bool first, bool second, Fallback fallback, int32_t extra);
    virtual void PrepareTypeInfo(int32_t adType, int32_t flag);
    virtual void SetTriggerCallback(uint32_t trigger, int32_t outcome, OutcomeCallback callback);
    void SetExtraInfo(int32_t triggerKind, int32_t value);
    // Whether a trigger of the kind is requested as its variant now.
    bool IsVariant(int32_t triggerKind) const;

    void OnMessageReceived(int messageId) override;

protected:
    virtual void StopRequests() {}

private:
    mutable std::mutex m_lock;
    std::map<std::pair<uint32_t, int32_t>, OutcomeCallback> m_callbacks;
    bool m_sessionEndVariant = false;
    bool m_startVariant = false;
};

} // namespace rdgui
