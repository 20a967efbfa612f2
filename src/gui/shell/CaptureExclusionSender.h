// Tells the desktop process which windows of this program its screen capture leaves out. The
// interface keeps them in the setting "GrabExcludeWindowNrList" (window numbers, X window IDs);
// settings of the interface do not reach the desktop process, so the whole list goes to it as one
// command when it connects, when the link comes up with it already there, and on every change.
// The application picked for showing alone ("ApplicationSelectionPID") goes along the same way.
//
// Made by the application at start-up once the settings and the link exist; the link's and the
// setting's callbacks reach it by weak pointer.
#pragma once

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace rdhelper {
class BCommand;
class ISettings;
}

namespace rdinterprocessbase {
class InterProcessBase;
}

namespace rdgui {

class CaptureExclusionSender : public std::enable_shared_from_this<CaptureExclusionSender> {
public:
    static std::shared_ptr<CaptureExclusionSender> Create(std::shared_ptr<rdhelper::ISettings> settings,
                                                          std::shared_ptr<rdinterprocessbase::InterProcessBase> link);
    ~CaptureExclusionSender();
    CaptureExclusionSender(const CaptureExclusionSender&) = delete;
    CaptureExclusionSender& operator=(const CaptureExclusionSender&) = delete;

    // The command for these window numbers: each widened to 64 bits with its sign.
    static rdhelper::BCommand MakeCommand(const std::vector<int32_t>& windows);
    static rdhelper::BCommand MakeSelectionCommand(int32_t pid);
    // Sends the setting's list now, when a desktop process is connected.
    void Send();
    // Sends the picked application now, when a desktop process is connected.
    void SendSelection();

private:
    CaptureExclusionSender(std::shared_ptr<rdhelper::ISettings> settings,
                           std::shared_ptr<rdinterprocessbase::InterProcessBase> link);
    void Connect();
    bool DesktopConnected(const std::shared_ptr<rdinterprocessbase::InterProcessBase>& link) const;

    const std::weak_ptr<rdhelper::ISettings> m_settings;
    const std::weak_ptr<rdinterprocessbase::InterProcessBase> m_link;
    boost::signals2::scoped_connection m_changed;
    boost::signals2::scoped_connection m_selectionChanged;
    boost::signals2::scoped_connection m_processConnected;
    boost::signals2::scoped_connection m_initialized;
};

} // namespace rdgui
