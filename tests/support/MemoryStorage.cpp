/*
 * Keeps typed settings values in one mutex-guarded map and appends loads, synchronizations, writes
 * and deletions to a record that tests inspect. Write and DeleteValue look at their failure switch
 * before touching anything, so a forced failure leaves both map and record as they were, whereas
 * BeginLoad records itself first and throws afterwards. Put fills the map without consulting a
 * switch or leaving a trace in the record.
 */
#include "support/MemoryStorage.h"

#include "core/CException.h"

namespace rdtest {

void MemoryStorage::Put(const std::wstring& key, Stored value, bool encrypted)
{
    std::lock_guard lock(m_mutex);
    m_values[key] = {std::move(value), encrypted};
}

const MemoryStorage::Entry* MemoryStorage::Find(const std::wstring& key) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_values.find(key);
    return it == m_values.end() ? nullptr : &it->second;
}

size_t MemoryStorage::Size() const
{
    std::lock_guard lock(m_mutex);
    return m_values.size();
}

void MemoryStorage::BeginLoad()
{
    {
        std::lock_guard lock(m_mutex);
        m_changes.push_back(L"BeginLoad");
    }
    if (throwOnBeginLoad)
        throw rdhelper::CException("MemoryStorage: BeginLoad failed");
}

void MemoryStorage::Synchronize()
{
    std::lock_guard lock(m_mutex);
    m_changes.push_back(L"Synchronize");
}

void MemoryStorage::Write(const std::wstring& key, Stored value, bool encrypted)
{
    if (throwOnWrite)
        throw rdhelper::CException("MemoryStorage: write failed");
    std::lock_guard lock(m_mutex);
    m_values[key] = {std::move(value), encrypted};
    m_changes.push_back(L"Write " + key);
}

bool MemoryStorage::DeleteValue(const std::wstring& key)
{
    if (throwOnDelete)
        throw rdhelper::CException("MemoryStorage: delete failed");
    std::lock_guard lock(m_mutex);
    // Erasing an absent key is no error: the deletion is still recorded and the result is still
    // true.
    m_values.erase(key);
    m_changes.push_back(L"Delete " + key);
    return true;
}

bool MemoryStorage::HasValue(const std::wstring& key)
{
    if (throwOnHasValue)
        throw rdhelper::CException("MemoryStorage: HasValue failed");
    std::lock_guard lock(m_mutex);
    return m_values.count(key) != 0;
}

void MemoryStorage::CheckRead() const
{
    if (throwOnRead)
        throw rdhelper::CException("MemoryStorage: read failed");
}

} // namespace rdtest
