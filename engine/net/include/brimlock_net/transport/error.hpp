#pragma once
// transport::Error: how every operation of the peer transport fails. Each
// kind has its text; the kinds that wrap another error show that error's own
// text.

#include "brimlock_net/quic/errors.hpp"
#include "brimlock_net/tls/error.hpp"
#include "brimlock_net/wire/error.hpp"

#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

namespace brimlock_net::transport {

class Error {
 public:
  enum class Kind : std::uint8_t {
    Io,
    Wire,
    Tls,
    QuicConnect,
    QuicConnection,
    QuicWrite,
    QuicDatagram,
    QuicConfig,
    Ice,
    Util,
    IceTimeout,
    HandshakeTimeout,
    DatagramTooLarge,
    Dead,
    Closed,
  };

  // An I/O error: a system error, or a carrier's read or write failure.
  struct IoError {
    boost::system::error_code code;
    std::string text;  // when empty, the code's message
  };

  static Error io(boost::system::error_code code);
  static Error io(std::string text);
  static Error wire(wire::Error e);
  static Error tls(tls::Error e);
  static Error quic_connect(quic::ConnectError e);
  static Error quic_connection(quic::ConnectionError e);
  static Error quic_write(quic::WriteError e);
  static Error quic_datagram(quic::DatagramError e);
  static Error quic_config(std::string reason);
  static Error ice(std::string text);
  static Error util(std::string text);
  static Error ice_timeout(std::uint64_t seconds);
  static Error handshake_timeout(std::uint64_t seconds);
  static Error datagram_too_large(std::size_t bytes);
  static Error dead(std::uint64_t seconds);
  static Error closed();

  Kind kind() const noexcept { return kind_; }
  // The wrapped wire error (Wire only), tls error (Tls only), ...
  const wire::Error* wire_error() const noexcept { return std::get_if<wire::Error>(&value_); }
  const tls::Error* tls_error() const noexcept { return std::get_if<tls::Error>(&value_); }
  const quic::ConnectionError* connection_error() const noexcept { return std::get_if<quic::ConnectionError>(&value_); }
  const IoError* io_error() const noexcept { return std::get_if<IoError>(&value_); }
  // The number carried by IceTimeout, HandshakeTimeout, DatagramTooLarge, Dead.
  std::uint64_t number() const noexcept;

  // The text shown, e.g. "nothing from the peer for 6 seconds".
  std::string message() const;
  // The kind's name with what it carries, e.g. "Dead(6)".
  std::string debug() const;

 private:
  Error(Kind kind,
        std::variant<std::monostate, IoError, wire::Error, tls::Error, quic::ConnectError, quic::ConnectionError,
                     quic::WriteError, quic::DatagramError, std::string, std::uint64_t>
            value)
      : kind_(kind), value_(std::move(value)) {}

  Kind kind_;
  std::variant<std::monostate, IoError, wire::Error, tls::Error, quic::ConnectError, quic::ConnectionError,
               quic::WriteError, quic::DatagramError, std::string, std::uint64_t>
      value_;
};

}  // namespace brimlock_net::transport
