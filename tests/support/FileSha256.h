// The SHA-256 of a file's bytes in upper-case hex, as the file-transfer tests and their peer
// compare what arrived with what was sent.
#pragma once

#include <cryptopp/files.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/sha.h>

#include <filesystem>
#include <string>

namespace rdtest {

inline std::string Sha256Of(const std::filesystem::path& path)
{
    std::string digest;
    CryptoPP::SHA256 hash;
    CryptoPP::FileSource(path.c_str(), true,
                         new CryptoPP::HashFilter(hash, new CryptoPP::HexEncoder(new CryptoPP::StringSink(digest))));
    return digest;
}

} // namespace rdtest
