#pragma once
// The JSON member names of records, by record name: what the build exports so
// the page's tests can hold the page's record types to the host's.
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/result.h"
#include "lib/records/record.h"

namespace veska {

// Record name -> its members' JSON names, in declaration order.
using RecordShapes = std::map<std::string, std::vector<std::string>>;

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
    shapes[record].emplace_back(spec.key);
    add_record_shapes<T>(shapes);
  }
};

}  // namespace veska
