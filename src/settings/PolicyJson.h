// Reading the policies that arrive as JSON text. A policy is applied whole or not at all: a text
// that is no complete JSON document is logged and yields nothing, so a damaged document can never
// select a preset or a default. Included only by the readers of such policies (pulls in jsoncpp).
#pragma once

#include <json/value.h>

#include <cstdint>
#include <optional>
#include <string>

namespace rdhelper {

// UTF-8, comments allowed, nothing after the value. On failure logs at level 300 under `context`.
std::optional<Json::Value> ParsePolicyJson(const std::wstring& context, const std::wstring& json);

// Member look-ups of a parsed root. A root that is no object has no members. A member counts as an
// integer only when it holds a JSON integer within 32 bits (2.0 and 2^31 do not).
bool HasPolicyMember(const Json::Value& root, const char* name);
std::optional<int32_t> PolicyInt(const Json::Value& root, const char* name);
std::optional<bool> PolicyBool(const Json::Value& root, const char* name);
std::optional<std::wstring> PolicyText(const Json::Value& root, const char* name);

} // namespace rdhelper
