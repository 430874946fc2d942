#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/status.h"

namespace platform {

// What a send or a receive on a UdpSocket came to.
enum class UdpOutcome {
  kDone,      // sent, or one datagram received
  kTimedOut,  // receive only: the deadline passed without a datagram
  kRefused,   // the target's host reported the port closed (ICMP), for this
              // or an earlier datagram
};

// A UDP socket connected to one target: it sends only there and receives only
// from there. Move-only; the destructor closes the socket. One thread at a time.
class UdpSocket {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  // Resolves `host` (a name or an address text) and makes a socket connected
  // to its first address and `port`. Sends nothing; fails only when the name
  // does not resolve or no socket can be had.
  static Result<UdpSocket> Connect(const std::string& host, uint16_t port);
  // A socket bound to 127.0.0.1 on `port` (0: any free port), for local peers;
  // it receives from anyone and answers with replyTo.
  static Result<UdpSocket> BindLoopback(uint16_t port);

  UdpSocket() = default;
  UdpSocket(UdpSocket&& other) noexcept;
  UdpSocket& operator=(UdpSocket&& other) noexcept;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;
  ~UdpSocket();

  Result<UdpOutcome> send(std::string_view datagram);
  // Waits until `deadline` for one datagram. On kDone `*datagram` views it
  // inside the socket's own buffer, valid until the next receive.
  Result<UdpOutcome> receive(Deadline deadline, std::string_view* datagram);

  // Bound sockets only: the local port, and a datagram sent to the sender of
  // the last one received.
  uint16_t localPort() const;
  Status replyTo(std::string_view datagram);

 private:
  explicit UdpSocket(intptr_t handle) : handle_(handle) {}
  void close();

  intptr_t handle_ = -1;
  std::string buffer_;
  std::string last_sender_;  // the sender address, in the system's own form
};

}  // namespace platform
