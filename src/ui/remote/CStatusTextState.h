// The main window's connection status: one line and its level, chosen from the status messages
// and the connection phases (GUI states) that the network side announces and from the state of
// this computer's ID, published as the user setting "CGSComplexStatus" (level as decimal text,
// then the text) that the main window shows. One of the GUI state manager's objects.
#pragma once

#include "ui/kit/CGUIState.h"

#include <boost/signals2/connection.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rdhelper {
class CDeadlineTimer;
}

namespace rdgui {

class CStatusTextState : public CGUIState {
public:
    enum Level : int32_t { LevelReady = 0, LevelInProgress = 1, LevelFailure = 2 };
    // A status message is shown this long unless a newer one replaces it.
    static constexpr std::chrono::microseconds kMessageLifetime{8000000};

    struct StateText {
        int32_t stateId;
        int32_t level;
        const wchar_t* key;
    };
    // The connection phases in order of precedence: the first active one is shown.
    static const std::vector<StateText>& StateTextTable();
    // The states registered for, in the order registered.
    static constexpr int32_t kHandledStates[] = {1, 2, 8, 7, 6, 3, 4, 5, 9};

    static std::shared_ptr<CStatusTextState> Create();

    void RegisterStates(const std::shared_ptr<CGUIStateManager>& manager) override;
    void Stop() override;
    void Update() override;

    // A status message of the network side; shown for kMessageLifetime.
    void SetStatusMessage(int32_t level, const std::wstring& key, const std::wstring& first,
                          const std::wstring& second);
    // The same with the key's text already looked up.
    void SetStatusText(int32_t level, const std::wstring& text, const std::wstring& first, const std::wstring& second);
    // The localised text of the key, with "%1%" and "%2%" filled when a first argument is given.
    static std::wstring GetStatusMessageText(const std::wstring& key, const std::wstring& first,
                                             const std::wstring& second);
    // The text with "%1%" and "%2%" filled when a first argument is given; a text that asks for
    // an argument not given is shown as it stands.
    static std::wstring FormatStatusText(const std::wstring& text, const std::wstring& first, const std::wstring& second);

private:
    CStatusTextState() = default;

    void SetPendingMessage(int32_t level, const std::wstring& text);
    bool PublishPendingMessage(int32_t minimumLevel);
    static void Publish(int32_t level, const std::wstring& text);
    static void PublishDefault();

    static std::wstring FormatWithBoost(const std::wstring& text, const std::wstring& first, const std::wstring& second);
    void ArmTimer();
    void TimerExpired(const boost::system::error_code& error);

    std::recursive_mutex m_messageLock;
    // One timer for every message: a newer message only moves the deadline, and the timer, when
    // it fires early, waits again for the rest.
    std::shared_ptr<rdhelper::CDeadlineTimer> m_messageTimer;
    std::chrono::steady_clock::duration m_deadline{};
    bool m_timerPending = false;
    int32_t m_messageLevel = 0;
    std::wstring m_messageText;
    bool m_hasMessage = false;
    bool m_stopped = false;

    std::atomic<bool> m_registered{false};

    std::mutex m_updateLock;
    boost::signals2::scoped_connection m_idLabelChanged;
};

} // namespace rdgui
