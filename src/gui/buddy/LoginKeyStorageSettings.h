// The account back end's login-key storage: the holder of its settings and the call that makes it
// the process's storage. Until the account back end is built both only log that they were used.
#pragma once

#include <memory>

namespace rdguibackend {

namespace Detail {

class LoginKeyStorageSettings {
public:
    LoginKeyStorageSettings();
};

} // namespace Detail

// Installs the holder as the process's login-key storage.
void SetLoginKeyStorage(const std::shared_ptr<Detail::LoginKeyStorageSettings>& storage);

} // namespace rdguibackend
