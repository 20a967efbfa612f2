// The provider of a partner's ordinary formats (not files): the pasteboard's promised item asks it
// for one type's bytes when an application pastes.
#pragma once

#include "clipboard/PasteboardBaseProvider.h"

namespace rddatatransceiver {

class PasteboardDataProvider : public PasteboardBaseProvider {
public:
    // The bytes of the type, nothing when the row is missing, the download failed or the
    // application terminates. Plain text that came in the common form arrives without its
    // terminating NULs, in the type's own character set and with this platform's line ends.
    std::optional<Bytes> ProvideDataForType(const std::string& type);
};

} // namespace rddatatransceiver
