// The JSON reader every outside text goes through (a reply body, a value from
// a program): parse_json_value and its depth pre-check must agree with each
// other and with the JSON library over the whole text.
#include "fuzz_support.h"
#include "lib/records/json_depth.h"

using namespace veska;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  fuzz::on_bounded_stack([text] {
    const bool whole = fuzz::is_whole_json(text);
    const bool too_deep = json_text_too_deep(text);
    const auto value = parse_json_value(text);
    if (value) {
      fuzz::require(whole, "parse_json_value accepts only whole JSON text without NUL");
      fuzz::require(!too_deep, "parse_json_value accepts only what the depth pre-check lets through");
      fuzz::require(!json_value_too_deep(*value), "a value parse_json_value accepts is within the depth limit");
    } else if (too_deep) {
      fuzz::require(value.error() == json_too_deep_text(), "text nested too deeply is refused as such");
    } else {
      fuzz::require(!whole, "parse_json_value accepts whole JSON text within the depth limit");
    }
  });
  return 0;
}
