// The settings storage of this product's preference domains: which domain the user settings and
// the machine settings live in (the machine-wide one for the service and the agent, a domain of
// the user's own otherwise), and the import of the previous major version into an empty domain.
#pragma once

#include "settings/StoragePlistBase.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace rdhelper {

class StoragePlist : public StoragePlistBase {
public:
    static constexpr const char* kApplicationIdStem = "com.rondelmark.Rondelmark";
    static constexpr int kMajorVersion = 10;
    static constexpr int kPreviousMajorVersion = 9;

    // The stem with the major version appended, and ".Machine" for a machine domain.
    static std::string DomainName(int majorVersion, bool machine);

    StoragePlist(std::string applicationId, PreferenceUser user, PreferenceHost host);
    ~StoragePlist() override;

    // The storage of the current user's settings (CurrentUser) or of the machine settings
    // (AnyUser). A given application ID replaces the domain name and skips the import.
    static std::shared_ptr<StoragePlist> Create(PreferenceUser userKind,
                                                   const std::optional<std::string>& applicationId = std::nullopt);

    // Whether this process keeps its machine settings in the machine-wide domain: it runs as root
    // (the GUI agent's share of this rule comes with the agent role). Tests replace the answer; an
    // empty function restores it.
    static bool UsesMachineWideDomain();
    static void SetMachineWideTestForTesting(std::function<bool()> test);
};

// Domain type 2 opens the user settings, every other value the machine settings. The flag and the
// name have no effect here. Never fails; every call opens a new object.
std::shared_ptr<StorageInterface> CreatePlistStorage(int32_t domainType, bool flag = false,
                                                     const std::optional<std::wstring>& name = std::nullopt);

} // namespace rdhelper
