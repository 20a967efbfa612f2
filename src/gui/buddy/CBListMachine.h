// One machine on which a contact of the contacts list is signed in; linked to the list's computer
// of the same Halvorn ID when the account lists it too.
#pragma once

#include "gui/buddy/CBListItem.h"

namespace rdgui {

class CBListMachine : public CBListItem {
public:
    static constexpr uint32_t kClientTypeBrowser = 2;

    explicit CBListMachine(const tMachineRecord& record, std::shared_ptr<CBListItem> linkedComputer = nullptr,
                           std::pmr::memory_resource* memory = std::pmr::get_default_resource());
    CBListMachine(const CBListMachine& other);

    uint32_t GetType() const override { return Machine; }
    uint32_t GetHalvornID() const override { return m_halvornId; }
    std::shared_ptr<CBListItem> Clone(std::weak_ptr<CBListItem> parent, const Filter* filter) const override;
    uint32_t GetSupportedFeatures() const override { return m_supportedFeatures.load(); }
    uint32_t GetSupportedFeatures2() const override { return m_supportedFeatures2.load(); }
    bool IsOnline() const override
    {
        const int32_t state = m_onlineState.load();
        return state != 0 && state != 4;
    }
    void UpdateDisplayName() override;

    uint32_t GetSessionID() const { return m_sessionId; }
    uint32_t GetClientType() const { return m_clientType; }
    int32_t GetOnlineState() const { return m_onlineState.load(); }
    void SetOnlineState(int32_t state) { m_onlineState = state; }
    std::shared_ptr<CBListItem> GetLinkedComputer() const { return std::atomic_load(&m_linkedComputer); }
    void SetLinkedComputer(std::shared_ptr<CBListItem> computer);
    // Takes each optional feature value the record carries.
    void UpdateSupportedFeatures(const tMachineRecord& record);

private:
    uint32_t m_halvornId = 0;
    uint32_t m_sessionId = 0;
    std::atomic<int32_t> m_onlineState{0};
    std::atomic<uint32_t> m_supportedFeatures{0};
    std::atomic<uint32_t> m_supportedFeatures2{0};
    // Read from any thread while the list update sets it.
    std::shared_ptr<CBListItem> m_linkedComputer;
    uint32_t m_clientType = 0;
};

} // namespace rdgui
