/*
 * Stands in for a certificate provider on a test network. Answer is the way in: it counts the
 * command, passes it by type to one of three private handlers, then lets a stored edit change the
 * finished answer. Certificates signed by Issue go into m_issued, from which CertificateOf serves
 * them; CheckRevocation verifies against m_ca instead and does not read that list. The handlers
 * take the non-recursive m_mutex themselves, so Answer must not hold it while calling them.
 */
#include "FakeCertificateProvider.h"

#include "LoopbackSecureNetwork.h"
#include "TestCertificates.h"

#include "core/CException.h"
#include "crypto/CertificateMachine.h"
#include "crypto/CertificateValidator.h"
#include "crypto/CertificateVerifier.h"
#include "crypto/SecureNetworkCommands.h"

namespace rdtest {

namespace Commands = rdhelper::SecureNetworkCommands;
using rdhelper::BCommand;

namespace {

// Results sent as parameter 1 of the answers. kRefused serves all three kinds, kValid only
// revocation checks.
constexpr uint32_t kIssued = 1;
constexpr uint32_t kRefused = 2;
constexpr uint32_t kValid = 3;

std::shared_ptr<rdencrypt::CertificateValidator> ValidatorFor(const rdencrypt::CertificateMachine& machine)
{
    return std::make_shared<rdencrypt::CertificateValidatorMachine>(machine.GetHalvornID().value,
                                                                    machine.GetProviderIDs().value);
}

} // namespace

FakeCertificateProvider::FakeCertificateProvider() : m_ca(BuiltInRoot(true)) { }

std::optional<BCommand> FakeCertificateProvider::Answer(uint32_t senderID, const BCommand& command)
{
    {
        std::lock_guard lock(m_mutex);
        // Counted before any check, so Count includes commands that get no answer, and those of
        // another class with the same type number.
        ++m_counts[command.GetType()];
    }
    if (command.GetParamU8(BCommand::ParamCommandClass).value != BCommand::ClassSecureNetwork)
        return std::nullopt;
    BCommand answer;
    switch (command.GetType()) {
    case Commands::CertificateRequest:
        answer = Issue(senderID, command);
        break;
    case Commands::RevocationCheckRequest:
        answer = CheckRevocation(command);
        break;
    case Commands::CertificateForMachineRequest:
        answer = CertificateOf(command);
        break;
    default:
        return std::nullopt;
    }
    // The edit is copied out and run without the lock, so it may call Count, Issued or the setters
    // without a deadlock. It is looked up by the answer's type, not the request's.
    Edit edit;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_edits.find(answer.GetType());
        if (found != m_edits.end())
            edit = found->second;
    }
    if (edit)
        edit(answer);
    return answer;
}

BCommand FakeCertificateProvider::Issue(uint32_t senderID, const BCommand& request)
{
    BCommand answer(Commands::CertificateAnswer, BCommand::ClassSecureNetwork);
    uint32_t result = 0;
    {
        std::lock_guard lock(m_mutex);
        // Taken before the request is checked, so a request refused below still uses up a queued
        // result. With {2, 1} queued, the first request gets 2 and the second 1, if it passes the
        // checks.
        result = Next(m_issueResults, kIssued);
    }
    const rdencrypt::CertificateMachine requested(request.GetParamByteBuffer(1));
    // A machine asks for its own ID only.
    if (!requested.IsValid() || requested.GetHalvornID().value != senderID)
        result = kRefused;
    answer.SetParamU32(1, result);
    if (result != kIssued)
        return answer;
    try {
        const rdencrypt::Certificate issued = RootAuthority(true).SignCertificate(requested, ValidatorFor(requested));
        answer.SetParamByteBuffer(2, issued.Serialize(), true);
        // Reached only once signing has succeeded. The list keeps the certificate as signed; an
        // edit of the answer comes later and does not touch it.
        std::lock_guard lock(m_mutex);
        m_issued.push_back(issued);
    } catch (const rdhelper::CException&) {
        answer.SetParamU32(1, kRefused);
    }
    return answer;
}

BCommand FakeCertificateProvider::CertificateOf(const BCommand& request)
{
    BCommand answer(Commands::CertificateForMachineAnswer, BCommand::ClassSecureNetwork);
    const uint32_t machine = request.GetParamU32(1).value;
    std::lock_guard lock(m_mutex);
    // The latest certificate issued to that machine.
    for (auto it = m_issued.rbegin(); it != m_issued.rend(); ++it) {
        const rdencrypt::CertificateMachine issued(*it);
        if (issued.IsValid() && issued.GetHalvornID().value == machine) {
            answer.SetParamU32(1, kIssued);
            answer.SetParamByteBuffer(2, it->Serialize(), true);
            return answer;
        }
    }
    answer.SetParamU32(1, kRefused);
    return answer;
}

BCommand FakeCertificateProvider::CheckRevocation(const BCommand& request)
{
    BCommand answer(Commands::RevocationCheckAnswer, BCommand::ClassSecureNetwork);
    const rdencrypt::CertificateMachine certificate(request.GetParamByteBuffer(1));
    uint32_t result = kRefused;
    std::string validUntil;
    {
        std::lock_guard lock(m_mutex);
        validUntil = m_validUntil;
        // An invalid certificate is refused without using up a queued result, unlike in Issue.
        if (certificate.IsValid())
            result = Next(m_revocationResults, kValid);
    }
    // Only certificates this CA issued have a record.
    if (result == kValid && !rdencrypt::CertificateVerifier::Verify(certificate, m_ca, ValidatorFor(certificate)))
        result = kRefused;
    // Parameters 2 and 3 follow only a result of 3; another queued value goes out as it is,
    // without verification.
    answer.SetParamU32(1, result);
    if (result == kValid) {
        answer.SetParamByteBuffer(2, IssueValidityRecord(certificate, validUntil), true);
        answer.SetParamByteBuffer(3, m_ca.Serialize(), true);
    }
    return answer;
}

uint32_t FakeCertificateProvider::Next(std::deque<uint32_t>& queue, uint32_t otherwise)
{
    // Does not lock: the caller must hold m_mutex.
    if (queue.empty())
        return otherwise;
    const uint32_t next = queue.front();
    queue.pop_front();
    return next;
}

void FakeCertificateProvider::QueueRevocationResults(std::deque<uint32_t> results)
{
    std::lock_guard lock(m_mutex);
    // Replaces what is left of an earlier queue instead of adding to it.
    m_revocationResults = std::move(results);
}

void FakeCertificateProvider::QueueIssueResults(std::deque<uint32_t> results)
{
    std::lock_guard lock(m_mutex);
    m_issueResults = std::move(results);
}

void FakeCertificateProvider::SetValidUntil(std::string validUntil)
{
    std::lock_guard lock(m_mutex);
    m_validUntil = std::move(validUntil);
}

void FakeCertificateProvider::SetAnswerEdit(uint8_t answerType, Edit edit)
{
    std::lock_guard lock(m_mutex);
    // One edit per type: a later one replaces it, and an empty function turns editing off.
    m_edits[answerType] = std::move(edit);
}

int FakeCertificateProvider::Count(uint8_t type) const
{
    std::lock_guard lock(m_mutex);
    auto found = m_counts.find(type);
    return found == m_counts.end() ? 0 : found->second;
}

std::vector<rdencrypt::Certificate> FakeCertificateProvider::Issued() const
{
    std::lock_guard lock(m_mutex);
    return m_issued;
}

} // namespace rdtest
