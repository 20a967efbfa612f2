// The process-wide advertisement handler. It takes the address of the advertisement list from
// server message 35, fetches the list on a thread of its own through the list requester, keeps
// one page per list entry under an ad ID and opens a page when the message layer is about to show
// server message 4, 5, 6, 14 or 34, or when a trigger of the list fires at the end of a session.
// It asks the master for message 35 again every few hours. No component attaches a list requester
// and the page factory makes no page, so the message layer always shows its own boxes; what
// follows an attached requester is kept ready and tested with fakes. Only https addresses are
// taken, for the list and for its pages.
#pragma once

#include "gui/shell/IMasterMessageHandler.h"

#include <boost/signals2/connection.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace boost::asio {
class io_context;
}
namespace rdhelper {
class CThread;
class CDeadlineTimer;
}

namespace rdgui {

class AdDisplay;
class AdTrigger;

class CAdHandler : public std::enable_shared_from_this<CAdHandler>, public IMasterMessageHandler {
public:
    using Callback = std::function<void()>;

    static constexpr int kListMessageId = 35;
    static constexpr const wchar_t* kNoRetry = L"noRetry";
    static constexpr int kDefaultRefreshHours = 24;
    // A longer period from the server is waited as this one.
    static constexpr int kMaxRefreshHours = 24 * 30;
    // What the list request's thread logs as its name.
    static constexpr const wchar_t* kThreadName = L"AdHandlerListRequest";
    // An answer longer than this is not read.
    static constexpr std::size_t kMaxAnswerBytes = 1u << 20;
    // Entries of one list beyond this are not read.
    static constexpr std::size_t kMaxEntries = 256;
    // Extra-information types the main window and the outgoing connections set.
    static constexpr int32_t kTriggerKindSessionEnd = 1;
    static constexpr int32_t kTriggerKindStart = 5;
    // The trigger kind of a session's end.
    static constexpr int kTriggerSessionEnd = 2;

    // Fetches the list: 0 success, 1 failed, 2 timed out, 3 unsupported protocol.
    class ListRequester {
    public:
        virtual ~ListRequester() = default;
        virtual int Fetch(const std::string& url, std::string& body) = 0;
        virtual void Cancel() = 0;
    };
    using PageFactory = std::function<std::shared_ptr<AdDisplay>(uint32_t id, const std::wstring& url, int32_t dp)>;

    // What the handler uses of the process; the defaults are the process's own.
    struct Links {
        PageFactory factory;
        std::function<std::wstring(int id)> messageText;
        std::function<void(int id, bool force)> requestMessage;
        // Connects the handler to server message 35.
        std::function<boost::signals2::connection(const std::shared_ptr<IMasterMessageHandler>&)> subscribe;
        // The service the refresh timer runs on; none leaves the timer off.
        boost::asio::io_context* ioService = nullptr;

        static Links Defaults();
    };

    // Made on first use, under a lock.
    static std::shared_ptr<CAdHandler> GetInstance();
    // Tests: the handler GetInstance returns from now on; null makes a fresh one on next use.
    static void SetInstance(std::shared_ptr<CAdHandler> handler);
    // A handler that has registered for message 35 and armed its refresh.
    static std::shared_ptr<CAdHandler> Create(Links links);
    // The first shut-down stage's call.
    static void Stop(const std::shared_ptr<CAdHandler>& handler);

    explicit CAdHandler(Links links);
    ~CAdHandler() override;

    void OnMessageReceived(int messageId) override;

    virtual int SetExtraInfo(int type, int value);
    // The page that serves the display-position type; 0 when none.
    virtual int GetAdIdForType(int type, bool requireLoaded);
    virtual void SetAdAction(int id, int index, Callback callback);
    virtual bool ShowAd(int id, bool show, bool load, Callback onDone);
    void SetDisplayPositionOpened(int displayPosition, bool value);
    int GetCurrentValue(int key) const;
    // Records the ended session and tries the session-end triggers, on the main thread.
    void OnSessionEnded(int durationSeconds, int startType, int mode);
    void ProcessPendingTriggers();
    void Shutdown();

