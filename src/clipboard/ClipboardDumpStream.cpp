#include "clipboard/ClipboardDumpStream.h"

#include "core/TextConversion.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace rddatatransceiver {

bool ClipboardDumpStream::SaveToFile(const std::wstring& path)
{
    const std::string name = rdhelper::WStringToUtf8(path);
    if (name.empty())
        return false;
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const uint8_t* bytes = m_bytes ? m_bytes->data() : nullptr;
    size_t left = m_bytes ? m_bytes->size() : 0;
    bool written = true;
    while (left && written) {
        const ssize_t n = ::write(fd, bytes, left);
        if (n < 0 && errno == EINTR)
            continue;
        written = n > 0;
        if (written) {
            bytes += n;
            left -= size_t(n);
        }
    }
    return ::close(fd) == 0 && written;
}

} // namespace rddatatransceiver
