#include "core/ClientIdForServer.h"

#include "settings/ISettings.h"

#include <map>
#include <mutex>

namespace rdhelper {

namespace {

constexpr const wchar_t* kUsesCustomServer = L"Uses_CustomServer";
constexpr const wchar_t* kGatewayname = L"Gatewayname";

// The keep-alive client writes while log headers and requests read on other threads.
struct ClientIdStore {
    std::mutex lock;
    int32_t defaultId = 0;
    std::map<std::wstring, int32_t> byHost;
};

ClientIdStore& Store()
{
    // Never destroyed: log lines written during exit may still ask for the ID.
    static ClientIdStore* store = new ClientIdStore;
    return *store;
}

std::wstring HostOf(const std::wstring& address)
{
    const size_t colon = address.rfind(L':');
    return colon == std::wstring::npos ? address : address.substr(0, colon);
}

bool UsesCustomServer(const std::shared_ptr<ISettings>& settings)
{
    return settings && settings->GetBool(kUsesCustomServer);
}

} // namespace

void SetClientIdForServer(const std::shared_ptr<ISettings>& settings, int32_t id, const std::wstring& address)
{
    const std::wstring host = HostOf(address);
    // The settings are read before the store's lock is taken: no other lock is ever taken under it.
    const bool setsDefault = host.empty() || !UsesCustomServer(settings) || host == settings->GetString(kGatewayname);
    ClientIdStore& store = Store();
    std::lock_guard lock(store.lock);
    if (setsDefault)
        store.defaultId = id;
    store.byHost[host] = id;
}

int32_t GetClientIdForServer(const std::shared_ptr<ISettings>& settings, const std::wstring& address)
{
    const bool byHost = !address.empty() && UsesCustomServer(settings);
    ClientIdStore& store = Store();
    std::lock_guard lock(store.lock);
    if (!byHost)
        return store.defaultId;
    const auto it = store.byHost.find(HostOf(address));
    return it == store.byHost.end() ? 0 : it->second;
}

} // namespace rdhelper
