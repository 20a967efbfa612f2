/*
 * Answers the account picture requests that FakeHttpServer hands to the two Handle methods. An
 * upload runs through Check, which splits the form, verifies the token's HMAC and looks at the
 * image; the outcome is recorded as an upload or a refusal before the answer is chosen. The
 * picture host looks the request target up in a map. In both classes m_lock guards what a test
 * sets and what Handle reads, so a setting takes effect from the next request that takes the lock.
 */
#include "support/FakePictureServers.h"

#include "ipc/Base64.h"
#include "support/TestTlsAuthority.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace rdtest {

namespace {

// Check compares part i with name i, so the order here is the order a client must send, and the
// image has to stay last because the last part is matched differently.
const char* const kPartNames[] = {"tokenDataAsBase64", "tokenSignatureAsBase64", "uploadJobId",
                                  "UploadSource",      "UploaderVersion",        "avatarImageFile"};

HttpAnswer PictureAnswer(int status, const std::string& reason, const std::string& type, std::string body)
{
    HttpAnswer answer;
    answer.status = status;
    answer.reason = reason;
    if (!type.empty())
        answer.headers = {{"Content-Type", type}};
    answer.body = std::move(body);
    return answer;
}

// Gives the raw tag, 64 bytes for SHA-512, not hex. The length is passed along because the tag may
// contain zero bytes.
std::string PictureHmac512(const std::string& key, const std::string& data)
{
    unsigned char tag[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha512(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), tag, &length);
    return std::string(reinterpret_cast<const char*>(tag), length);
}

} // namespace

// The one key answers for whatever token comes in. An empty key makes Check refuse each upload.
FakePictureUploadEndpoint::FakePictureUploadEndpoint(std::string accountKey)
    : FakePictureUploadEndpoint([key = std::move(accountKey)](const std::string&) { return key; })
{
}

// m_server is declared last in the class: it starts after the fields Handle uses exist, and it is
// destroyed before them.
FakePictureUploadEndpoint::FakePictureUploadEndpoint(KeyOf keyOf)
    : m_keyOf(std::move(keyOf)),
      m_server([this](const HttpRequestRecord& request) { return Handle(request); }, TestTlsAuthority::Shared().Server())
{
}

void FakePictureUploadEndpoint::Observe(std::function<void(const Upload&)> observer)
{
    std::lock_guard lock(m_lock);
    m_observer = std::move(observer);
}

void FakePictureUploadEndpoint::SetAnswer(int status, std::string body)
{
    std::lock_guard lock(m_lock);
    m_status = status;
    m_body = std::move(body);
}

void FakePictureUploadEndpoint::SetHold(bool hold)
{
    std::lock_guard lock(m_lock);
    m_hold = hold;
}

std::string FakePictureUploadEndpoint::Host() const
{
    return "127.0.0.1:" + std::to_string(m_server.Port());
}

std::vector<FakePictureUploadEndpoint::Upload> FakePictureUploadEndpoint::Uploads() const
{
    std::lock_guard lock(m_lock);
    return m_uploads;
}

std::vector<std::string> FakePictureUploadEndpoint::Refusals() const
{
    std::lock_guard lock(m_lock);
    return m_refusals;
}

// With boundary "B", the 20 bytes "--B\r\nH\r\n\r\nC\r\n--B--\r\n" give one part, ("H", "C"). A
// malformed body gives an empty list, not the parts read so far, so Check refuses it by its part
// count.
std::vector<std::pair<std::string, std::string>> FakePictureUploadEndpoint::SplitParts(const std::string& body,
                                                                                    const std::string& boundary)
{
    std::vector<std::pair<std::string, std::string>> parts;
    const std::string delimiter = "--" + boundary;
    std::size_t at = 0;
    if (body.compare(0, delimiter.size(), delimiter) != 0)
        return {};
    // At the top of each turn, at stands on the first dash of a delimiter: the compare above
    // proved it for the first, the find below for the later ones.
    for (;;) {
        at += delimiter.size();
        // The closing delimiter must end the body; bytes after it fail the next test.
        if (body.compare(at, 4, "--\r\n") == 0 && at + 4 == body.size())
            return parts;
        if (body.compare(at, 2, "\r\n") != 0)
            return {};
        at += 2;
        const std::size_t headEnd = body.find("\r\n\r\n", at);
        const std::size_t next = body.find("\r\n" + delimiter, at);
        if (headEnd == std::string::npos || next == std::string::npos || headEnd > next)
            return {};
        parts.emplace_back(body.substr(at, headEnd - at), body.substr(headEnd + 4, next - headEnd - 4));
        // Skips the line break that belongs to the delimiter and not to the content; in the
        // example at goes from 11 to 13.
        at = next + 2;
    }
}

// Looks at the start and end markers only and decodes nothing. The size test comes first so that
// size() - 2 can't wrap.
bool FakePictureUploadEndpoint::IsJpeg(const std::string& bytes)
{
    return bytes.size() > 4 && bytes.compare(0, 3, "\xff\xd8\xff") == 0 && bytes.compare(bytes.size() - 2, 2, "\xff\xd9") == 0;
}