    void SetListRequester(std::shared_ptr<ListRequester> requester);

    // Of the conversions the triggers compare with; 0 (logged) for values without one.
    static int FromTConnectionMode(int mode);
    static int FromTConnectionStartType(int startType);

    // The list request's address for the base URL as it stands; empty without one.
    std::string ListUrl() const;
    // For tests and the shut-down: waits for a running list request to end.
    void WaitForListRequest();
    int RefreshPeriodHours() const { return m_refreshHours.load(); }
    int LoadTimeoutMilliseconds() const { return m_loadTimeout.load(); }
    bool IsEnabled() const { return m_enabled.load(); }
    bool IsVariant(int32_t type) const;
    std::vector<uint32_t> AdIds() const;

private:
    friend class AdTrigger;
    void OnTimerExpired(bool aborted);
    void ArmTimer();
    void RequestAdMessage();
    bool UpdateBaseUrl();
    void StartListRequest();
    void ListRequestThreadRun();
    void CloseAllAds(bool keepOpen);
    void ParseListAnswer(const std::string& answer);
    std::shared_ptr<AdDisplay> FindAdByDisplayPosition(int displayPosition) const;
    std::shared_ptr<AdDisplay> FindAd(int id) const;
    int TryTrigger(int kind, bool open);

    Links m_links;
    boost::signals2::scoped_connection m_registration;
    // Request parameters.
    const int m_moduleNumber;
    const std::wstring m_version;
    const std::wstring m_osName;
    const std::wstring m_osVersion;
    const std::wstring m_language;
    const int m_clientId;
    std::atomic<int> m_connectionType{0};
    const std::wstring m_displayPositions;

    mutable std::mutex m_urlLock;
    std::wstring m_baseUrl;
    std::atomic<bool> m_enabled{true};
    std::atomic<bool> m_alternativeA{false};
    std::atomic<bool> m_alternativeB{false};
    std::atomic<int> m_refreshHours{kDefaultRefreshHours};
    std::atomic<int> m_loadTimeout{0};
    std::atomic<uint32_t> m_adIdCounter{0};

    mutable std::shared_mutex m_registryLock;
    std::map<int, std::shared_ptr<AdDisplay>> m_registry;
    std::mutex m_triggerLock;
    std::vector<std::shared_ptr<AdTrigger>> m_triggers;
    // Main thread only where one runs; without a main loop sessions end on their own threads, so
    // the end of each is taken whole under m_sessionEndLock.
    std::mutex m_sessionEndLock;
    std::map<int, bool> m_pendingTriggerKinds;
    std::map<int, int> m_currentValues;
    mutable std::mutex m_openedLock;
    std::map<int, bool> m_openedPositions;

    std::mutex m_requestLock;
    std::shared_ptr<rdhelper::CThread> m_listThread;
    bool m_requestRunning = false;
    std::atomic<bool> m_stopping{false};
    std::mutex m_timerLock;
    std::weak_ptr<rdhelper::CDeadlineTimer> m_timer;
    std::shared_ptr<ListRequester> m_requester;
    mutable std::mutex m_requesterLock;
};

// The trigger of one list entry: the kind of moment it fires at and the values it requires.
class AdTrigger {
public:
    // The names of the condition keys 0 to 5 in the list.
    static const std::vector<std::string>& KeyNames();

    AdTrigger(int kind, int adId) : m_kind(kind), m_adId(adId) {}
    virtual ~AdTrigger() = default;

    void SetCondition(int key, int value) { m_conditions[key] = value; }
    bool IsFulfilled(const CAdHandler& handler) const;
    int Kind() const { return m_kind; }
    int AdId() const { return m_adId; }

private:
    const int m_kind;
    const int m_adId;
    std::map<int, int> m_conditions;
};

} // namespace rdgui
