/*
 * Opens an SNMP session over a connected UDP socket and runs each Get or GetNext as one encoded
 * request, sent up to retries + 1 times. Open seeds the request-id counter from secure random
 * bits, and exchange takes one new id per request and keeps it for all of that request's attempts.
 * Within an attempt, datagrams are read until the deadline, and only a GetResponse carrying the
 * same id is returned.
 */
#include "snmp/session.h"

#include <limits>
#include <utility>

#include "platform/system.h"

namespace snmp {

Result<Session> Session::Open(SessionSettings settings) {
  auto socket = platform::UdpSocket::Connect(settings.target, settings.port);
  if (!socket) return socket.error();
  // A random start keeps answers meant for an earlier session on the same
  // port from matching.
  uint32_t seed = 0;
  // If the random source fails, the sequence starts from 1 instead of failing the open.
  if (!platform::secureRandom(&seed, sizeof seed).ok()) seed = 1;
  // Clearing the sign bit keeps the id non-negative; for example, seed 0xFFFFFFFF gives INT32_MAX,
  // and the first request then wraps to 1.
  const auto first_id = static_cast<int32_t>(seed & 0x7FFFFFFF);
  return Session(std::move(settings), std::move(*socket), first_id);
}

Session::Session(SessionSettings settings, platform::UdpSocket socket, int32_t first_request_id)
    : settings_(std::move(settings)), socket_(std::move(socket)), request_id_(first_request_id) {}

Result<Message> Session::get(std::string_view oid) { return exchange(PduType::kGetRequest, oid); }

Result<Message> Session::getNext(std::string_view oid) {
  return exchange(PduType::kGetNextRequest, oid);
}

int32_t Session::nextRequestId() {
  // The counter is incremented before use, so the first request carries first_request_id + 1. At
  // INT32_MAX it wraps to 1, which keeps ids positive and avoids signed overflow.
  request_id_ = request_id_ == std::numeric_limits<int32_t>::max() ? 1 : request_id_ + 1;
  return request_id_;
}

Result<Message> Session::exchange(PduType type, std::string_view oid) {
  const int32_t id = nextRequestId();
  auto request = encodeRequest(settings_.version, settings_.community, type, id, oid);
  if (!request) return request.error();
  // The request is counted only once it encodes; an encoding failure sends nothing and counts
  // nothing.
  ++requests_;

  const std::string peer = settings_.target + ":" + std::to_string(settings_.port);
  const int64_t attempts = settings_.retries > 0 ? settings_.retries + 1 : 1;
  bool refused = false;
  Status unreadable;
  for (int64_t attempt = 0; attempt < attempts; ++attempt) {
    ++attempts_;
    // The deadline is set before the send and shared by every datagram read in this attempt, so
    // dropped datagrams do not extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + settings_.timeout;
    auto sent = socket_.send(*request);
    if (!sent) return sent.error();
    if (*sent == platform::UdpOutcome::kRefused) {
      refused = true;
      continue;
    }
    for (;;) {
      std::string_view datagram;
      auto received = socket_.receive(deadline, &datagram);
      if (!received) return received.error();
      if (*received == platform::UdpOutcome::kRefused) refused = true;
      // A timeout or a refusal ends this attempt; only kDone carries a datagram to decode.
      if (*received != platform::UdpOutcome::kDone) break;
      auto answer = decodeMessage(datagram);
      if (!answer) {
        unreadable = answer.error();
        continue;
      }
      if (answer->pdu_type == PduType::kGetResponse && answer->request_id == id) return answer;
    }
  }
  // Failures are reported in this order of precedence: the last undecodable reply from any
  // attempt, then a refusal, then plain silence.
  if (!unreadable.ok()) return Status::Error(peer + " : " + unreadable.message());
  if (refused) return Status::Error(peer + " : port SNMP fermé (requête refusée)");
  return Status::Error(peer + " : aucune réponse SNMP (" + std::to_string(attempts) +
                       " essai(s) de " + std::to_string(settings_.timeout.count()) + " ms)");
}

}  // namespace snmp
