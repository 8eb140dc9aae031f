#pragma once
// Records: plain structs mapped onto JSON by a member table.
//
// Declaring a record: a struct whose default member values are the record's
// defaults, plus a RecordTraits specialisation listing its JSON members in
// declaration order (that order is the output order and the array form):
//
//   struct Org {
//     std::string orgId;
//     std::string joinCode;
//   };
//   template <>
//   struct RecordTraits<Org> {
//     static constexpr std::string_view name = "Org";  // used in error texts
//     static constexpr auto members = std::tuple{
//         member("orgId", &Org::orgId),                       // required
//         member("joinCode", &Org::joinCode, Read::Default),  // missing -> struct default
//     };
//   };
//
// Reading classes (`Read`): Required (the default for non-optional members),
// Optional (the default for std::optional members: may be missing or null in
// an object, but its array position must be filled), Default (may be missing,
// and the array may end before it; takes the struct's default value).
// Writing: non-optional members are always written; an absent std::optional is
// left out (WhenAbsent::LeftOut, the default) or written as null
// (WhenAbsent::Null).
//
// Member kinds: bool, std::string, std::uint32_t, std::uint64_t, std::int64_t,
// std::optional<X>, std::vector<X>, std::map<std::string, X>, nlohmann::json
// (any value, copied) and other records.
//
// Each codec also names its type as the page's contract writes it
// (`contract_type`): "boolean", "string", "number", "json", "T[]",
// "Record<string, T>", "T | null" or the record's name.
//
// Operations (T is a record or a std::vector of records):
//   read_record_text<T>(text)        a store file's whole text
//   read_record_value<T>(json)       a parsed command argument (object or array form)
//   write_record_pretty(value)       store files: two-space indent, no final newline
//   write_record_compact(value)      command results and event payloads
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "lib/records/json_node.h"
#include "lib/records/json_text.h"

namespace veska {

enum class Read { Auto, Required, Optional, Default };
enum class WhenAbsent { LeftOut, Null };

template <class R>
struct RecordTraits;

template <class T>
concept RecordType = requires {
  RecordTraits<T>::name;
  RecordTraits<T>::members;
};

namespace record_detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

}  // namespace record_detail

template <class R, class T>
struct MemberSpec {
  std::string_view key;
  T R::*field;
  Read read;
  WhenAbsent absent;
};

template <class R, class T>
constexpr MemberSpec<R, T> member(std::string_view key, T R::*field, Read read = Read::Auto,
                                  WhenAbsent absent = WhenAbsent::LeftOut) {
  if (read == Read::Auto) read = record_detail::is_optional<T>::value ? Read::Optional : Read::Required;
  return {key, field, read, absent};
}

