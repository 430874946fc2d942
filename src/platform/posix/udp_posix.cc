#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/posix/posix_error.h"
#include "platform/udp.h"

namespace platform {
namespace {

// Large enough for any UDP payload.
constexpr std::size_t kMaxDatagram = 65535;

int fdOf(intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

Result<UdpSocket> UdpSocket::Connect(const std::string& host, uint16_t port) {
  addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = IPPROTO_UDP;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int resolved = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (resolved != 0) {
    // EAI_SYSTEM puts the cause in errno; other codes have their own text from gai_strerror.
    if (resolved == EAI_SYSTEM) return posixError("résolution de " + host, errno);
    return Status::Error("résolution de " + host + ": " + ::gai_strerror(resolved));
  }
  const int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
  if (fd < 0) {
    // errno is saved before freeaddrinfo, which could overwrite it.
    const int error = errno;
    ::freeaddrinfo(found);
    return posixError("création du socket UDP", error);
  }
  // Wrapped before connect, so a failed connect closes the descriptor through the destructor.
  UdpSocket socket(fd);
  const int connected = ::connect(fd, found->ai_addr, found->ai_addrlen);
  const int error = errno;
  ::freeaddrinfo(found);
  if (connected != 0) return posixError("connexion UDP à " + host, error);
  return socket;
}

Result<UdpSocket> UdpSocket::BindLoopback(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return posixError("création du socket UDP", errno);
  UdpSocket socket(fd);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return posixError("liaison UDP au port " + std::to_string(port), errno);
  }
  return socket;
}

// The source keeps -1, so its destructor closes nothing.
UdpSocket::UdpSocket(UdpSocket&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)),
      buffer_(std::move(other.buffer_)),
      last_sender_(std::move(other.last_sender_)) {}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, -1);
    buffer_ = std::move(other.buffer_);
    last_sender_ = std::move(other.last_sender_);
  }
  return *this;
}

UdpSocket::~UdpSocket() { close(); }

void UdpSocket::close() {
  // Resetting to -1 makes a second close, from the destructor or a move-assign, do nothing.
  if (handle_ >= 0) ::close(fdOf(handle_));
  handle_ = -1;
}

Result<UdpOutcome> UdpSocket::send(std::string_view datagram) {
  for (;;) {
    if (::send(fdOf(handle_), datagram.data(), datagram.size(), 0) >= 0) return UdpOutcome::kDone;
    if (errno == EINTR) continue;
    // On a connected socket, refusal can be reported here for a datagram sent earlier.
    if (errno == ECONNREFUSED) return UdpOutcome::kRefused;
    return posixError("envoi UDP", errno);
  }
}

Result<UdpOutcome> UdpSocket::receive(Deadline deadline, std::string_view* datagram) {
  if (buffer_.size() != kMaxDatagram) buffer_.resize(kMaxDatagram);
  for (;;) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return UdpOutcome::kTimedOut;
    // Rounded up, so that the wait never ends before the deadline.
    const auto wait_ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    pollfd waiter = {fdOf(handle_), POLLIN, 0};
    // The wait is capped at 2^30 ms so it fits in an int; a longer wait simply loops.
    const int ready = ::poll(&waiter, 1, static_cast<int>(std::min<int64_t>(wait_ms, 1 << 30)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return posixError("attente UDP", errno);
    }
    // A timeout goes back to the deadline check, which then returns kTimedOut.
    if (ready == 0) continue;
    sockaddr_storage sender = {};
    socklen_t sender_size = sizeof sender;
    // MSG_DONTWAIT stops a readiness that vanished before the read from blocking past the
    // deadline; EAGAIN then loops.
    const ssize_t size = ::recvfrom(fdOf(handle_), buffer_.data(), buffer_.size(), MSG_DONTWAIT,
                                    reinterpret_cast<sockaddr*>(&sender), &sender_size);
    if (size < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      if (errno == ECONNREFUSED) return UdpOutcome::kRefused;
      return posixError("réception UDP", errno);
    }
    // The raw address bytes and their length are kept for replyTo.
    last_sender_.assign(reinterpret_cast<const char*>(&sender), sender_size);
    *datagram = std::string_view(buffer_.data(), static_cast<std::size_t>(size));
    return UdpOutcome::kDone;
  }
}

uint16_t UdpSocket::localPort() const {
  sockaddr_storage address = {};
  socklen_t size = sizeof address;
  // Returns 0 when the address cannot be read; any family other than IPv4 is read as IPv6.
  if (::getsockname(fdOf(handle_), reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
  if (address.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
  }
  return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
}

Status UdpSocket::replyTo(std::string_view datagram) {
  sockaddr_storage sender = {};
  // Copying into sockaddr_storage gives the address proper alignment; the length passed is the
  // stored length.
  std::memcpy(&sender, last_sender_.data(), std::min(last_sender_.size(), sizeof sender));
  const ssize_t sent = ::sendto(fdOf(handle_), datagram.data(), datagram.size(), 0,
                                reinterpret_cast<const sockaddr*>(&sender),
                                static_cast<socklen_t>(last_sender_.size()));
  if (sent < 0) return posixError("envoi UDP", errno);
  return Status();
}

}  // namespace platform
