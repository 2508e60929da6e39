// The JSON value tree: payload ownership, deep copies, setters, accessors.
#include "json/json_value.h"

#include <utility>

static_assert(sizeof(JsonValue) == 2 * sizeof(void*), "a value is a kind tag and one pointer");

namespace {

// Shared read-only results of the accessors for values of another kind.
// Built at program start, destroyed at exit, never modified.
const JsonObject EmptyObject;
const std::string EmptyString;
const JsonArray EmptyArray;

// Kinds 0 to 5 own a heap payload; Null, Unset and any larger code own none.
bool OwnsPayload(JsonKind kind) {
  const auto code = static_cast<std::int32_t>(kind);
  return code >= 0 && code <= static_cast<std::int32_t>(JsonKind::Boolean);
}

// The kind a copy of a value of this kind has.
JsonKind CopiedKind(JsonKind kind) { return OwnsPayload(kind) ? kind : JsonKind::Null; }

// A new heap block holding a deep copy of the payload of the given kind.
void* CopyPayload(JsonKind kind, const void* payload) {
  switch (kind) {
    case JsonKind::String:
      return new std::string(*static_cast<const std::string*>(payload));
    case JsonKind::Integer:
      return new std::int64_t(*static_cast<const std::int64_t*>(payload));
    case JsonKind::Real:
      return new double(*static_cast<const double*>(payload));
    case JsonKind::Object:
      return new JsonObject(*static_cast<const JsonObject*>(payload));
    case JsonKind::Array:
      return new JsonArray(*static_cast<const JsonArray*>(payload));
    case JsonKind::Boolean:
      return new bool(*static_cast<const bool*>(payload));
    default:
      return nullptr;
  }
}

void FreePayload(JsonKind kind, void* payload) noexcept {
  switch (kind) {
    case JsonKind::String:
      delete static_cast<std::string*>(payload);
      break;
    case JsonKind::Integer:
      delete static_cast<std::int64_t*>(payload);
      break;
    case JsonKind::Real:
      delete static_cast<double*>(payload);
      break;
    case JsonKind::Object:
      delete static_cast<JsonObject*>(payload);
      break;
    case JsonKind::Array:
      delete static_cast<JsonArray*>(payload);
      break;
    case JsonKind::Boolean:
      delete static_cast<bool*>(payload);
      break;
    default:
      break;
  }
}

}  // namespace

JsonValue::JsonValue(const JsonValue& other)
    : tag(CopiedKind(other.tag)), payload(CopyPayload(other.tag, other.payload)) {}

JsonValue& JsonValue::operator=(const JsonValue& other) {
  if (this == &other) return *this;
  // Copy first: the source may live inside this value's payload.
  void* copied = CopyPayload(other.tag, other.payload);
  ReplacePayload(CopiedKind(other.tag), copied);
  return *this;
}

JsonValue::JsonValue(JsonValue&& other) noexcept
    : tag(CopiedKind(other.tag)), payload(OwnsPayload(other.tag) ? other.payload : nullptr) {
  other.tag = JsonKind::Null;
  other.payload = nullptr;
}

JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
  if (this == &other) return *this;
  // Detach the source before freeing this payload, which may contain it.
  const JsonKind takenTag = CopiedKind(other.tag);
  void* taken = OwnsPayload(other.tag) ? other.payload : nullptr;
  other.tag = JsonKind::Null;
  other.payload = nullptr;
  ReplacePayload(takenTag, taken);
  return *this;
}

JsonValue::~JsonValue() { FreePayload(tag, payload); }

void JsonValue::ReplacePayload(JsonKind newTag, void* newPayload) noexcept {
  FreePayload(tag, payload);
  tag = newTag;
  payload = newPayload;
}

std::string& JsonValue::setString(const std::string& text) {
  if (tag == JsonKind::String) {
    auto& stored = *static_cast<std::string*>(payload);
    stored = text;  // a no-op when text is the stored string itself
    return stored;
  }
  auto* fresh = new std::string(text);
  ReplacePayload(JsonKind::String, fresh);
  return *fresh;
}

void JsonValue::setInteger(std::int64_t number) {
  if (tag == JsonKind::Integer) {
    *static_cast<std::int64_t*>(payload) = number;
    return;
  }
  ReplacePayload(JsonKind::Integer, new std::int64_t(number));
}

void JsonValue::setReal(double number) {
  if (tag == JsonKind::Real) {
    *static_cast<double*>(payload) = number;
    return;
  }
  ReplacePayload(JsonKind::Real, new double(number));
}

void JsonValue::setBoolean(bool flag) {
  if (tag == JsonKind::Boolean) {
    *static_cast<bool*>(payload) = flag;
    return;
  }
  ReplacePayload(JsonKind::Boolean, new bool(flag));
}

JsonObject& JsonValue::setObject(const JsonObject& object) {
  if (tag == JsonKind::Object) {
    auto& stored = *static_cast<JsonObject*>(payload);
    if (&stored != &object) {
      // The given object may be a member of the stored one, so copy it
      // out before the stored members are released.
      JsonObject copied(object);
      stored.swap(copied);
    }
    return stored;
  }
  auto* fresh = new JsonObject(object);
  ReplacePayload(JsonKind::Object, fresh);
  return *fresh;
}

JsonArray& JsonValue::setArray(const JsonArray& array) {
  if (tag == JsonKind::Array) {
    auto& stored = *static_cast<JsonArray*>(payload);
    if (&stored != &array) {
      // As for objects: the given array may sit inside the stored one.
      JsonArray copied(array);
      stored.swap(copied);
    }
    return stored;
  }
  auto* fresh = new JsonArray(array);
  ReplacePayload(JsonKind::Array, fresh);
  return *fresh;
}

void JsonValue::setNull() noexcept { ReplacePayload(JsonKind::Null, nullptr); }

void JsonValue::setUnset() noexcept { ReplacePayload(JsonKind::Unset, nullptr); }

const JsonObject& JsonValue::asObject() const noexcept {
  return tag == JsonKind::Object ? *static_cast<const JsonObject*>(payload) : EmptyObject;
}

const std::string& JsonValue::asString() const noexcept {
  return tag == JsonKind::String ? *static_cast<const std::string*>(payload) : EmptyString;
}

const JsonArray& JsonValue::asArray() const noexcept {
  return tag == JsonKind::Array ? *static_cast<const JsonArray*>(payload) : EmptyArray;
}

std::int64_t JsonValue::asInteger() const noexcept {
  return tag == JsonKind::Integer ? *static_cast<const std::int64_t*>(payload) : 0;
}

double JsonValue::asReal() const noexcept {
  return tag == JsonKind::Real ? *static_cast<const double*>(payload) : 0.0;
}

bool JsonValue::asBoolean() const noexcept {
  return tag == JsonKind::Boolean && *static_cast<const bool*>(payload);
}
