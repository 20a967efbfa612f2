// The process's memory of the partners it has had sessions with during this run, in either
// direction, beside the stored history of earlier runs. The contacts list asks it whether there
// was a connection with a computer; the session code records each connection, its direction
// changes and the partner's platform, and hands ended sessions on to the recently used list; and
// when somebody adds this computer to their list, the quick-support editions offer the full
// version from here.
#pragma once

#include "core/UpgradeMutex.h"
#include "ui/kit/CConnectionHistory.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace rdshared {
class CConnectParam;
class IMessageBox;
}

namespace rdgui {

class CConnectionHistoryManager : public std::enable_shared_from_this<CConnectionHistoryManager> {
public:
    // A run's entries are bounded, so that a machine that serves many partners does not grow
    // without end; the earliest recorded partner makes way for a new one.
    static constexpr std::size_t kMaxEntries = 1000;
    // Where the full version is downloaded; the language folder and the page follow.
    static constexpr const wchar_t* kWebsiteRoot = L"https://www.rondelmark.invalid/";

    struct Entry {
        uint32_t partnerId = 0;
        int32_t connectionValue = 0;
        bool connectionFlag = false;
        uint32_t partnerAccountId = 0;
        // Toggled by every change of the session's direction.
        bool directionChanged = false;
        bool directionValue = false;
        bool partnerIsLinuxOrMobile = false;
        std::wstring partnerText1;
        std::wstring partnerText2;
        std::wstring connectionText;
    };

    // Made on first use.
    static std::shared_ptr<CConnectionHistoryManager> GetInstance();
    // Drops the process's instance; holders keep theirs until they let go.
    static void Reset();

    virtual ~CConnectionHistoryManager();
    CConnectionHistoryManager(const CConnectionHistoryManager&) = delete;
    CConnectionHistoryManager& operator=(const CConnectionHistoryManager&) = delete;

    // Creates the partner's entry when there is none; the fields given are replaced either way.
    void RecordConnection(uint32_t partnerId, int32_t connectionValue, bool connectionFlag, uint32_t partnerAccountId,
                          const std::wstring& connectionText, const std::wstring& partnerText1,
                          const std::wstring& partnerText2);
    std::optional<Entry> GetEntry(uint32_t partnerId) const;
    // Both change only an entry that exists.
    void SetPartnerIsLinuxOrMobile(uint32_t partnerId, bool value);
    void OnDirectionChange(uint32_t partnerId, bool value);
    // A connection in this run or in the stored history.
    bool HadConnectionWith(uint32_t partnerId) const;
    void OnSessionFinished(const rdshared::CConnectParam& params);

    // Someone (`name`, with `extra` in parentheses when given) added this computer to their list;
    // a partner ID of 0 is looked up by the account the partner was signed in with.
    void AskToAddComputer(uint32_t accountId, uint32_t partnerId, const std::wstring& name, const std::wstring& extra);
    // The localised text of the key with %1% replaced; empty when the text does not take one.
    std::wstring createMessageString(const std::wstring& key, const std::wstring& text) const;
    void OpenFullVersionDownloadPage() const;
    // English pages sit at the site's root, the others in a folder of their language.
    static std::wstring FullVersionDownloadURL(const std::wstring& language, const std::wstring& websiteRoot);

    // Tests: the answer of the administrator test (empty: the system's again).
    static void SetAdministratorTestForTesting(std::function<bool()> test);

private:
    CConnectionHistoryManager() = default;

    CConnectionHistory m_history;
    std::map<uint32_t, Entry> m_entries;
    std::deque<uint32_t> m_recordOrder; // partner IDs, earliest first
    mutable rdhelper::UpgradeMutex m_entriesLock;
    // The question still open: a newer one replaces it, so that notices cannot pile boxes up.
    std::mutex m_questionLock;
    std::weak_ptr<rdshared::IMessageBox> m_question;
};

} // namespace rdgui
