// The key path and the default of one property of a custom configuration; shared and immutable.
#pragma once

#include <memory>
#include <string>

namespace rdcustomizable {

template <typename T>
class CustomPropertyDefinition {
public:
    CustomPropertyDefinition(std::wstring keyPath, T defaultValue)
        : m_keyPath(std::move(keyPath)), m_default(std::move(defaultValue))
    {
    }

    const std::wstring& GetKeyPath() const { return m_keyPath; }
    const T& GetDefault() const { return m_default; }

private:
    const std::wstring m_keyPath;
    const T m_default;
};

template <typename T>
using CustomPropertyDefinitionPtr = std::shared_ptr<const CustomPropertyDefinition<T>>;

} // namespace rdcustomizable
