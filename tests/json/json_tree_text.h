// Test helper: renders a JsonValue tree as compact text so that tests can
// state the expected tree in one string.
//   String  "abc"   (bytes outside printable ASCII, '"' and '\' as \xHH)
//   Integer 12      Real real:1.23      Boolean true/false
//   Null    null    Unset unset         Object {"k":v,...}   Array [v,...]
#pragma once

#include "json/json_value.h"

#include <cstdio>
#include <locale>
#include <sstream>
#include <string>

inline std::string DescribeBytes(const std::string& bytes) {
  std::string out = "\"";
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\') {
      out += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    }
  }
  return out + "\"";
}

inline std::string DescribeTree(const JsonValue& value) {
  switch (value.kind()) {
    case JsonKind::String:
      return DescribeBytes(value.asString());
    case JsonKind::Integer:
      return std::to_string(value.asInteger());
    case JsonKind::Real: {
      std::ostringstream text;
      text.imbue(std::locale::classic());
      text.precision(15);
      text << "real:" << value.asReal();
      return text.str();
    }
    case JsonKind::Object: {
      std::string out = "{";
      for (const auto& member : value.asObject()) {
        if (out.size() > 1) out += ',';
        out += DescribeBytes(member.first) + ":" + DescribeTree(member.second);
      }
      return out + "}";
    }
    case JsonKind::Array: {
      std::string out = "[";
      for (const auto& element : value.asArray()) {
        if (out.size() > 1) out += ',';
        out += DescribeTree(element);
      }
      return out + "]";
    }
    case JsonKind::Boolean:
      return value.asBoolean() ? "true" : "false";
    case JsonKind::Null:
      return "null";
    case JsonKind::Unset:
      return "unset";
  }
  return "code:" + std::to_string(static_cast<int>(value.kind()));
}
