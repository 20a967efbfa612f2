// A view of one record's instant-support case for the console handler: only what it needs until
// the case data of the support block are read from the route answer. Owns nothing.
#pragma once

#include <string>

namespace rdnetwork {

class RDSessionInformation;

class InstantSupportInfo {
public:
    explicit InstantSupportInfo(const RDSessionInformation& record) : m_Record(record) {}

    // The case as one JSON object: the local system user, the case's code number, its (so far
    // empty) creation time, then `extraMembers` (each already beginning with its comma).
    std::string ToConsoleJson(const std::wstring& localSystemUser, const std::string& extraMembers) const;

private:
    const RDSessionInformation& m_Record;
};

} // namespace rdnetwork
