/*
 * Resolves a partner ID to a name through a chain of lookups that the derived class supplies, and
 * keeps the one process-wide cache object behind a lock shared by install, lookup and reset.
 */
#include "screen/CNameCache.h"

#include <mutex>

namespace rdshared {

namespace {

std::mutex g_instanceLock;
std::shared_ptr<CNameCache> g_instance;

} // namespace

std::wstring CNameCache::GetName(uint32_t id, bool tryPreferred)
{
    std::wstring name;
    if (tryPreferred)
        name = GetPreferredName(id);
    if (name.empty())
        name = GetComputerName(id);
    if (name.empty())
        name = GetContactName(id);
    return name;
}

std::shared_ptr<CNameCache> CNameCache::GetInstance()
{
    std::lock_guard lock(g_instanceLock);
    return g_instance;
}

bool CNameCache::CreateInstance(std::shared_ptr<CNameCache> instance)
{
    std::lock_guard lock(g_instanceLock);
    // A null instance is refused too, so false does not prove one is installed.
    if (g_instance || !instance)
        return false;
    g_instance = std::move(instance);
    return true;
}

void CNameCache::ResetInstanceForTesting()
{
    std::lock_guard lock(g_instanceLock);
    g_instance.reset();
}

} // namespace rdshared
