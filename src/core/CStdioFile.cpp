#include "core/CStdioFile.h"

#include "core/FileSystemText.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rdhelper {

namespace {

constexpr uint32_t kModeCount = 6;

int OpenFlagsForMode(uint32_t mode)
{
    // O_TRUNC is left out on purpose: truncation waits until the file has been checked.
    static const int flags[kModeCount] = {
        O_RDONLY, O_RDWR, O_WRONLY | O_CREAT, O_RDWR | O_CREAT, O_WRONLY | O_CREAT | O_APPEND,
        O_RDWR | O_CREAT | O_APPEND,
    };
    return flags[mode];
}

// A file we write must be a regular file of our own that no other name links to; otherwise a
// link planted at the path would make us write somewhere else.
int CheckOpenedFile(int fd, bool writes)
{
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return errno;
    if (!S_ISREG(st.st_mode))
        return EINVAL;
    if (writes && (st.st_uid != geteuid() || st.st_nlink > 1))
        return EPERM;
    return 0;
}

} // namespace

std::string MakeFileModeText(uint32_t mode, uint16_t flags)
{
    static const char* const letters[kModeCount] = {"r", "r+", "w", "w+", "a", "a+"};
    std::string text = mode < kModeCount ? letters[mode] : "";
    if (flags & 1)
        text += 'b';
    return text;
}

CStdioFile::~CStdioFile()
{
    Close();
}

bool CStdioFile::Open(const std::wstring& path, uint32_t mode, uint16_t flags)
{
    if (m_file)
        return false;
    if (mode >= kModeCount) {
        m_lastError = EINVAL;
        return false;
    }
    std::string narrow = NarrowFromWString(path);
    narrow.resize(std::char_traits<char>::length(narrow.c_str()));

    // O_NONBLOCK keeps a FIFO at the path from blocking the open; it is cleared again below.
    const int fd = ::open(narrow.c_str(), OpenFlagsForMode(mode) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) {
        m_lastError = errno;
        return false;
    }
    int error = CheckOpenedFile(fd, mode != ModeRead);
    if (!error && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        error = errno;
    if (!error && (mode == ModeWrite || mode == ModeWriteUpdate) && ftruncate(fd, 0) != 0)
        error = errno;
    if (!error && !(m_file = fdopen(fd, MakeFileModeText(mode, flags).c_str())))
        error = errno;
    if (error) {
        ::close(fd);
        m_lastError = error;
        return false;
    }
    m_path = std::move(narrow);
    return true;
}

bool CStdioFile::Close()
{
    if (!m_file)
        return true;
    const bool closed = std::fclose(m_file) == 0;
    m_file = nullptr;
    m_path.clear();
    return closed;
}

bool CStdioFile::SeekToEnd()
{
    return m_file && fseeko(m_file, 0, SEEK_END) == 0;
}

int64_t CStdioFile::Tell() const
{
    if (!m_file)
        return 0;
    const off_t position = ftello(m_file);
    return position < 0 ? 0 : static_cast<int64_t>(position);
}

bool CStdioFile::Flush()
{
    return m_file && std::fflush(m_file) == 0;
}

bool CStdioFile::Write(const std::string& bytes)
{
    if (!m_file || bytes.empty())
        return false;
    return std::fwrite(bytes.data(), 1, bytes.size(), m_file) == bytes.size();
}

} // namespace rdhelper
