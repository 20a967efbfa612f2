// What the main window's ID field shows, as the setting "CGSIDLabelContent": 0 a dash, 1 the
// computer's ID, 2 its LAN addresses. It follows the network settings that the network side keeps
// up to date: the ID while logged in to the server network (and not on the LAN only), the LAN
// addresses where the network is up and LAN sessions reach this computer.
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

    // It follows the network settings, not the service's states.
    void Init(const std::shared_ptr<CGUIStateManager>&) override {}
    void Update() override { Refresh(); }

private:
    explicit CIDLabelContent(std::weak_ptr<rdshared::UserSettings> settings) : m_settings(std::move(settings)) {}
    void Refresh() const;

    std::weak_ptr<rdshared::UserSettings> m_settings;
    boost::signals2::scoped_connection m_idChanged;
    boost::signals2::scoped_connection m_flagsChanged[4];
};

} // namespace rdgui
