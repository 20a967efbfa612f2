// The program's exception family: every failure that cannot be handled on the spot is thrown as
// an rdhelper::CException (or a class derived from it) carrying a text and a kind.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace rdhelper {

class CException : public std::exception {
public:
    // Broad areas of failure, as carried in `kind`.
    enum Kind : int32_t {
        KindGeneral = 0,
        KindEncryption = 5,
        KindJpeg = 7,
        KindVideoFormat = 8,
        KindSerialization = 9,
    };

    explicit CException(std::string text) : m_text(std::move(text)) {}
    explicit CException(int32_t kind) : m_kind(kind) {}
    CException(int32_t kind, std::string text) : m_text(std::move(text)), m_kind(kind) {}

    const char* what() const noexcept override { return m_text.c_str(); }
    int32_t Kind() const noexcept { return m_kind; }

private:
    std::string m_text;
    int32_t m_kind = KindGeneral;
};

class CEncryptionError : public CException {
public:
    explicit CEncryptionError(std::string text) : CException(KindEncryption, std::move(text)) {}
};

class CSerializationException : public CException {
public:
    CSerializationException() : CException(KindSerialization) {}
};

} // namespace rdhelper

namespace rdencrypt {

// Base of the cryptography exceptions that carry a numeric code chosen by the thrower.
class CodedEncryptionError : public rdhelper::CEncryptionError {
public:
    CodedEncryptionError(std::string text, int32_t code)
        : CEncryptionError(std::move(text)), m_code(code) {}
    int32_t Code() const noexcept { return m_code; }

private:
    int32_t m_code;
};

class CertificateException : public CodedEncryptionError {
public:
    using CodedEncryptionError::CodedEncryptionError;
};

class CryptoException : public CodedEncryptionError {
public:
    using CodedEncryptionError::CodedEncryptionError;
};

class BuddyDataException : public CodedEncryptionError {
public:
    using CodedEncryptionError::CodedEncryptionError;
};

class SecureNetworkException : public rdhelper::CEncryptionError {
public:
    explicit SecureNetworkException(std::string text) : CEncryptionError(std::move(text)) {}
};

} // namespace rdencrypt

namespace rdmultimedia {

class CVideoFormatException : public rdhelper::CException {
public:
    explicit CVideoFormatException(const std::string& text)
        : CException(KindVideoFormat, "VideoFormat error " + text) {}
};

} // namespace rdmultimedia
