#include "core/MID.h"

#include "core/MACAddressSelection.h"
#include "core/SharedInstance.h"
#include "session/MIDHandling.h"

#include <utility>

namespace rdhelper {

namespace {
constinit SharedInstance<MID> g_instance;
} // namespace

MID::MID(std::shared_ptr<MACAddressSelection> selection) : m_selection(std::move(selection)) {}

MID::~MID() = default;

std::shared_ptr<MID> MID::GetInstance()
{
    return g_instance.Get();
}

void MID::SetInstance(std::shared_ptr<MID> instance)
{
    g_instance.Set(std::move(instance));
}

void MID::AddProvider(std::shared_ptr<MIDHandling> provider)
{
    m_providers.push_back(std::move(provider));
}

void MID::Record(bool currentOnly)
{
    std::vector<std::pair<int32_t, std::wstring>> texts;
    for (const auto& provider : m_providers) {
        const int32_t version = provider->GetVersion();
        if (currentOnly && version != 0)
            continue;
        texts.emplace_back(version, provider->GetText());
    }
    std::lock_guard lock(m_lock);
    for (auto& [version, text] : texts)
        m_history[version] = std::move(text);
}

void MID::RefreshAll()
{
    Record(false);
    LoadVersion();
}

void MID::RefreshCurrent()
{
    Record(true);
    StoreVersion();
}

std::wstring MID::GetMID() const
{
    std::lock_guard lock(m_lock);
    const auto it = m_history.find(m_currentVersion);
    if (it == m_history.end())
        throw MIDHistoryNotFoundException();
    return it->second;
}

void MID::SetMIDVersion(int32_t version)
{
    {
        std::lock_guard lock(m_lock);
        m_currentVersion = version > 0 ? 0 : version;
    }
    StoreVersion();
}

// Under the lock too: the log header and the server requests read it while a registration
// answer sets it.
int32_t MID::GetMIDVersion() const
{
    std::lock_guard lock(m_lock);
    return m_currentVersion;
}

MID::History MID::GetHistory() const
{
    std::lock_guard lock(m_lock);
    return m_history;
}

} // namespace rdhelper
