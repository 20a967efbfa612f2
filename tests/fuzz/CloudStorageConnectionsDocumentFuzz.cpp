// Any bytes as the stored cloud-storage connections: as ciphertext under the connections key they
// decrypt or throw a crypto error, and as text they read as at most 64 connections whose written
// form reads back the same.
#include "core/CLogging.h"
#include "core/TextConversion.h"
#include "crypto/StoredDataEncryption.h"
#include "gui/web/CloudStorageAccessManagerImpl.h"

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

namespace {

void CheckDocument(const std::wstring& text)
{
    namespace cs = rdgui::CloudStorage;
    const auto list = cs::ParseCloudStorageAuthentications(text);
    if (list.size() > cs::accessmanager::kMaxConnections)
        std::abort();
    const std::wstring written = cs::SerializeCloudStorageAuthentications(list);
    if (cs::SerializeCloudStorageAuthentications(cs::ParseCloudStorageAuthentications(written)) != written)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdhelper::CLogging::Instance().SetState(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const rdencrypt::StoredDataKeyHandle key(false, false);
    std::wstring text;
    try {
        text = key.DecryptString(rdhelper::ByteBuffer(data, uint32_t(size)), rdencrypt::BlockCipherModeGCM);
    } catch (const std::exception&) {
    }
    CheckDocument(text);
    CheckDocument(rdhelper::Utf8ToWString(std::string(reinterpret_cast<const char*>(data), size)));
    return 0;
}
