#include "brimlock_net/transport/error.hpp"

#include <array>
#include <format>

namespace brimlock_net::transport {

namespace {
constexpr std::array<const char*, 15> kNames = {
    "Io",  "Wire", "Tls",        "QuicConnect",      "QuicConnection",   "QuicWrite", "QuicDatagram", "QuicConfig",
    "Ice", "Util", "IceTimeout", "HandshakeTimeout", "DatagramTooLarge", "Dead",      "Closed",
};
}  // namespace

Error Error::io(boost::system::error_code code) {
  return {Kind::Io, IoError{code, {}}};
}
Error Error::io(std::string text) {
  return {Kind::Io, IoError{{}, std::move(text)}};
}
Error Error::wire(wire::Error e) {
  return {Kind::Wire, e};
}
Error Error::tls(tls::Error e) {
  return {Kind::Tls, std::move(e)};
}
Error Error::quic_connect(quic::ConnectError e) {
  return {Kind::QuicConnect, std::move(e)};
}
Error Error::quic_connection(quic::ConnectionError e) {
  return {Kind::QuicConnection, std::move(e)};
}
Error Error::quic_write(quic::WriteError e) {
  return {Kind::QuicWrite, std::move(e)};
}
Error Error::quic_datagram(quic::DatagramError e) {
  return {Kind::QuicDatagram, std::move(e)};
}
Error Error::quic_config(std::string reason) {
  return {Kind::QuicConfig, std::move(reason)};
}
Error Error::ice(std::string text) {
  return {Kind::Ice, std::move(text)};
}
Error Error::util(std::string text) {
  return {Kind::Util, std::move(text)};
}
Error Error::ice_timeout(std::uint64_t seconds) {
  return {Kind::IceTimeout, seconds};
}
Error Error::handshake_timeout(std::uint64_t seconds) {
  return {Kind::HandshakeTimeout, seconds};
}
Error Error::datagram_too_large(std::size_t bytes) {
  return {Kind::DatagramTooLarge, std::uint64_t{bytes}};
}
Error Error::dead(std::uint64_t seconds) {
  return {Kind::Dead, seconds};
}
Error Error::closed() {
  return {Kind::Closed, std::monostate{}};
}

std::uint64_t Error::number() const noexcept {
  const auto* n = std::get_if<std::uint64_t>(&value_);
  return n ? *n : 0;
}

std::string Error::message() const {
  switch (kind_) {
    case Kind::Io: {
      const auto& io = std::get<IoError>(value_);
      return io.text.empty() ? io.code.message() : io.text;
    }
    case Kind::Wire: return std::get<wire::Error>(value_).message();
    case Kind::Tls: return std::get<tls::Error>(value_).text();
    case Kind::QuicConnect: return std::get<quic::ConnectError>(value_).text();
    case Kind::QuicConnection: return std::get<quic::ConnectionError>(value_).text();
    case Kind::QuicWrite: return std::get<quic::WriteError>(value_).text();
    case Kind::QuicDatagram: return std::get<quic::DatagramError>(value_).text();
    case Kind::QuicConfig: return "QUIC configuration: " + std::get<std::string>(value_);
    case Kind::Ice:
    case Kind::Util: return std::get<std::string>(value_);
    case Kind::IceTimeout: return std::format("no ICE path in {} seconds", number());
    case Kind::HandshakeTimeout: return std::format("no handshake in {} seconds", number());
    case Kind::DatagramTooLarge: return std::format("a {}-byte datagram is over the limit", number());
    case Kind::Dead: return std::format("nothing from the peer for {} seconds", number());
    case Kind::Closed: return "the connection is closed";
  }
  return {};
}

std::string Error::debug() const {
  const std::string name = kNames[static_cast<std::size_t>(kind_)];
  switch (kind_) {
    case Kind::Closed: return name;
    case Kind::Wire: return name + "(" + std::get<wire::Error>(value_).debug() + ")";
    case Kind::IceTimeout:
    case Kind::HandshakeTimeout:
    case Kind::DatagramTooLarge:
    case Kind::Dead: return std::format("{}({})", name, number());
    default: return std::format("{}(\"{}\")", name, message());
  }
}

}  // namespace brimlock_net::transport
