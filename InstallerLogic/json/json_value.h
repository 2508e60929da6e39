// In-memory tree for JSON text, filled by the forgiving reader in
// json_parser.cpp. A value is two machine words: a kind tag and one owning
// pointer to a payload in its own heap block. Copies are always deep.
//
// This folder is plain C++17 with no platform code.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

// The kind tag. The codes are fixed; codes above 5 own no payload.
enum class JsonKind : std::int32_t {
  String = 0,   // byte string, as it came from the input (UTF-8 by contract, not validated)
  Integer = 1,  // signed 64-bit; numbers written without '.' and without an exponent
  Real = 2,     // double; numbers written with '.' or an exponent
  Object = 3,   // JsonObject
  Array = 4,    // JsonArray
  Boolean = 5,  // one byte, false or true
  Null = 6,     // no payload; the kind of a newly made value
  Unset = 7,    // no payload; reader-internal marker for "nothing read into this slot yet"
};

class JsonValue;

// Members sorted by key in plain byte order (std::string compares bytes as
// unsigned char, and a prefix sorts before the longer key). Indexing with
// operator[] is insert-or-get: an absent key is added with a Null value.
using JsonObject = std::map<std::string, JsonValue>;

// Elements in source order.
using JsonArray = std::vector<JsonValue>;

class JsonValue {
 public:
  // A new value is Null.
  JsonValue() noexcept = default;

  // Deep copy of kind and payload. A source of kind Unset (or any code
  // above 5) gives Null.
  JsonValue(const JsonValue& other);

  // Copying a value onto itself does nothing. Otherwise the target ends up a
  // deep copy of the source, with the same Unset-to-Null rule. The copy is
  // made before the old payload is freed, so the source may be a member or
  // element inside the target's own payload.
  JsonValue& operator=(const JsonValue& other);

  // Takes over the source's payload (no copy); the source becomes Null.
  // Unset (or any code above 5) arrives as Null, as with a copy.
  JsonValue(JsonValue&& other) noexcept;
  JsonValue& operator=(JsonValue&& other) noexcept;

  ~JsonValue();

  JsonKind kind() const noexcept { return tag; }

  // Setters. When the value already has the target kind the payload is
  // overwritten in place (same heap block); otherwise the old payload is
  // freed and a new one allocated. The argument may alias the value's own
  // content: the new content is built before the old is released.
  // setString/setObject/setArray return the stored payload so that the
  // reader can fill it in place.
  std::string& setString(const std::string& text);
  void setInteger(std::int64_t number);
  void setReal(double number);
  void setBoolean(bool flag);
  JsonObject& setObject(const JsonObject& object);
  JsonArray& setArray(const JsonArray& array);
  void setNull() noexcept;
  // Marks a slot the reader has not filled yet; the reader removes any
  // array element still marked so after reading it.
  void setUnset() noexcept;

  // Accessors. None of them fails: for any other kind they give an empty
  // or zero result (the two container accessors refer to shared, read-only
  // empty constants).
  const JsonObject& asObject() const noexcept;
  const std::string& asString() const noexcept;
  const JsonArray& asArray() const noexcept;
  std::int64_t asInteger() const noexcept;  // 0 unless Integer
  double asReal() const noexcept;           // 0.0 unless Real
  bool asBoolean() const noexcept;          // false unless Boolean

  // Reads one JSON value from text into this value (through an in-memory
  // stream). Never fails as a whole: complaints go to standard output, and
  // when nothing can be read this value keeps the kind it had.
  void parse(const std::string& text);

  // Reads one JSON value from the stream's current position into this
  // value and stops right after it; the rest of the stream is left unread.
  // The stream must allow the last two characters read to be pushed back.
  void read(std::istream& in);

 private:
  void ReplacePayload(JsonKind newTag, void* newPayload) noexcept;

  JsonKind tag = JsonKind::Null;
  void* payload = nullptr;  // owned; type given by tag; null for codes above 5
};
