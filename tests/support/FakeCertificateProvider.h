// The certificate provider of the routing network (ID 14) for tests: it issues machine
// certificates (13 -> 14), hands out the one it issued to a machine (19 -> 20) and answers
// revocation checks (15 -> 16) with validity records, as CA
// the test root whose private key only tests hold. Its results, the record's end and a last-moment
// edit of each answer can be set; it counts what it was asked.
#pragma once

#include "core/BCommand.h"
#include "crypto/Certificate.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace rdtest {

class FakeCertificateProvider {
public:
    static constexpr uint32_t kID = 14;
    using Edit = std::function<void(rdhelper::BCommand& answer)>;

    FakeCertificateProvider();

    // The answer to a command that `senderID` sent; nothing for a command it does not know.
    std::optional<rdhelper::BCommand> Answer(uint32_t senderID, const rdhelper::BCommand& command);

    // Results of the next revocation checks, in order; afterwards 3 (valid).
    void QueueRevocationResults(std::deque<uint32_t> results);
    // Results of the next certificate requests, in order; afterwards 1 (issued).
    void QueueIssueResults(std::deque<uint32_t> results);
    void SetValidUntil(std::string validUntil);
    // Applied to every answer of the type before it leaves.
    void SetAnswerEdit(uint8_t answerType, Edit edit);

    // How many commands of the type arrived.
    int Count(uint8_t type) const;
    // The certificates issued so far, oldest first.
    std::vector<rdencrypt::Certificate> Issued() const;
    const rdencrypt::Certificate& CACertificate() const { return m_ca; }

private:
    rdhelper::BCommand Issue(uint32_t senderID, const rdhelper::BCommand& request);
    rdhelper::BCommand CheckRevocation(const rdhelper::BCommand& request);
    rdhelper::BCommand CertificateOf(const rdhelper::BCommand& request);
    uint32_t Next(std::deque<uint32_t>& queue, uint32_t otherwise);

    const rdencrypt::Certificate m_ca;
    mutable std::mutex m_mutex;
    std::deque<uint32_t> m_revocationResults;
    std::deque<uint32_t> m_issueResults;
    std::string m_validUntil = "20310101T000000";
    std::map<uint8_t, Edit> m_edits;
    std::map<uint8_t, int> m_counts;
    std::vector<rdencrypt::Certificate> m_issued;
};

} // namespace rdtest
