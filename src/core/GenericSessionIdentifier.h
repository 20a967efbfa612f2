// The session codes that users type and read: a kind letter ('m' meeting, 's' support session)
// and a number shown in groups of digits ("m12-345-678"), or a fixed special text that stands for
// something else (a new meeting). Parsing is lenient: what does not parse gives number 0.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace rdhelper {

class GenericSessionIdentifier {
public:
    // Trims the text; a text equal to the special text makes the identifier special (so, with an
    // empty special text, does an empty one); a text starting with the kind letter in either case
    // gives the number of the rest with every '-' removed.
    GenericSessionIdentifier(wchar_t kind, std::wstring specialText, const std::wstring& text);
    virtual ~GenericSessionIdentifier() = default;

    wchar_t GetKind() const { return m_kind; }
    int32_t GetNumber() const { return m_number; }
    bool IsSpecial() const { return m_isSpecial; }
    const std::wstring& GetSpecialText() const { return m_specialText; }

    // The special text, else the kind and three groups: "m12-345-678".
    std::wstring ToString() const;
    // The kind and the number padded to 8 digits: "m00001234".
    std::wstring ToCompactString() const;

    bool operator==(const GenericSessionIdentifier&) const = default;

protected:
    GenericSessionIdentifier(wchar_t kind, int32_t number) : m_kind(kind), m_number(number) {}
    GenericSessionIdentifier(wchar_t kind, std::wstring specialText, int32_t number)
        : m_specialText(std::move(specialText)), m_kind(kind), m_number(number)
    {
    }

private:
    std::wstring m_specialText;
    wchar_t m_kind;
    int32_t m_number = 0;
    bool m_isSpecial = false;
};

class MeetingIdentifier : public GenericSessionIdentifier {
public:
    static constexpr wchar_t Kind = L'm';
    static constexpr const wchar_t* NewMeetingText = L"SPECIAL_ID_NEW_MEETING";

    explicit MeetingIdentifier(const std::wstring& text) : GenericSessionIdentifier(Kind, NewMeetingText, text) {}
    // As the text "m<number>" gives it.
    explicit MeetingIdentifier(uint32_t number) : GenericSessionIdentifier(Kind, NewMeetingText, int32_t(number)) {}
};

class SupportSessionIdentifier : public GenericSessionIdentifier {
public:
    static constexpr wchar_t Kind = L's';

    SupportSessionIdentifier() : GenericSessionIdentifier(Kind, 0) {}
    explicit SupportSessionIdentifier(int32_t number) : GenericSessionIdentifier(Kind, number) {}
    explicit SupportSessionIdentifier(const std::wstring& text) : GenericSessionIdentifier(Kind, std::wstring(), text) {}
};

} // namespace rdhelper