namespace record_detail {

using Failure = std::optional<std::string>;

inline std::string invalid_type(const JsonNode& node, std::string_view expected) {
  return "invalid type: " + unexpected_text(node) + ", expected " + std::string(expected);
}
inline std::string invalid_value(const JsonNode& node, std::string_view expected) {
  return "invalid value: " + unexpected_text(node) + ", expected " + std::string(expected);
}
inline std::string invalid_length(std::size_t count, std::string_view expected) {
  return "invalid length " + std::to_string(count) + ", expected " + std::string(expected);
}

template <class T, class = void>
struct Codec;

template <>
struct Codec<bool> {
  static std::string expected() { return "a boolean"; }
  static std::string contract_type() { return "boolean"; }
  static Failure read(const JsonNode& node, bool& out) {
    if (node.kind != JsonNode::Kind::Bool) return invalid_type(node, expected());
    out = node.boolean;
    return std::nullopt;
  }
  static void write(JsonWriter& w, bool value) { w.bool_value(value); }
};

template <>
struct Codec<std::string> {
  static std::string expected() { return "a string"; }
  static std::string contract_type() { return "string"; }
  static Failure read(const JsonNode& node, std::string& out) {
    if (node.kind != JsonNode::Kind::String) return invalid_type(node, expected());
    out = node.string;
    return std::nullopt;
  }
  static void write(JsonWriter& w, const std::string& value) { w.string_value(value); }
};

template <class U, const char* Name>
struct UnsignedCodec {
  static std::string expected() { return Name; }
  static std::string contract_type() { return "number"; }
  static Failure read(const JsonNode& node, U& out) {
    if (node.kind == JsonNode::Kind::Unsigned) {
      if (node.unsigned_value > std::numeric_limits<U>::max()) return invalid_value(node, expected());
      out = static_cast<U>(node.unsigned_value);
      return std::nullopt;
    }
    if (node.kind == JsonNode::Kind::Signed) return invalid_value(node, expected());
    return invalid_type(node, expected());
  }
  static void write(JsonWriter& w, U value) { w.unsigned_value(value); }
};

inline constexpr char kU32[] = "u32";
inline constexpr char kU64[] = "u64";
template <>
struct Codec<std::uint32_t> : UnsignedCodec<std::uint32_t, kU32> {};
template <>
struct Codec<std::uint64_t> : UnsignedCodec<std::uint64_t, kU64> {};

template <>
struct Codec<std::int64_t> {
  static std::string expected() { return "i64"; }
  static std::string contract_type() { return "number"; }
  static Failure read(const JsonNode& node, std::int64_t& out) {
    if (node.kind == JsonNode::Kind::Signed) {
      out = node.signed_value;
      return std::nullopt;
    }
    if (node.kind == JsonNode::Kind::Unsigned) {
      if (node.unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return invalid_value(node, expected());
      out = static_cast<std::int64_t>(node.unsigned_value);
      return std::nullopt;
    }
    return invalid_type(node, expected());
  }
  static void write(JsonWriter& w, std::int64_t value) { w.signed_value(value); }
};

template <>
struct Codec<nlohmann::json> {
  static std::string expected() { return "any valid JSON value"; }
  static std::string contract_type() { return "json"; }
  static Failure read(const JsonNode& node, nlohmann::json& out) {
    out = node_to_json(node);
    return std::nullopt;
  }
  static void write(JsonWriter& w, const nlohmann::json& value) { w.json_value(value); }
};

template <class T>
struct Codec<std::optional<T>> {
  static std::string expected() { return Codec<T>::expected(); }
  static std::string contract_type() { return Codec<T>::contract_type() + " | null"; }
  static Failure read(const JsonNode& node, std::optional<T>& out) {
    if (node.kind == JsonNode::Kind::Null) {
      out.reset();
      return std::nullopt;
    }
    T value{};
    if (auto failure = Codec<T>::read(node, value)) return failure;
    out = std::move(value);
    return std::nullopt;
  }
  static void write(JsonWriter& w, const std::optional<T>& value) {
    if (value) {
      Codec<T>::write(w, *value);
    } else {
      w.null_value();
    }
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static std::string expected() { return "a sequence"; }
  static std::string contract_type() {
    const std::string item = Codec<T>::contract_type();
    return (item.find(" | ") == std::string::npos ? item : "(" + item + ")") + "[]";
  }
  static Failure read(const JsonNode& node, std::vector<T>& out) {
    if (node.kind != JsonNode::Kind::Array) return invalid_type(node, expected());
    std::vector<T> items;
    items.reserve(node.items.size());
    for (const auto& item : node.items) {
      T value{};
      if (auto failure = Codec<T>::read(item, value)) return failure;
      items.push_back(std::move(value));
    }
    out = std::move(items);
    return std::nullopt;
  }
  static void write(JsonWriter& w, const std::vector<T>& value) {
    w.begin_array();
    for (const auto& item : value) Codec<T>::write(w, item);
    w.end_array();
  }
};

template <class T>
struct Codec<std::map<std::string, T>> {
  static std::string expected() { return "a map"; }
  static std::string contract_type() { return "Record<string, " + Codec<T>::contract_type() + ">"; }
  static Failure read(const JsonNode& node, std::map<std::string, T>& out) {
    if (node.kind != JsonNode::Kind::Object) return invalid_type(node, expected());
    std::map<std::string, T> entries;
    for (const auto& [name, item] : node.members) {
      T value{};
      if (auto failure = Codec<T>::read(item, value)) return failure;
      entries[name] = std::move(value);  // a later repeat wins
    }
    out = std::move(entries);
    return std::nullopt;
  }
  static void write(JsonWriter& w, const std::map<std::string, T>& value) {
    w.begin_object();
    for (const auto& [name, item] : value) {
      w.key(name);
      Codec<T>::write(w, item);
    }
    w.end_object();
  }
};

template <class Tuple, class F>
constexpr void for_each_indexed(const Tuple& tuple, F&& f) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (f(std::get<I>(tuple), std::integral_constant<std::size_t, I>{}), ...);
  }(std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

template <class R>
struct Codec<R, std::enable_if_t<RecordType<R>>> {
  using Traits = RecordTraits<R>;
  static constexpr std::size_t K = std::tuple_size_v<std::remove_cvref_t<decltype(Traits::members)>>;

  static std::string expected() { return "struct " + std::string(Traits::name); }
  static std::string contract_type() { return std::string(Traits::name); }

  static std::string length_text() {
    return "struct " + std::string(Traits::name) + " with " + std::to_string(K) + " elements";
  }

  static Failure read(const JsonNode& node, R& out) {
    if (node.kind == JsonNode::Kind::Object) return read_object(node, out);
    if (node.kind == JsonNode::Kind::Array) return read_array(node, out);
    return invalid_type(node, expected());
  }

  static Failure read_object(const JsonNode& node, R& out) {
    R record{};
    std::array<bool, K> seen{};
    for (const auto& member : node.members) {
      const std::string& key = member.first;
      const JsonNode& value = member.second;
      Failure failure;
      for_each_indexed(Traits::members, [&](const auto& m, auto index) {
        if (m.key != key || failure) return;
        if (seen[index]) {
          failure = "duplicate field `" + key + "`";
          return;
        }
        seen[index] = true;
        failure = field_codec(m).read(value, record.*(m.field));
      });
      if (failure) return failure;
    }
    Failure missing;
    for_each_indexed(Traits::members, [&](const auto& m, auto index) {
      if (seen[index] || missing) return;
      if (m.read == Read::Required) {
        missing = "missing field `" + std::string(m.key) + "`";
      } else if (m.read == Read::Optional) {
        reset_absent(record.*(m.field));
      }
    });
    if (missing) return missing;
    out = std::move(record);
    return std::nullopt;
  }

  static Failure read_array(const JsonNode& node, R& out) {
    R record{};
    Failure failure;
    for_each_indexed(Traits::members, [&](const auto& m, auto index) {
      if (failure) return;
      if (index < node.items.size()) {
        failure = field_codec(m).read(node.items[index], record.*(m.field));
      } else if (m.read != Read::Default) {
        failure = invalid_length(index, length_text());
      }
    });
    if (failure) return failure;
    if (node.items.size() > K) return invalid_length(node.items.size(), "fewer elements in array");
    out = std::move(record);
    return std::nullopt;
  }

  static void write(JsonWriter& w, const R& record) {
    w.begin_object();
    for_each_indexed(Traits::members, [&](const auto& m, auto) {
      const auto& value = record.*(m.field);
      using T = std::remove_cvref_t<decltype(value)>;
      if constexpr (is_optional<T>::value) {
        if (!value) {
          if (m.absent == WhenAbsent::Null) {
            w.key(m.key);
            w.null_value();
          }
          return;
        }
      }
      w.key(m.key);
      Codec<T>::write(w, value);
    });
    w.end_object();
  }

 private:
  template <class M>
  static auto field_codec(const M& m) {
    using T = std::remove_cvref_t<decltype(std::declval<R&>().*(m.field))>;
    return Codec<T>{};
  }
  template <class T>
  static void reset_absent(T& value) {
    if constexpr (is_optional<T>::value) value.reset();
  }
};

}  // namespace record_detail

template <class T>
Result<T> read_record_node(const JsonNode& node) {
  T value{};
  if (auto failure = record_detail::Codec<T>::read(node, value)) return make_error(std::move(*failure));
  return value;
}

// A record (or list of records) from a parsed command argument.
template <class T>
Result<T> read_record_value(const nlohmann::json& value) {
  return read_record_node<T>(node_from_json(value));
}

// A record (or list of records) from the whole text of a store file.
template <class T>
Result<T> read_record_text(std::string_view text) {
  auto node = parse_json_text(text);
  if (!node) return std::move(node).take_error();
  return read_record_node<T>(*node);
}

template <class T>
void write_record(JsonWriter& writer, const T& value) {
  record_detail::Codec<T>::write(writer, value);
}

template <class T>
std::string write_record_pretty(const T& value) {
  JsonWriter writer(JsonLayout::Pretty);
  write_record(writer, value);
  return writer.take();
}

template <class T>
std::string write_record_compact(const T& value) {
  JsonWriter writer(JsonLayout::Compact);
  write_record(writer, value);
  return writer.take();
}

}  // namespace veska
