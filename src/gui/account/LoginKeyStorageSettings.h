// The login-key storage of the program: the secret in four user settings (the texts enciphered by
// the settings themselves), and the call with which start-up installs it.
#pragma once

#include "gui/account/LoginKey.h"

#include <memory>

namespace rdguibackend {

namespace Detail {

class LoginKeyStorageSettings : public ILoginKeyStorageStrategy {
public:
    void Load(std::wstring& password, rdguibackend::Account::LoginToken& token) override;
    void Save(const std::wstring& password, const rdguibackend::Account::LoginToken& token) override;
    void Delete() override;
};

} // namespace Detail

// Installs the storage as the process's login-key storage strategy.
void SetLoginKeyStorage(const std::shared_ptr<Detail::LoginKeyStorageSettings>& storage);

} // namespace rdguibackend
