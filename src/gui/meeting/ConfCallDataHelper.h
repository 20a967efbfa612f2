// What a participant needs to join a meeting by telephone: the conference session number and the
// telephone list, both asked of the master server through the service and kept for a day, and the
// dial-in text built from them. One object for the process; answers arrive on the IPC worker.
#pragma once

#include "settings/CountryPhoneData.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rdhelper {
class BCommand;
}

namespace rdgui {

class ConfCallDataHelper : public std::enable_shared_from_this<ConfCallDataHelper> {
public:
    using Entry = rdhelper::CountryPhoneData; // texts: name, code, number, charge
    using Reply = std::function<void(const rdhelper::BCommand& answer, uint32_t result)>;
    // The links to the rest of the program; tests replace them.
    struct Links {
        std::function<uint32_t()> now;                                        // monotonic seconds
        std::function<void(rdhelper::BCommand& request, Reply reply)> send;  // to the service, 10 s
        std::function<void()> announceSessionNumberRequest;                   // control code 66 to sessions
        std::function<bool()> loggedIn;
        std::function<int32_t()> lastCountry;
        std::function<std::wstring()> localeDialCode;
    };
    static constexpr uint32_t kMaxAgeSeconds = 86400;

    static std::shared_ptr<ConfCallDataHelper> Create();
    static std::shared_ptr<ConfCallDataHelper> Create(Links links);

    void RequestDataIfNeeded();
    void RequestSessionNumber();
    void RequestTelephoneList();
    // The stored text for 0; else a text for that meeting number from the list present now.
    std::wstring GetDialText(uint32_t meetingNumber) const;
    static std::wstring CreateDialText(const std::wstring& chargeNote, const std::wstring& number,
                                       const std::wstring& sessionNumber);
    std::size_t GetSelectedCountryIndex() const;
    // An empty record for an index outside the list.
    Entry GetCountryEntry(std::size_t index) const;

    void OnSessionNumberAnswer(const rdhelper::BCommand& answer, uint32_t result);
    void OnTelephoneListAnswer(const rdhelper::BCommand& answer, uint32_t result);

private:
    explicit ConfCallDataHelper(Links links);
    void SetSessionNumber(const std::wstring& number);
    void SetTelephoneList(std::vector<Entry> list);
    // Builds the stored text once both parts are here while it is pending.
    void BuildIfComplete();
    void Reset();
    std::vector<Entry> ListCopy() const;
    static std::size_t SelectIndex(const std::vector<Entry>& list, int32_t lastCountry, const std::wstring& dialCode);
    static std::wstring TextFor(const std::vector<Entry>& list, std::size_t index, const std::wstring& sessionNumber);

    const Links m_links;
    const std::map<std::wstring, std::wstring> m_countryNames;

    mutable std::mutex m_numberLock;
    std::wstring m_number;
    uint32_t m_numberStamp = 0;

    mutable std::mutex m_listLock;
    std::vector<Entry> m_list;
    uint32_t m_listStamp = 0;

    mutable std::mutex m_markLock;
    bool m_numberArrived = false;
    bool m_listArrived = false;
    bool m_dialTextPending = true;
    std::wstring m_dialText;

    std::atomic<bool> m_numberInFlight{false};
    std::atomic<bool> m_listInFlight{false};
};

} // namespace rdgui
