// The two fetchers of a telephone conference's dial-in data: the session number to enter on the
// phone and the table of dial-in countries. The incoming side asks the master server and passes
// what it gets on to all its incoming sessions; the controlling side asks its partner. Each has at
// most one request in flight; the request ends with its answer or after 10 seconds, so a fetcher
// is never busy for good.
#pragma once

#include "settings/CountryPhoneData.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace rdhelper {
class BCommand;
}

namespace rdgui {

class CServerClientBaseGUI;

class PhoneDataAcquirerBase {
public:
    static constexpr uint32_t kRequestTimeoutSeconds = 10;
    // The pseudo-socket control code sent to the incoming sessions after a session-number request.
    static constexpr uint32_t kControlSessionNumberRequested = 66;

    virtual ~PhoneDataAcquirerBase();
    PhoneDataAcquirerBase(const PhoneDataAcquirerBase&) = delete;
    PhoneDataAcquirerBase& operator=(const PhoneDataAcquirerBase&) = delete;

    bool IsBusy() const { return m_busy.load() != 0; }
    // Ends the request in flight; a partner request's time-out no longer applies.
    void ClearBusy();
    // Tells every incoming session that the data could not be had (3 the table, 4 the number).
    static void SendFailureNotice(uint32_t code);

protected:
    PhoneDataAcquirerBase() = default;
    bool TryTakeBusy();
    // Arms the time-out of a partner request just taken; it reports through OnPartnerTimeout.
    void StartPartnerTimeout(bool flag);
    virtual void OnPartnerTimeout(bool flag) = 0;
    static bool SendToPartner(const std::shared_ptr<CServerClientBaseGUI>& session, rdhelper::BCommand& command);
    // Takes the busy mark and asks the master for one kind of dial-in data, with its time-out;
    // false, and nothing sent, on the controlling side, without a link or while a request waits.
    using MasterReply = std::function<void(PhoneDataAcquirerBase& self, const rdhelper::BCommand& reply, uint32_t result)>;
    bool SendMasterRequest(const std::shared_ptr<CServerClientBaseGUI>& session, uint32_t what, MasterReply onReply);
    static void SendToIncomingSessions(rdhelper::BCommand& command);

    std::weak_ptr<PhoneDataAcquirerBase> m_self;

private:
    class PartnerTimeout;

    std::atomic<uint32_t> m_busy{0};
    // The registry key of the armed partner time-out; 0 for none.
    std::atomic<int32_t> m_timeoutId{0};
};

class SessionNumberAcquirer : public PhoneDataAcquirerBase {
public:
    using Completion = std::function<void(bool failed, bool flag, const std::wstring& number)>;

    static std::shared_ptr<SessionNumberAcquirer> Create(Completion completion);

    void Acquire(const std::shared_ptr<CServerClientBaseGUI>& session, bool flag);
    void RequestFromMaster(const std::shared_ptr<CServerClientBaseGUI>& session, bool flag);
    void RequestFromPartner(const std::shared_ptr<CServerClientBaseGUI>& session, bool flag);
    void OnMasterReply(const rdhelper::BCommand& reply, uint32_t result, bool flag);
    void ReportFailure(bool flag);
    static void SendSessionNumber(const std::wstring& number);

private:
    explicit SessionNumberAcquirer(Completion completion) : m_completion(std::move(completion)) {}
    void OnPartnerTimeout(bool flag) override;
    void Complete(bool failed, bool flag, const std::wstring& number) const;

    const Completion m_completion;
};

class TelephoneTableAcquirer : public PhoneDataAcquirerBase {
public:
    using Records = std::vector<rdhelper::CountryPhoneData>;
    using Completion = std::function<void(bool failed, bool flag, const Records& records)>;

    static std::shared_ptr<TelephoneTableAcquirer> Create(Completion completion);

    void Acquire(const std::shared_ptr<CServerClientBaseGUI>& session, bool flag);
    void RequestFromMaster(const std::shared_ptr<CServerClientBaseGUI>& session, bool flag);
    void RequestFromPartner(const std::shared_ptr<CServerClientBaseGUI>& session, bool flag);
    void OnMasterReply(const rdhelper::BCommand& reply, uint32_t result, bool forward, bool flag);
    void ReportFailure(bool flag);
    static void SendTelephoneTable(const Records& records);

private:
    explicit TelephoneTableAcquirer(Completion completion) : m_completion(std::move(completion)) {}
    void OnPartnerTimeout(bool flag) override;
    void Complete(bool failed, bool flag, const Records& records) const;

    const Completion m_completion;
};

} // namespace rdgui
