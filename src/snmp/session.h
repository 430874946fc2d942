#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/status.h"
#include "platform/udp.h"
#include "snmp/ber.h"

namespace snmp {

struct SessionSettings {
  std::string target;  // host name or address text
  uint16_t port = 161;
  std::string community;  // sent as is
  Version version = Version::kV2c;
  std::chrono::milliseconds timeout{5000};  // the wait of each attempt
  int64_t retries = 0;  // a request is sent at most retries + 1 times; negative counts as 0
};

// An SNMP client for one target over its own connected UDP socket. Move-only;
// destroying it closes the socket. Used by one thread at a time.
//
// Each request carries one object and a request id of its own, the same for
// all its attempts. An attempt waits one timeout for the answer with that id;
// other datagrams are dropped and the wait goes on. An ICMP refusal ends the
// attempt at once. The request fails when every attempt failed, or on a
// socket error.
class Session {
 public:
  // Resolves the target and connects the socket; sends nothing.
  static Result<Session> Open(SessionSettings settings);

  // Get or GetNext of one object (dotted text, leading dot optional). The
  // answer may carry an error status and still be an answer.
  Result<Message> get(std::string_view oid);
  Result<Message> getNext(std::string_view oid);

  // Requests made and datagrams sent since opening.
  int64_t requests() const { return requests_; }
  int64_t attempts() const { return attempts_; }
  const SessionSettings& settings() const { return settings_; }

 private:
  Session(SessionSettings settings, platform::UdpSocket socket, int32_t first_request_id);
  Result<Message> exchange(PduType type, std::string_view oid);
  int32_t nextRequestId();

  SessionSettings settings_;
  platform::UdpSocket socket_;
  int32_t request_id_;
  int64_t requests_ = 0;
  int64_t attempts_ = 0;
};

}  // namespace snmp
