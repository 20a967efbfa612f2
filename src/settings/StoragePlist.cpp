#include "settings/StoragePlist.h"

#include "ipc/UserIdentity.h"
#include "settings/StoragePlistImport.h"

#include <mutex>

namespace rdhelper {

namespace {

constexpr int32_t kUserDomainType = 2;

std::mutex g_testMutex;
std::function<bool()> g_machineWideTest;

} // namespace

std::string StoragePlist::DomainName(int majorVersion, bool machine)
{
    return std::string(kApplicationIdStem) + std::to_string(majorVersion) + (machine ? ".Machine" : "");
}

StoragePlist::StoragePlist(std::string applicationId, PreferenceUser user, PreferenceHost host)
    : StoragePlistBase(std::move(applicationId), user, host)
{
}

StoragePlist::~StoragePlist() = default;

bool StoragePlist::UsesMachineWideDomain()
{
    std::function<bool()> test;
    {
        std::lock_guard<std::mutex> lock(g_testMutex);
        test = g_machineWideTest;
    }
    return test ? test() : IsCurrentUserRootUser();
}

void StoragePlist::SetMachineWideTestForTesting(std::function<bool()> test)
{
    std::lock_guard<std::mutex> lock(g_testMutex);
    g_machineWideTest = std::move(test);
}

std::shared_ptr<StoragePlist> StoragePlist::Create(PreferenceUser userKind,
                                                         const std::optional<std::string>& applicationId)
{
    const bool machineWide = userKind == PreferenceUser::AnyUser && UsesMachineWideDomain();
    const bool machineDomainOfUser = userKind == PreferenceUser::AnyUser && !machineWide;
    const PreferenceUser user = machineWide ? PreferenceUser::AnyUser : PreferenceUser::CurrentUser;
    const PreferenceHost host = machineWide ? PreferenceHost::CurrentHost : PreferenceHost::AnyHost;

    if (applicationId)
        return std::make_shared<StoragePlist>(*applicationId, user, host);

    const std::string domain = DomainName(kMajorVersion, machineDomainOfUser);
    auto storage = std::make_shared<StoragePlist>(domain, user, host);
    if (!storage->Store().CopyKeyList().empty())
        return storage;

    const std::string legacy = DomainName(kPreviousMajorVersion, machineDomainOfUser);
    StoragePlistImport::storagePlistImport(domain, user, host, legacy, machineWide);
    if (machineWide)
        StoragePlistImport::storagePlistMoveOldPWD(domain, user, host);
    // The import writes some values flat; move them now so that this object's reads find them.
    storage->MigrateFlatKeys();
    return storage;
}

std::shared_ptr<StorageInterface> CreatePlistStorage(int32_t domainType, bool, const std::optional<std::wstring>&)
{
    return StoragePlist::Create(domainType == kUserDomainType ? PreferenceUser::CurrentUser
                                                                 : PreferenceUser::AnyUser);
}

} // namespace rdhelper
