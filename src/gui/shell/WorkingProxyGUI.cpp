#include "gui/shell/WorkingProxyGUI.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "ipc/InterProcessBase.h"
#include "session/ClientSettingsKeys.h"
#include "session/WorkingProxy.h"
#include "settings/Settings.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <boost/signals2/connection.hpp>

#include <array>
#include <mutex>
#include <vector>

namespace rdgui::WorkingProxyGUI {
namespace {

using rdclientbase::WorkingProxy;
using rdinterprocessbase::InterProcessBase;

// The client settings whose change may change the working proxy.
constexpr std::array<const wchar_t*, 5> kWatchedSettings = {
    rdhelper::Settings::kProxyType, rdhelper::Settings::kProxyIP, rdhelper::Settings::kProxyUsername,
    rdclientbase::ClientSettingsKeys::kProxyPasswordAES, rdclientbase::ClientSettingsKeys::kIs_Logged_In};

class Listener : public WorkingProxy::Listener {
public:
    ~Listener() override
    {
        for (auto& connection : m_connections)
            connection.disconnect();
    }

    void Watch(rdhelper::ISettings& settings)
    {
        const std::weak_ptr<Listener> weak = std::static_pointer_cast<Listener>(shared_from_this());
        for (size_t i = 0; i < kWatchedSettings.size(); ++i)
            m_connections[i] = settings.ConnectChanged(
                kWatchedSettings[i], rdhelper::ISettings::ChangedSlot([weak](const std::wstring&, const rdhelper::PropertyValue&) {
                    if (const auto listener = weak.lock())
                        listener->Refresh();
                }));
    }

    // At most one request is in flight: a request made meanwhile waits for the next one, which
    // goes out when the answer arrives, so every caller gets an answer no older than its call.
    void RequestWorkingProxy(ReplyFunction reply) override
    {
        {
            std::lock_guard held(m_lock);
            if (m_inFlight) {
                m_next.push_back(std::move(reply));
                return;
            }
            m_inFlight = true;
            m_current.push_back(std::move(reply));
        }
        Send();
    }

private:
    void Send()
    {
        const auto link = rdshared::InterProcessSharedInstance.Get();
        if (!link) {
            Answered(rdhelper::BCommand(), rdclientbase::CallbackFailed);
            return;
        }
        rdhelper::BCommand request(WorkingProxy::kCommandType, rdhelper::BCommand::ClassIpcControl);
        request.SetParamU8(WorkingProxy::kParamRequest, 1);
        const std::weak_ptr<Listener> weak = std::static_pointer_cast<Listener>(shared_from_this());
        link->SendCommand(
            request, InterProcessBase::ProcessTypeService,
            [weak](const std::shared_ptr<rdhelper::BCommand>& answer, uint32_t result) {
                if (const auto listener = weak.lock())
                    listener->Answered(answer ? *answer : rdhelper::BCommand(),
                                       static_cast<rdclientbase::ECallbackResult>(result));
            },
            WorkingProxy::kRequestTimeoutSeconds, false);
    }

    void Answered(const rdhelper::BCommand& answer, rdclientbase::ECallbackResult result)
    {
        std::vector<ReplyFunction> replies;
        bool again = false;
        {
            std::lock_guard held(m_lock);
            replies.swap(m_current);
            m_current.swap(m_next);
            again = !m_current.empty();
            m_inFlight = again;
        }
        for (const auto& reply : replies)
            if (reply)
                reply(answer, result);
        if (again)
            Send();
    }

    std::mutex m_lock;
    bool m_inFlight = false;
    std::vector<ReplyFunction> m_current;
    std::vector<ReplyFunction> m_next;
    std::array<boost::signals2::scoped_connection, kWatchedSettings.size()> m_connections;
};

std::mutex& ModuleLock()
{
    static std::mutex* const lock = new std::mutex;
    return *lock;
}

std::weak_ptr<Listener>& CurrentListener()
{
    static auto* const listener = new std::weak_ptr<Listener>;
    return *listener;
}

} // namespace

std::shared_ptr<WorkingProxy> CreateWorkingProxy()
{
    std::shared_ptr<Listener> listener;
    bool made = false;
    {
        std::lock_guard held(ModuleLock());
        listener = CurrentListener().lock();
        if (!listener) {
            listener = std::make_shared<Listener>();
            if (const auto settings = rdshared::UserSettingsInstance.Get())
                listener->Watch(*settings);
            CurrentListener() = listener;
            made = true;
        }
    }
    // Outside the lock: an answer may come back at once and tell its listeners.
    if (made)
        listener->Refresh();
    return std::make_shared<WorkingProxy>(listener);
}

} // namespace rdgui::WorkingProxyGUI
