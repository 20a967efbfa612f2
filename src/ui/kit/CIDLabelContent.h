// What the main window's ID field shows, as the setting "CGSIDLabelContent": 0 a dash, 1 the
// computer's ID, 2 its LAN addresses. It follows the network settings that the network side keeps
// up to date: the ID while logged in to the server network (and not on the LAN only), the LAN
// addresses where the network is up and LAN sessions reach this computer. The setting is written
// only when one of the settings read changed, so that its observers are not woken for nothing.
#pragma once

#include "ui/kit/CGUIState.h"

#include <boost/signals2/connection.hpp>

#include <memory>
#include <mutex>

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

    // Subscribes to the network settings (no GUI-state ID) and computes the first content at once;
    // later changes are recomputed on the I/O service's worker.
    void RegisterStates(const std::shared_ptr<CGUIStateManager>& manager) override;
    void Update() override { UpdateImpl(); }

    static int32_t Content(bool networkAvailable, bool loggedIn, bool directLan, bool lanOnly);

private:
    explicit CIDLabelContent(std::weak_ptr<rdshared::UserSettings> settings) : m_settings(std::move(settings)) {}
    void UpdateImpl();

    std::weak_ptr<rdshared::UserSettings> m_settings;
    boost::signals2::scoped_connection m_changed[5];

    std::mutex m_contentLock;
    bool m_networkAvailable = false;
    bool m_loggedIn = false;
    bool m_directLan = false;
    bool m_lanOnly = false;
    int32_t m_sessionId = 0;
    int32_t m_tsUserId = 0;
    int32_t m_serverId = 0;
};

} // namespace rdgui
