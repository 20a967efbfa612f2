#include "transport/MasterEncryption.h"

#include "crypto/CEncryption.h"
#include "transport/AsioSettings.h"
#include "transport/TransportSettings.h"

#include <mutex>

namespace rdasiolib {

namespace {

std::mutex& HolderLock()
{
    static std::mutex lock;
    return lock;
}

std::shared_ptr<const rdhelper::CEncryption>& Holder()
{
    static std::shared_ptr<const rdhelper::CEncryption> holder;
    return holder;
}

} // namespace

void InitMasterEncryption()
{
    const std::shared_ptr<AsioSettings> settings = GetTransportSettings();
    const bool useTestKeys = settings && settings->GetBool(L"UseTestMasterKeys");
    auto encryption = std::make_shared<rdhelper::CEncryption>();
    encryption->LoadMasterKeys(useTestKeys);
    SetMasterEncryption(std::move(encryption));
}

std::shared_ptr<const rdhelper::CEncryption> GetMasterEncryption()
{
    std::lock_guard held(HolderLock());
    return Holder();
}

void SetMasterEncryption(std::shared_ptr<const rdhelper::CEncryption> encryption)
{
    std::shared_ptr<const rdhelper::CEncryption> previous;
    std::lock_guard held(HolderLock());
    previous = std::move(Holder());
    Holder() = std::move(encryption);
}

} // namespace rdasiolib
