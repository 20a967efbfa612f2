// The built-in trust anchors of the secure channel: the root CA certificates against which the
// certificate provider's CA certificate is verified, one for the production network and one for
// the test network. The shipped bytes are the defaults of machine settings that may replace them.
#pragma once

#include "core/ByteBuffer.h"
#include "crypto/Certificate.h"

namespace rdencrypt {

// The production anchor, or the test one with `test` (the network layer passes the machine
// settings' "UseTestMasterKeys"). Parsed on first use; the copy shares the parsed form.
Certificate GetRootCertificate(bool test);
rdhelper::ByteBuffer GetBuiltInRootCertificateBytes(bool test);
// Replaces an anchor for the rest of the process. Refused with a log line (false) unless the
// bytes are a CA certificate that verifies as signed by itself.
bool SetRootCertificate(bool test, const rdhelper::ByteBuffer& serialized);

} // namespace rdencrypt
