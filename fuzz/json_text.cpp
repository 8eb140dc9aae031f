// The reading of JSON text from outside (a reply body, a value from a
// program): parse_json_value, its depth pre-check and is_json_text must agree
// with each other and with the JSON library over the whole text.
#include "fuzz_support.h"
#include "base/json_input.h"

using namespace veska;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  fuzz::on_bounded_stack([text] {
    const bool whole = fuzz::is_whole_json(text);
    fuzz::require(is_json_text(text) == whole, "is_json_text is the parser over the whole text, a NUL refused");
    const bool too_deep = json_text_too_deep(text);
    const auto value = parse_json_value(text);
    if (value) {
      fuzz::require(whole, "parse_json_value accepts only whole JSON text without NUL");
      fuzz::require(!too_deep, "parse_json_value accepts only what the depth pre-check lets through");
      fuzz::require(!json_value_too_deep(*value), "a value parse_json_value accepts is within the depth limit");
    } else if (too_deep) {
      fuzz::require(value.error() == json_too_deep_text() || value.error() == json_nul_text(),
                    "text nested too deeply is refused as such (or for a NUL it holds)");
    } else {
      fuzz::require(!whole, "parse_json_value accepts whole JSON text within the depth limit");
    }
  });
  return 0;
}
