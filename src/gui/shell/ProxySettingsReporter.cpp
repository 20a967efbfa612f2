#include "gui/shell/ProxySettingsReporter.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "ipc/InterProcessBase.h"

#include <boost/format.hpp>

#include <set>

namespace rdgui {

ProxySettingsReporter::ProxySettingsReporter(std::weak_ptr<rdinterprocessbase::InterProcessBase> link,
                                             rdplatform::EnvironmentReader environment)
    : m_link(std::move(link)), m_environment(std::move(environment))
{
}

ProxySettingsReporter::~ProxySettingsReporter()
{
    std::lock_guard lock(m_lock);
    if (!m_thread.joinable())
        return;
    // The report's own reference may have been the link's last, which ends the reporter on the
    // report's thread: that thread is about to return and cannot join itself.
    if (m_thread.get_id() == std::this_thread::get_id())
        m_thread.detach();
    else
        m_thread.join();
}

void ProxySettingsReporter::Restart()
{
    std::lock_guard lock(m_lock);
    if (m_thread.joinable())
        m_thread.join();
    m_thread = std::thread([this] { Run(); });
}

void ProxySettingsReporter::Join()
{
    std::lock_guard lock(m_lock);
    if (m_thread.joinable())
        m_thread.join();
}

void ProxySettingsReporter::Run()
{
    RD_LOG(rdhelper::LogLevel::Verbose, boost::wformat(L"Thread: %1%") % L"SendProxySettings");
    const std::vector<std::wstring> proxies = CollectProxies(m_environment);
    if (proxies.empty())
        return;
    if (const auto link = m_link.lock())
        Report(*link, proxies);
}

std::vector<std::wstring> ProxySettingsReporter::CollectProxies(const rdplatform::EnvironmentReader& environment)
{
    std::set<std::wstring> sorted;
    for (const std::string& proxy : rdplatform::ListSystemProxies({}, environment))
        sorted.insert(rdhelper::Utf8ToWString(proxy));
    return {sorted.begin(), sorted.end()};
}

void ProxySettingsReporter::Report(rdinterprocessbase::InterProcessBase& link, const std::vector<std::wstring>& proxies)
{
    if (proxies.empty())
        return;
    rdhelper::BCommand list(kControlProxyList, rdhelper::BCommand::ClassIpcControl);
    list.AddParamVector(1, proxies, [](const std::wstring& text) { return rdhelper::WStringToUtf16Buffer(text, false); });
    link.SendCommand(list, rdinterprocessbase::InterProcessBase::ProcessTypeService, {}, 0, false);
    link.SendValueToService(kValueProxyFoundInPac, 0);
}

} // namespace rdgui
