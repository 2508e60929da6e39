// The forgiving JSON reader on any bytes: it must end, keep its recursion
// bounded and leave a tree that can be walked, copied and destroyed. The
// signature check reads the record this way and takes the member "sign".
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "fuzz_support.h"
#include "json/json_value.h"

namespace {

// Touches every value as the signature check and a careless caller might.
size_t Walk(const JsonValue& value, int depth) {
  size_t seen = 1;
  switch (value.kind()) {
    case JsonKind::String:
      seen += value.asString().size();
      break;
    case JsonKind::Object:
      for (const auto& member : value.asObject())
        seen += member.first.size() + Walk(member.second, depth + 1);
      break;
    case JsonKind::Array:
      for (const JsonValue& element : value.asArray()) seen += Walk(element, depth + 1);
      break;
    default:
      seen += static_cast<size_t>(value.asInteger() & 1) + (value.asBoolean() ? 1 : 0) +
              (value.asReal() > 0 ? 1 : 0);
      break;
  }
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::InitializeHarness();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  JsonValue value;
  value.parse(text);
  Walk(value, 0);
  // What the signature check does with it.
  JsonObject record = value.asObject();
  const std::string sign = record["sign"].asString();
  (void)sign;

  // Copies are deep and may be made onto a value's own member.
  JsonValue copy(value);
  copy = value;
  if (copy.kind() == JsonKind::Object && !copy.asObject().empty()) {
    copy = JsonValue(copy.asObject().begin()->second);
  }
  JsonValue moved(std::move(copy));
  Walk(moved, 0);

  // Reading into a value that already holds something, and from a stream
  // with text left behind the first value.
  std::istringstream stream(text + text);
  value.read(stream);
  value.read(stream);
  Walk(value, 0);
  fuzz::ClearDebugLog();
  return 0;
}
