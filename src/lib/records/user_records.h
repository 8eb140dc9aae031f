/*
 * Declares the records the stores hold and the page reads as plain structs, each mapped onto JSON
 * by a RecordTraits specialisation whose member list sets the keys, the output order, the array
 * order and each member's reading class. A struct's default member values are what a Read::Default
 * member takes when it is missing, so changing an initialiser changes how older files read.
 * Members left at Read::Auto are required unless they are std::optional. telegram_config_view and
 * contribution_to_json, declared at the end, turn these records into the forms the page and the
 * heartbeat receive.
 */
#pragma once
// The user's records: what the stores hold and what the page reads.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/records/record.h"

namespace veska {

// What the user allows this device to contribute. Defaults are the record
// default that a missing or bad settings.json reads as.
struct ContributionSettings {
  bool shareCompute = true;
  bool onlyWhilePluggedIn = true;
  bool onlyWhileIdle = true;
  // Reads any non-negative integer that fits in 32 bits; a negative number fails as an invalid
  // value, not as a wrong type.
  std::uint32_t maxGpuPercent = 40;
  std::uint64_t maxStorageBytes = 21474836480ULL;            // 20 GiB
  std::uint64_t maxMonthlyBandwidthBytes = 53687091200ULL;   // 50 GiB
  bool paused = false;
};

struct Usage {
  std::string monthStart;  // "YYYY-MM", UTC
  std::uint64_t bytesServed = 0;
  std::uint64_t modelBytes = 0;
};

struct ProviderAccount {
  std::string provider;
  std::string authType;
  // Auto makes these Optional: an object may omit them or give null, but the array form must still
  // fill their positions. Written, an absent one is left out.
  std::optional<std::string> apiKey;
  std::optional<std::string> token;
  std::uint64_t connectedAt = 0;
};

struct Schedule {
  std::string id;
  std::string prompt;
  std::optional<std::uint64_t> atMs;
  std::optional<std::uint64_t> everyMinutes;
  std::optional<std::uint64_t> lastRunMs;
};

struct Agent {
  std::string id;
  std::string name;
  std::string persona;
  // Read::Default with WhenAbsent::Null: a missing key reads as absent, while writing always emits
  // the key, as null when absent, so the page always sees it.
  std::optional<std::vector<std::string>> enabledTools;  // absent: all tools
  std::uint64_t createdAt = 0;
};

struct AgentsFile {
  std::vector<Agent> agents;
  std::optional<std::string> activeId;
};

struct Org {
  std::string orgId;
  std::string joinCode;
};

struct TelegramConfig {
  std::string botToken;
  std::optional<std::int64_t> boundChatId;
  bool enabled = false;
};

// The page's view of TelegramConfig: never the token itself.
struct TelegramConfigView {
  bool hasToken = false;
  std::optional<std::string> tokenMasked;
  std::optional<std::int64_t> boundChatId;
  bool enabled = false;
};

struct DeviceInfo {
  std::string deviceId;
  bool registered = false;
};

struct HostState {
  bool onAcPower = false;
  std::uint64_t idleSeconds = 0;
  std::uint64_t freeDiskBytes = 0;
};

struct HardwareInfo {
  std::string chip;
  std::uint64_t memoryBytes = 0;
  // platform is Required when read, so this default only applies to values built in code.
  std::string platform = "windows";
};

// Every member is required here, so a settings object missing any one key fails as a whole instead
// of filling in that member's default.
template <>
struct RecordTraits<ContributionSettings> {
  static constexpr std::string_view name = "ContributionSettings";
  static constexpr auto members = std::tuple{
      member("shareCompute", &ContributionSettings::shareCompute),
      member("onlyWhilePluggedIn", &ContributionSettings::onlyWhilePluggedIn),
      member("onlyWhileIdle", &ContributionSettings::onlyWhileIdle),
      member("maxGpuPercent", &ContributionSettings::maxGpuPercent),
      member("maxStorageBytes", &ContributionSettings::maxStorageBytes),
      member("maxMonthlyBandwidthBytes", &ContributionSettings::maxMonthlyBandwidthBytes),
      member("paused", &ContributionSettings::paused),
  };
};

// All Default: "{}" reads as an empty monthStart and zero counts, and an array may stop early,
// e.g. ["x"] reads with both counts at zero.
template <>
struct RecordTraits<Usage> {
  static constexpr std::string_view name = "Usage";
  static constexpr auto members = std::tuple{
      member("monthStart", &Usage::monthStart, Read::Default),
      member("bytesServed", &Usage::bytesServed, Read::Default),
      member("modelBytes", &Usage::modelBytes, Read::Default),
  };
};

template <>
struct RecordTraits<ProviderAccount> {
  static constexpr std::string_view name = "ProviderAccount";
  static constexpr auto members = std::tuple{
      member("provider", &ProviderAccount::provider),
      member("authType", &ProviderAccount::authType),
      member("apiKey", &ProviderAccount::apiKey),
      member("token", &ProviderAccount::token),
      member("connectedAt", &ProviderAccount::connectedAt),
  };
};

template <>
struct RecordTraits<Schedule> {
  static constexpr std::string_view name = "Schedule";
  static constexpr auto members = std::tuple{
      member("id", &Schedule::id),
      member("prompt", &Schedule::prompt),
      member("atMs", &Schedule::atMs),
      member("everyMinutes", &Schedule::everyMinutes),
      member("lastRunMs", &Schedule::lastRunMs),
  };
};

// Only id and name are required, so in the array form [id, name] is enough; persona and createdAt
// then keep their struct defaults.
template <>
struct RecordTraits<Agent> {
  static constexpr std::string_view name = "Agent";
  static constexpr auto members = std::tuple{
      member("id", &Agent::id),
      member("name", &Agent::name),
      member("persona", &Agent::persona, Read::Default),
      member("enabledTools", &Agent::enabledTools, Read::Default, WhenAbsent::Null),
      member("createdAt", &Agent::createdAt, Read::Default),
  };
};

template <>
struct RecordTraits<AgentsFile> {
  static constexpr std::string_view name = "AgentsFile";
  static constexpr auto members = std::tuple{
      member("agents", &AgentsFile::agents, Read::Default),
      member("activeId", &AgentsFile::activeId, Read::Default, WhenAbsent::Null),
  };
};

template <>
struct RecordTraits<Org> {
  static constexpr std::string_view name = "Org";
  static constexpr auto members = std::tuple{
      member("orgId", &Org::orgId),
      member("joinCode", &Org::joinCode, Read::Default),
  };
};

// All Default, so "{}" reads as no token, no chat and disabled; an absent boundChatId is left out
// on writing.
template <>
struct RecordTraits<TelegramConfig> {
  static constexpr std::string_view name = "TelegramConfig";
  static constexpr auto members = std::tuple{
      member("botToken", &TelegramConfig::botToken, Read::Default),
      member("boundChatId", &TelegramConfig::boundChatId, Read::Default),
      member("enabled", &TelegramConfig::enabled, Read::Default),
  };
};

// tokenMasked and boundChatId are Optional and left out when absent, so the record shapes mark
// them as members that may be missing.
template <>
struct RecordTraits<TelegramConfigView> {
  static constexpr std::string_view name = "TelegramConfigView";
  static constexpr auto members = std::tuple{
      member("hasToken", &TelegramConfigView::hasToken),
      member("tokenMasked", &TelegramConfigView::tokenMasked),
      member("boundChatId", &TelegramConfigView::boundChatId),
      member("enabled", &TelegramConfigView::enabled),
  };
};

template <>
struct RecordTraits<DeviceInfo> {
  static constexpr std::string_view name = "DeviceInfo";
  static constexpr auto members = std::tuple{
      member("deviceId", &DeviceInfo::deviceId),
      member("registered", &DeviceInfo::registered),
  };
};

template <>
struct RecordTraits<HostState> {
  static constexpr std::string_view name = "HostState";
  static constexpr auto members = std::tuple{
      member("onAcPower", &HostState::onAcPower),
      member("idleSeconds", &HostState::idleSeconds),
      member("freeDiskBytes", &HostState::freeDiskBytes),
  };
};

template <>
struct RecordTraits<HardwareInfo> {
  static constexpr std::string_view name = "HardwareInfo";
  static constexpr auto members = std::tuple{
      member("chip", &HardwareInfo::chip),
      member("memoryBytes", &HardwareInfo::memoryBytes),
      member("platform", &HardwareInfo::platform),
  };
};

// The page's view of a stored Telegram configuration: "••••" and the last four
// characters (Unicode scalar values) of the token, the whole token when shorter.
TelegramConfigView telegram_config_view(const TelegramConfig& config);

// The heartbeat's `contribution` member: a run-time object, so its keys are
// written in ascending order.
nlohmann::json contribution_to_json(const ContributionSettings& settings);

}  // namespace veska
