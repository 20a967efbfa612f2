// The view-model back end's root, which holds the account object. Until the view model is built
// no root is made: both calls only log, and there is never an account.
#pragma once

#include <memory>

namespace rdguibackend::Detail {
class Account;
}

namespace rdviewmodel {

// Makes the process-wide back-end root with its account object.
void CreateBackendRoot();
// The account of the back-end root; empty without a root.
std::shared_ptr<rdguibackend::Detail::Account> GetAccount();

} // namespace rdviewmodel
