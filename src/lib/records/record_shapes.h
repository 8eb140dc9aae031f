#pragma once
// The records as the page sees them, by record name: what the build exports so
// the page's tests can hold the page's record types to the host's.
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.h"
#include "lib/records/record.h"

namespace veska {

// One member as the page receives it: its JSON name, its type in the contract's
// words (see `contract_type` in record.h) and whether it may be left out.
struct MemberShape {
  std::string name;
  std::string type;
  bool optional = false;

  bool operator==(const MemberShape&) const = default;
};

// Record name -> its members, in declaration order.
using RecordShapes = std::map<std::string, std::vector<MemberShape>>;

// T's type in the contract's words; Unit (no value, sent as null) is "null".
template <class T>
std::string contract_type() {
  if constexpr (std::is_same_v<T, Unit>) {
    return "null";
  } else {
    return record_detail::Codec<T>::contract_type();
  }
}

template <class T>
struct RecordShapeOf {
  static void add(RecordShapes&) {}
};

// Adds T's shape and the shapes of every record it holds (T may also be an
// optional, a vector, a map or a Result of records; other types add nothing).
template <class T>
void add_record_shapes(RecordShapes& shapes) {
  RecordShapeOf<T>::add(shapes);
}

template <class T>
struct RecordShapeOf<std::optional<T>> {
  static void add(RecordShapes& shapes) { add_record_shapes<T>(shapes); }
};
template <class T>
struct RecordShapeOf<std::vector<T>> {
  static void add(RecordShapes& shapes) { add_record_shapes<T>(shapes); }
};
template <class T>
struct RecordShapeOf<std::map<std::string, T>> {
  static void add(RecordShapes& shapes) { add_record_shapes<T>(shapes); }
};
template <class T>
struct RecordShapeOf<Result<T>> {
  static void add(RecordShapes& shapes) { add_record_shapes<T>(shapes); }
};

template <RecordType R>
struct RecordShapeOf<R> {
  static void add(RecordShapes& shapes) {
    const std::string name(RecordTraits<R>::name);
    if (shapes.contains(name)) return;
    shapes[name];  // before its members, so a record that holds itself ends here
    std::apply([&](const auto&... spec) { (add_member(shapes, name, spec), ...); }, RecordTraits<R>::members);
  }

 private:
  template <class T>
  static void add_member(RecordShapes& shapes, const std::string& record, const MemberSpec<R, T>& spec) {
    MemberShape shape{std::string(spec.key), contract_type<T>(), false};
    // An absent member left out may be missing; one written as null is always there.
    if constexpr (record_detail::is_optional<T>::value) {
      if (spec.absent == WhenAbsent::LeftOut) shape = {shape.name, contract_type<typename T::value_type>(), true};
    }
    shapes[record].push_back(std::move(shape));
    add_record_shapes<T>(shapes);
  }
};

}  // namespace veska
