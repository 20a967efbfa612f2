// Feeds arbitrary bytes to the two readers of what the picture upload receives: the endpoint's
// JSON answer and, read as a command, the avatar service's processing result.
#include "core/BCommand.h"
#include "ui/account/AccountPictureUploadRequest.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    rdgui::AccountPictureUploadRequest::ParseAnswer(text);
    rdhelper::BCommand command;
    if (command.TryDeserialize(data, static_cast<int32_t>(size)) > 0) {
        const auto result = rdgui::AccountPictureUploadRequest::ReadServiceResult(command);
        if (result.success && result.url.empty())
            std::abort();
    }
    return 0;
}
