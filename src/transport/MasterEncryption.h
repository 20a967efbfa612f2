// The process-wide key holder of the master connection: the master servers' two public keys
// (exchange and signature) that encrypted master requests are sealed with and their answers
// checked against. The network start-up fills it; the master-connect handler and the keep-alive
// command handler read it from any thread.
#pragma once

#include <memory>

namespace rdhelper {
class CEncryption;
}

namespace rdasiolib {

// A new holder with the pair that the machine setting "UseTestMasterKeys" selects (the production
// pair without transport settings); objects that hold the old one keep it.
void InitMasterEncryption();
// Empty until the first InitMasterEncryption.
std::shared_ptr<const rdhelper::CEncryption> GetMasterEncryption();
// Installs a holder as it is, or none.
void SetMasterEncryption(std::shared_ptr<const rdhelper::CEncryption> encryption);

} // namespace rdasiolib
