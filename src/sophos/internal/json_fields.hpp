// Table-driven decoding of simdjson DOM values into records. Each record type lists its
// fields once, as (JSON key, member) pairs, in a specialisation of `Fields`; the functions
// here walk an object, pick the field of every key and decode the value into the member.
//
// Private to the decoder; only decode.cpp includes it.
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/wire.hpp"
#include "sophos/records.hpp"
#include "sophos/text_pool.hpp"

namespace sophos::json {

using simdjson::dom::element;

// Where a value sits in the document. Lives on the stack while decoding and becomes text only
// when a failure is reported: items[3].health.overall
struct Path {
  const Path* parent = nullptr;
  std::string_view key;  // the field's JSON key; empty for a list position
  size_t index = 0;      // the list position when `key` is empty
};

std::string PathText(const Path& at);

// What one decoding carries through the walk: where texts and lists go, and the first
// failure, which stops the walk.
struct DecodeContext {
  // The pool of the answer's texts and lists; none for answers whose records hold ordinary
  // strings (a text decoded without one goes to the process-wide pool).
  TextPool* pool = nullptr;
  std::string message;
  // Records the failure and tells the walk to stop.
  bool Fail(const Path& at, std::string_view what);
};

// Name of the JSON type of `value`, for messages.
std::string_view TypeName(const element& value);

// True when `key` equals `fieldKey` (ASCII) ignoring letter case. Besides ASCII letters, the
// Kelvin sign (U+212A) stands for k and the long s (U+017F) for s, as Unicode case folding
// makes them equal to those letters.
bool FoldedEqual(std::string_view key, std::string_view fieldKey);

template <class Record>
struct FieldRule {
  std::string_view key;
  // Decodes `value` into the member; `repeated` when the member was already set earlier in the
  // same object, so that the last occurrence alone decides.
  bool (*decode)(const element& value, Record& record, bool repeated, const Path& at, DecodeContext& context);
};

// Specialised for every record type with `static constexpr FieldRule<Record> list[]`.
template <class Record>
struct Fields;

template <class T>
concept HasFields = requires {
  Fields<T>::list;
};

// Decoders of single values. Each fills `out` from a non-null value of the right JSON type.
bool DecodeValue(const element& value, std::string& out, const Path& at, DecodeContext& context);
// Texts and lists go to the context's pool.
bool DecodeValue(const element& value, Text& out, const Path& at, DecodeContext& context);
bool DecodeValue(const element& value, int64_t& out, const Path& at, DecodeContext& context);
bool DecodeValue(const element& value, bool& out, const Path& at, DecodeContext& context);
bool DecodeValue(const element& value, Timestamp& out, const Path& at, DecodeContext& context);
bool DecodeValue(const element& value, RawJSON& out, const Path& at, DecodeContext& context);
template <class T>
bool DecodeValue(const element& value, std::vector<T>& out, const Path& at, DecodeContext& context);
template <class T>
bool DecodeValue(const element& value, List<T>& out, const Path& at, DecodeContext& context);
template <HasFields Record>
bool DecodeValue(const element& value, Record& out, const Path& at, DecodeContext& context);

template <class T>
bool DecodeValue(const element& value, std::vector<T>& out, const Path& at, DecodeContext& context) {
  simdjson::dom::array array;
  if (value.get(array) != simdjson::SUCCESS) {
    return context.Fail(at, std::string("expected a list, found ").append(TypeName(value)));
  }
  out.reserve(out.size() + array.size());
  size_t index = 0;
  for (const element item : array) {
    T& slot = out.emplace_back();
    // A null item stays at the empty value.
    if (!item.is_null() && !DecodeValue(item, slot, Path{&at, {}, index}, context)) return false;
    ++index;
  }
  return true;
}

template <class T>
bool DecodeValue(const element& value, List<T>& out, const Path& at, DecodeContext& context) {
  // The items are gathered as a vector, then interned as one list.
  std::vector<T> items;
  if (!DecodeValue(value, items, at, context)) return false;
  out = context.pool != nullptr ? context.pool->intern(std::span<const T>(items))
                                : List<T>(std::span<const T>(items));
  return true;
}

template <HasFields Record>
bool DecodeValue(const element& value, Record& out, const Path& at, DecodeContext& context) {
  simdjson::dom::object object;
  if (value.get(object) != simdjson::SUCCESS) {
    return context.Fail(at, std::string("expected an object, found ").append(TypeName(value)));
  }
  constexpr auto& fields = Fields<Record>::list;
  constexpr size_t count = std::size(fields);
  static_assert(count <= 64, "the set of seen fields is a 64-bit mask");
  uint64_t seen = 0;
  for (const auto field : object) {
    size_t chosen = count;
    for (size_t i = 0; i < count && chosen == count; ++i) {
      if (fields[i].key == field.key) chosen = i;
    }
    for (size_t i = 0; i < count && chosen == count; ++i) {
      if (FoldedEqual(field.key, fields[i].key)) chosen = i;
    }
    if (chosen == count) continue;  // a key no field names
    const uint64_t bit = uint64_t{1} << chosen;
    const bool repeated = (seen & bit) != 0;
    seen |= bit;
    if (!fields[chosen].decode(field.value, out, repeated, Path{&at, fields[chosen].key}, context))
      return false;
  }
  return true;
}

template <auto Member>
struct MemberOf;
template <class Record, class Type, Type Record::*Member>
struct MemberOf<Member> {
  using record = Record;
};

template <auto Member>
bool DecodeMember(const element& value, typename MemberOf<Member>::record& record, bool repeated,
                  const Path& at, DecodeContext& context) {
  auto& member = record.*Member;
  // Records start empty, so only a repeated key or a null has anything to clear.
  const bool isNull = value.is_null();
  if (repeated || isNull) member = {};
  return isNull || DecodeValue(value, member, at, context);
}

// One row of a field table: the JSON key and the member it fills.
template <auto Member>
constexpr FieldRule<typename MemberOf<Member>::record> Field(std::string_view key) {
  return {key, &DecodeMember<Member>};
}

}  // namespace sophos::json