// Returns the reason for a refusal, or an empty string when the upload passes. On a refusal the
// upload may be half filled, and Handle then drops it.
std::string FakePictureUploadEndpoint::Check(const HttpRequestRecord& request, Upload& upload) const
{
    if (request.method != "POST" || request.target != "/upload")
        return "not a POST of /upload";
    const std::string type = request.Header("Content-Type");
    const std::string prefix = "multipart/form-data; boundary=";
    if (type.compare(0, prefix.size(), prefix) != 0)
        return "content type " + type;
    const auto parts = SplitParts(request.body, type.substr(prefix.size()));
    // Must come before the loop and the fixed indexes below, which rely on exactly six parts.
    if (parts.size() != std::size(kPartNames))
        return "part count";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::string head = "Content-Disposition: form-data; name=\"" + std::string(kPartNames[i]) + "\"";
        // The image's header is compared as a prefix since its MIME type is free; the other
        // headers must match to the last byte.
        if (i + 1 == parts.size())
            head += "; filename=\"avatarImageFile\"\r\nContent-Type: ";
        if (parts[i].first.compare(0, head.size(), head) != 0 || (i + 1 < parts.size() && parts[i].first != head))
            return std::string("part ") + kPartNames[i];
    }
    upload.tokenData = rdhelper::Base64Decode(parts[0].second);
    upload.tokenSignature = rdhelper::Base64Decode(parts[1].second);
    if (upload.tokenData.empty())
        return "token signature";
    // The signature covers the decoded token, not its Base64 text. An empty key is refused by
    // itself, as HMAC also works with an empty key and a token signed that way would match.
    const std::string key = m_keyOf(upload.tokenData);
    if (key.empty() || upload.tokenSignature != PictureHmac512(key, upload.tokenData))
        return "token signature";
    upload.jobId = parts[2].second;
    upload.source = parts[3].second;
    upload.version = parts[4].second;
    // The prefix test above guarantees a ": ", so rfind can't fail here; "Content-Type:
    // image/jpeg" gives "image/jpeg".
    upload.mimeType = parts[5].first.substr(parts[5].first.rfind(": ") + 2);
    upload.image = parts[5].second;
    if (!IsJpeg(upload.image))
        return "not a JPEG";
    return {};
}

// Check runs before the lock is taken, so the key look-up doesn't hold up the other methods.
HttpAnswer FakePictureUploadEndpoint::Handle(const HttpRequestRecord& request)
{
    Upload upload;
    const std::string refusal = Check(request, upload);
    std::lock_guard lock(m_lock);
    if (!refusal.empty()) {
        m_refusals.push_back(refusal);
        return PictureAnswer(400, "Bad Request", "application/json", "{\"s\":0,\"e\":400,\"m\":\"refused\"}");
    }
    m_uploads.push_back(upload);
    if (m_hold) {
        HttpAnswer held;
        held.hold = true;
        return held;
    }
    // Called with m_lock held and before the answer is returned: an observer must not call this
    // object's locking methods, such as Uploads or SetAnswer, from the same thread, or it
    // deadlocks.
    if (m_observer)
        m_observer(upload);
    return PictureAnswer(m_status, "OK", "application/json", m_body);
}

FakePictureHost::FakePictureHost()
    : m_server([this](const HttpRequestRecord& request) { return Handle(request); }, TestTlsAuthority::Shared().Server())
{
}

void FakePictureHost::SetPicture(const std::string& path, std::string bytes)
{
    std::lock_guard lock(m_lock);
    m_pictures[path] = std::move(bytes);
}

void FakePictureHost::SetDelay(std::chrono::milliseconds delay)
{
    std::lock_guard lock(m_lock);
    m_delay = delay;
}

void FakePictureHost::SetHold(bool hold)
{
    std::lock_guard lock(m_lock);
    m_hold = hold;
}

std::vector<std::string> FakePictureHost::RequestedPaths() const
{
    std::vector<std::string> paths;
    for (const HttpRequestRecord& request : m_server.Requests())
        paths.push_back(request.target);
    return paths;
}

void FakePictureHost::Observe(std::function<void(const std::string& path)> observer)
{
    std::lock_guard lock(m_lock);
    m_observer = std::move(observer);
}

// The observer hears of unknown paths too, and runs under m_lock, so it must not call SetPicture
// or the other setters. Delay and hold apply to a 404 as well as to a picture.
HttpAnswer FakePictureHost::Handle(const HttpRequestRecord& request)
{
    std::lock_guard lock(m_lock);
    if (m_observer)
        m_observer(request.target);
    const auto found = m_pictures.find(request.target);
    HttpAnswer answer = found == m_pictures.end() ? PictureAnswer(404, "Not Found", "", "")
                                                  : PictureAnswer(200, "OK", "image/jpeg", found->second);
    answer.delay = m_delay;
    answer.hold = m_hold;
    return answer;
}

} // namespace rdtest
