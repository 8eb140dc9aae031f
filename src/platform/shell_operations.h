#pragma once
// The shell's own operations ("plugin:<group>|<name>"), by full name: the one
// table the bridge answers them from. The bridge adds the event and
// application operations, the native window its window and web-view ones.
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace veska::platform {

// One operation: its value, or an error text, from the page's arguments.
using ShellOperation = std::function<Result<nlohmann::json>(const nlohmann::json& args)>;

class ShellOperations {
 public:
  // A name given twice is a programming error (std::logic_error).
  ShellOperations& add(std::string name, ShellOperation operation);
  ShellOperations& add(ShellOperations other);

  const ShellOperation* find(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  std::map<std::string, ShellOperation, std::less<>> operations_;
};

}  // namespace veska::platform
