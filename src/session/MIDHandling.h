// A provider of the machine identifier: one algorithm that computes the identifier text of its
// version. The machine identifier (core/MID.h) asks each of its providers in turn.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace rdhelper {

class MACAddressSelection;

class MIDHandling {
public:
    explicit MIDHandling(std::shared_ptr<MACAddressSelection> selection) : m_selection(std::move(selection)) {}
    virtual ~MIDHandling() = default;
    MIDHandling(const MIDHandling&) = delete;
    MIDHandling& operator=(const MIDHandling&) = delete;

    virtual std::wstring GetText() = 0;
    virtual int32_t GetVersion() = 0;

protected:
    const std::shared_ptr<MACAddressSelection>& GetSelection() const { return m_selection; }

private:
    std::shared_ptr<MACAddressSelection> m_selection;
};

} // namespace rdhelper
