/*
 * Runs an httplib server on loopback that answers device registration and heartbeat posts and
 * records each request. Requests arrive on the server's thread while the test reads the records
 * from its own, so handlers and accessors all take mutex_. Each reply comes first from the queued
 * replies, in order, and then from default behaviour. That default behaviour rests on
 * public_keys_: registration fills it, and heartbeat reads it to pick a status and to verify the
 * signature. Any other GET, POST or OPTIONS request is logged by method and path and answered 404.
 */
#include "support/fake_control_plane.h"

#include "platform/device_key.h"

namespace veska::testing {

namespace {

using ordered_json = nlohmann::ordered_json;

std::vector<std::string> keys_of(const ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

// The body must be compact JSON whose objects list exactly `keys` in order.
bool is_compact_with_keys(const std::string& raw, const ordered_json& parsed, const std::vector<std::string>& keys) {
  // ordered_json keeps insertion order, so dump() rebuilds the body compactly in the order it was
  // sent. Comparing that with the raw text rejects whitespace: for example, {"a": 1} dumps as
  // {"a":1} and fails.
  return parsed.is_object() && keys_of(parsed) == keys && parsed.dump() == raw;
}

std::optional<ordered_json> parse(const std::string& body) {
  // With allow_exceptions set to false, a malformed body comes back discarded instead of throwing,
  // so the request is still recorded.
  auto parsed = ordered_json::parse(body, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

}  // namespace

FakeControlPlane::FakeControlPlane() {
  // These routes are added before the ".*" patterns below, which would also match their paths.
  server_.server().Post("/v1/devices/register",
                        [this](const httplib::Request& q, httplib::Response& r) { on_register(q, r); });
  server_.server().Post("/v1/devices/heartbeat",
                        [this](const httplib::Request& q, httplib::Response& r) { on_heartbeat(q, r); });
  // Anything else (the page's own requests among them) is noted and refused.
  auto other = [this](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(mutex_);
    log_.push_back(request.method + " " + request.path);
    response.status = 404;
  };
  server_.server().Get(".*", other).Post(".*", other).Options(".*", other);
  // start() binds and spawns the accept thread, so requests can be sent as soon as the constructor
  // returns.
  server_.start();
}

// server_ is declared first and so is destroyed last. Stopping it here keeps handlers from
// touching members that are already gone, and the server's own destructor then finds no thread to
// join.
FakeControlPlane::~FakeControlPlane() { server_.stop(); }

void FakeControlPlane::queue_registration_reply(Reply reply) {
  std::lock_guard lock(mutex_);
  registration_replies_.push_back(std::move(reply));
}

void FakeControlPlane::queue_heartbeat_status(int status) {
  std::lock_guard lock(mutex_);
  heartbeat_statuses_.push_back(status);
}

void FakeControlPlane::know_device(const std::string& device_id, const std::string& public_key) {
  std::lock_guard lock(mutex_);
  public_keys_[device_id] = public_key;
}

std::vector<FakeControlPlane::Registration> FakeControlPlane::registrations() const {
  std::lock_guard lock(mutex_);
  return registrations_;
}

std::vector<FakeControlPlane::Heartbeat> FakeControlPlane::heartbeats() const {
  std::lock_guard lock(mutex_);
  return heartbeats_;
}

std::vector<std::string> FakeControlPlane::request_log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

void FakeControlPlane::on_register(const httplib::Request& request, httplib::Response& response) {
  std::lock_guard lock(mutex_);
  log_.push_back("register");
  Registration registration{.raw_body = request.body, .content_type = request.get_header_value("Content-Type")};
  auto parsed = parse(request.body);
  // An unparseable body leaves body_in_key_order false and public_key and platform empty.
  if (parsed) {
    registration.body_in_key_order =
        is_compact_with_keys(request.body, *parsed, {"appVersion", "platform", "publicKey", "role"});
    registration.public_key = parsed->value("publicKey", "");
    registration.platform = parsed->value("platform", "");
  }
  registrations_.push_back(registration);

  Reply reply;
  // Queued replies are used first, in order, and next_device_ advances only when none is left.
  if (!registration_replies_.empty()) {
    reply = registration_replies_.front();
    registration_replies_.pop_front();
  } else {
    // Default ids count up from 1: the first unqueued registration gets device-1 and the next gets
    // device-2.
    std::string device_id = "device-" + std::to_string(next_device_++);
    reply.body = ordered_json{{"deviceId", device_id}}.dump();
  }
  // Whatever id the reply hands out belongs to the key that asked for it.
  if (auto answer = parse(reply.body);
      answer && answer->is_object() && answer->contains("deviceId") && (*answer)["deviceId"].is_string()) {
    // A queued reply naming an id that is already known replaces that id's key, possibly with an
    // empty one.
    public_keys_[(*answer)["deviceId"].get<std::string>()] = registration.public_key;
  }
  response.status = reply.status;
  response.set_content(reply.body, "application/json");
}

void FakeControlPlane::on_heartbeat(const httplib::Request& request, httplib::Response& response) {
  std::lock_guard lock(mutex_);
  log_.push_back("heartbeat");
  Heartbeat heartbeat{.raw_body = request.body, .content_type = request.get_header_value("Content-Type")};
  auto parsed = parse(request.body);
  if (parsed && parsed->is_object()) {
    const auto& body = *parsed;
    // in_order starts from the top-level check and is narrowed by each nested object check below,
    // but only when that member is an object.
    bool in_order = is_compact_with_keys(request.body, body,
                                         {"capabilities", "contribution", "deviceId", "signature", "timestamp"});
    if (body.contains("capabilities") && body["capabilities"].is_object()) {
      heartbeat.capabilities = body["capabilities"];
      in_order = in_order &&
                 keys_of(heartbeat.capabilities) == std::vector<std::string>{"chip", "memoryBytes", "modelsCached"};
    }
    if (body.contains("contribution") && body["contribution"].is_object()) {
      heartbeat.contribution = body["contribution"];
      in_order =
          in_order && keys_of(heartbeat.contribution) ==
                          std::vector<std::string>{"maxGpuPercent", "maxMonthlyBandwidthBytes", "maxStorageBytes",
                                                   "onlyWhileIdle", "onlyWhilePluggedIn",       "paused",
                                                   "shareCompute"};
    }
    heartbeat.body_in_key_order = in_order;
    if (body.contains("deviceId") && body["deviceId"].is_string()) heartbeat.device_id = body["deviceId"];
    // A missing timestamp, or one that is not an unsigned number, stays 0, and that 0 goes into
    // the signed text.
    if (body.contains("timestamp") && body["timestamp"].is_number_unsigned()) heartbeat.timestamp = body["timestamp"];

    auto key = public_keys_.find(heartbeat.device_id);
    if (key != public_keys_.end() && body.contains("signature") && body["signature"].is_string()) {
      // The signed text is the prefix, id, decimal timestamp and compact capabilities joined by |.
      // For example, device-1, 5 and {"chip":"m"} give veska-heartbeat|device-1|5|{"chip":"m"}.
      // Without a capabilities object, that part is null.
      std::string text = "veska-heartbeat|" + heartbeat.device_id + "|" + std::to_string(heartbeat.timestamp) + "|" +
                         heartbeat.capabilities.dump();
      auto signature = base64url_decode(body["signature"].get<std::string>());
      auto public_key = base64url_decode(key->second);
      // Both values must decode as base64url. An unknown device or a missing signature leaves
      // signature_verified false.
      heartbeat.signature_verified = signature && public_key && ed25519_verify(*signature, text, *public_key);
    }
  }

  int status = 0;
  // A queued status overrides the default, even for an unknown device.
  if (!heartbeat_statuses_.empty()) {
    status = heartbeat_statuses_.front();
    heartbeat_statuses_.pop_front();
  } else {
    // The default is 200 only when the id has a key from registration or know_device, and 404
    // otherwise.
    status = public_keys_.contains(heartbeat.device_id) ? 200 : 404;
  }
  heartbeat.status = status;
  heartbeats_.push_back(heartbeat);
  response.status = status;
  response.set_content("{}", "application/json");
}

}  // namespace veska::testing
