#include "support/ZipArchiveMaker.h"

#include <zip.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace rdtest {

std::string MakeZipArchive(const std::vector<ZipMember>& members)
{
    char path[] = "/tmp/rd-zip-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0)
        throw std::runtime_error("MakeZipArchive: no temporary file");
    ::close(fd);
    int error = 0;
    zip_t* archive = zip_open(path, ZIP_TRUNCATE, &error);
    if (!archive) {
        ::unlink(path);
        throw std::runtime_error("MakeZipArchive: cannot open the archive");
    }
    for (const ZipMember& member : members) {
        zip_int64_t index = -1;
        if (member.kind == ZipMember::Kind::Folder) {
            index = zip_dir_add(archive, member.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            zip_source_t* source = zip_source_buffer(archive, member.bytes.data(), member.bytes.size(), 0);
            index = source ? zip_file_add(archive, member.name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
            if (index < 0 && source)
                zip_source_free(source);
        }
        if (index < 0) {
            zip_discard(archive);
            ::unlink(path);
            throw std::runtime_error("MakeZipArchive: cannot add " + member.name);
        }
        const mode_t mode = member.kind == ZipMember::Kind::Link     ? (S_IFLNK | 0777)
                            : member.kind == ZipMember::Kind::Folder ? (S_IFDIR | 0755)
                                                                     : (S_IFREG | 0644);
        zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, zip_uint32_t(mode) << 16);
    }
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        ::unlink(path);
        throw std::runtime_error("MakeZipArchive: cannot write the archive");
    }
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ::unlink(path);
    return bytes;
}

} // namespace rdtest
