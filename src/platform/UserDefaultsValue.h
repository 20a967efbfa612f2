// One value of a user-defaults store: nil, a number (boolean, 32-bit, 64-bit or double), a text,
// data or an array of such values. The process's standard user defaults hold these, and the
// settings bridge hands them to the interface and takes them back.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace rdplatform {

class UserDefaultsValue {
public:
    using Data = std::vector<uint8_t>;
    using Array = std::vector<UserDefaultsValue>;
    using Variant = std::variant<std::monostate, bool, int32_t, int64_t, double, std::wstring, Data, Array>;

    UserDefaultsValue() = default;
    UserDefaultsValue(bool v) : m_value(v) {}
    UserDefaultsValue(int32_t v) : m_value(v) {}
    UserDefaultsValue(int64_t v) : m_value(v) {}
    UserDefaultsValue(double v) : m_value(v) {}
    UserDefaultsValue(std::wstring v) : m_value(std::move(v)) {}
    UserDefaultsValue(const wchar_t* v) : m_value(std::wstring(v)) {}
    UserDefaultsValue(Data v) : m_value(std::move(v)) {}
    UserDefaultsValue(Array v) : m_value(std::move(v)) {}
    // A narrow text would silently become a boolean.
    UserDefaultsValue(const char*) = delete;

    bool IsNil() const { return std::holds_alternative<std::monostate>(m_value); }
    bool IsNumber() const;
    bool IsString() const { return std::holds_alternative<std::wstring>(m_value); }
    bool IsData() const { return std::holds_alternative<Data>(m_value); }
    bool IsArray() const { return std::holds_alternative<Array>(m_value); }

    const std::wstring* String() const { return std::get_if<std::wstring>(&m_value); }
    const Data* GetData() const { return std::get_if<Data>(&m_value); }
    const Array* GetArray() const { return std::get_if<Array>(&m_value); }
    const Variant& Get() const { return m_value; }

    // Numbers convert between their kinds (doubles truncate towards 0 and saturate, 64-bit to
    // 32-bit keeps the low bits); a text is read as a decimal number from its start, ignoring
    // leading white space; every other value gives 0.
    int32_t IntValue() const;
    int64_t LongLongValue() const;
    double DoubleValue() const;
    // Numbers are true when not 0. Texts, case-insensitively and without surrounding white
    // space: "yes" and "true" are true, "no" and "false" false, a decimal integer is true when
    // not 0; any other text is false.
    bool BoolValue() const;
    // A text as it is; a number as decimal text (booleans as "1" and "0"); empty otherwise.
    std::wstring StringValue() const;

    bool operator==(const UserDefaultsValue& other) const { return m_value == other.m_value; }

private:
    Variant m_value;
};

} // namespace rdplatform
