#pragma once
// A control plane on 127.0.0.1 for the host's registration and heartbeat. It
// keeps every request with what it found wrong in it: keys out of order (read
// from the raw bytes of the body) and heartbeat signatures that do not verify
// with the public key the device registered.
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/loopback_server.h"

namespace veska::testing {

class FakeControlPlane {
 public:
  struct Reply {
    int status = 200;
    std::string body;
  };

  struct Registration {
    std::string raw_body;
    std::string content_type;
    bool body_in_key_order = false;
    std::string public_key;
    std::string platform;
  };

  struct Heartbeat {
    std::string raw_body;
    std::string content_type;
    bool body_in_key_order = false;
    bool signature_verified = false;
    std::string device_id;
    std::uint64_t timestamp = 0;
    nlohmann::ordered_json capabilities;
    nlohmann::ordered_json contribution;
    int status = 0;  // what the fake answered
  };

  FakeControlPlane();
  ~FakeControlPlane();

  // The base URL, without a trailing slash.
  std::string base_url() const { return server_.url(); }

  // Replies used in order before the fake's own behaviour: a registration
  // normally answers {"deviceId":"device-<n>"}; a heartbeat answers 200 for a
  // registered device and 404 for an unknown one.
  void queue_registration_reply(Reply reply);
  void queue_heartbeat_status(int status);
  // Makes a device known, as if it had registered earlier.
  void know_device(const std::string& device_id, const std::string& public_key);

  std::vector<Registration> registrations() const;
  std::vector<Heartbeat> heartbeats() const;
  // "register" and "heartbeat" in the order the requests came, and any other
  // request as its method and path ("GET /v1/me/eligibility").
  std::vector<std::string> request_log() const;

 private:
  void on_register(const httplib::Request& request, httplib::Response& response);
  void on_heartbeat(const httplib::Request& request, httplib::Response& response);

  LoopbackServer server_;
  mutable std::mutex mutex_;
  std::deque<Reply> registration_replies_;
  std::deque<int> heartbeat_statuses_;
  std::map<std::string, std::string> public_keys_;  // device id -> public key
  std::vector<Registration> registrations_;
  std::vector<Heartbeat> heartbeats_;
  std::vector<std::string> log_;
  int next_device_ = 1;
};

}  // namespace veska::testing
