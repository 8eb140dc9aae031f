#include "lib/records/user_records.h"

namespace veska {

namespace {

// Byte offset where the last `count` UTF-8 characters of `text` begin.
std::size_t last_chars_offset(const std::string& text, std::size_t count) {
  std::size_t offset = text.size();
  while (offset > 0 && count > 0) {
    --offset;
    // Continuation bytes (10xxxxxx) belong to the character that starts before them.
    if ((static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80) --count;
  }
  return offset;
}

}  // namespace

TelegramConfigView telegram_config_view(const TelegramConfig& config) {
  TelegramConfigView view;
  view.hasToken = !config.botToken.empty();
  if (view.hasToken) {
    view.tokenMasked = "\u2022\u2022\u2022\u2022" + config.botToken.substr(last_chars_offset(config.botToken, 4));
  }
  view.boundChatId = config.boundChatId;
  view.enabled = config.enabled;
  return view;
}

nlohmann::json contribution_to_json(const ContributionSettings& settings) {
  return nlohmann::json{
      {"shareCompute", settings.shareCompute},
      {"onlyWhilePluggedIn", settings.onlyWhilePluggedIn},
      {"onlyWhileIdle", settings.onlyWhileIdle},
      {"maxGpuPercent", settings.maxGpuPercent},
      {"maxStorageBytes", settings.maxStorageBytes},
      {"maxMonthlyBandwidthBytes", settings.maxMonthlyBandwidthBytes},
      {"paused", settings.paused},
  };
}

}  // namespace veska
