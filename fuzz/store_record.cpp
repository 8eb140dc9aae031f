// The store files' reader: the input as the whole text of each store file.
// What it accepts must be whole JSON, and a record it reads must read back the
// same after it is written, as the stores write it.
#include "fuzz_support.h"
#include "lib/records/user_records.h"
#include "mcp/mcp_config.h"

using namespace veska;

namespace {

template <class T>
void read_as(std::string_view text) {
  auto record = read_record_text<T>(text);
  if (!record) return;
  fuzz::require(fuzz::is_whole_json(text), "a store file's record is read only from whole JSON text without NUL");
  const std::string written = write_record_pretty(*record);
  auto again = read_record_text<T>(written);
  fuzz::require(again.ok(), "a record read from a store file reads back after it is written");
  fuzz::require(write_record_pretty(*again) == written, "a record written and read back is the same record");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  fuzz::on_bounded_stack([text] {
    read_as<ContributionSettings>(text);
    read_as<Usage>(text);
    read_as<AgentsFile>(text);
    read_as<std::vector<ProviderAccount>>(text);
    read_as<Org>(text);
    read_as<TelegramConfig>(text);
    read_as<std::vector<Schedule>>(text);
    read_as<mcp::McpConfig>(text);
  });
  return 0;
}
