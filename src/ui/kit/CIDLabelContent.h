// What the main window's ID field shows, as the setting "CGSIDLabelContent": 0 a dash, 1 the
// computer's ID, 2 its LAN addresses. Until the service's state commands reach the state manager,
// the content follows the own ID: 1 while one is known, 0 before.
#pragma once

#include "ui/kit/CGUIState.h"

#include <boost/signals2/connection.hpp>

#include <memory>

namespace rdshared {
class UserSettings;
}

namespace rdgui {

class CIDLabelContent : public CGUIState {
public:
    static constexpr int32_t kDash = 0;
    static constexpr int32_t kId = 1;
    static constexpr int32_t kLanAddresses = 2;

    static std::shared_ptr<CIDLabelContent> Create(const std::shared_ptr<rdshared::UserSettings>& settings);

    // It follows the own ID, not the service's states.
    void Init(const std::shared_ptr<CGUIStateManager>&) override {}
    void Update() override { Refresh(); }

private:
    explicit CIDLabelContent(std::weak_ptr<rdshared::UserSettings> settings) : m_settings(std::move(settings)) {}
    void Refresh() const;

    std::weak_ptr<rdshared::UserSettings> m_settings;
    boost::signals2::scoped_connection m_idChanged;
};

} // namespace rdgui
