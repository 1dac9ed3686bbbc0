// One relay connection: node choice, upgrade, key exchange, the read loop
// and the writer.
#include "brimlock_net/tailnet/derp_client.hpp"

// GCC's optimiser mistakes coroutine frames' own operator delete for a
// mismatched one, and optional values carried through them for
// uninitialised ones (false positives at -O2).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "brimlock_net/async/runtime.hpp"
#include "brimlock_net/tailnet/keys_crypto.hpp"

#include <openssl/rand.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace brimlock_net::tailnet::derp {
namespace {

using namespace boost::asio::experimental::awaitable_operators;

bool present(const std::string& address) {
  return !address.empty() && address != "none";
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

void put_header(brimlock::Bytes& out, std::uint8_t type, std::size_t length) {
  out.push_back(type);
  const auto n = static_cast<std::uint32_t>(length);
  out.push_back(static_cast<std::uint8_t>(n >> 24));
  out.push_back(static_cast<std::uint8_t>(n >> 16));
  out.push_back(static_cast<std::uint8_t>(n >> 8));
  out.push_back(static_cast<std::uint8_t>(n));
}

struct Established {
  tls_http::BoxedStream stream;
  FrameReader reader;
};

// Upgrade, ServerKey, ClientInfo, ServerInfo and the preferred note.
boost::asio::awaitable<std::expected<FrameReader, Error>> greet(tls_http::Stream& stream, const DialTarget& target,
                                                                const keys::PrivateKey& node_key, bool preferred) {
  auto rest = co_await tls_http::upgrade_request(stream, "GET", "/derp", target.host, "DERP", {});
  if (!rest) co_return std::unexpected(rest.error());
  FrameReader reader(std::move(*rest));

  auto greeting = co_await reader.read_frame(stream);
  if (!greeting) co_return std::unexpected(greeting.error());
  const auto key_payload = greeting->payload.span();
  if (greeting->type != frame::kServerKey || key_payload.size() < 40 ||
      !std::equal(kServerKeyMagic.begin(), kServerKeyMagic.end(), key_payload.begin())) {
    co_return std::unexpected(Error::protocol("invalid DERP ServerKey greeting"));
  }
  keys::Key32 server_key;
  std::memcpy(server_key.data(), key_payload.data() + 8, 32);

  keys::Nonce24 nonce;
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) std::abort();
  auto sealed = keys::nacl_box_seal(node_key, server_key, nonce, bytes_of(kClientInfoJson));
  if (!sealed) co_return std::unexpected(sealed.error());
  brimlock::Bytes info;
  info.reserve(32 + 24 + sealed->size());
  info.insert(info.end(), node_key.public_key().begin(), node_key.public_key().end());
  info.insert(info.end(), nonce.begin(), nonce.end());
  info.insert(info.end(), sealed->begin(), sealed->end());
  if (auto wrote = co_await write_frame(stream, frame::kClientInfo, info); !wrote)
    co_return std::unexpected(wrote.error());

  auto server_info = co_await reader.read_frame(stream);
  if (!server_info) co_return std::unexpected(server_info.error());
  if (server_info->type != frame::kServerInfo) {
    char text[64];
    std::snprintf(text, sizeof text, "expected DERP ServerInfo (0x03), got 0x%02x", server_info->type);
    co_return std::unexpected(Error::protocol(text));
  }
  const auto info_payload = server_info->payload.span();
  if (info_payload.size() >= 40) {
    keys::Nonce24 server_nonce;
    std::memcpy(server_nonce.data(), info_payload.data(), 24);
    auto opened = keys::nacl_box_open(node_key, server_key, server_nonce, info_payload.subspan(24));
    if (!opened) co_return std::unexpected(opened.error());
  }
  if (preferred) {
    const std::uint8_t yes = 1;
    if (auto wrote = co_await write_frame(stream, frame::kNotePreferred, {&yes, 1}); !wrote)
      co_return std::unexpected(wrote.error());
  }
  co_return std::move(reader);
}

boost::asio::awaitable<std::expected<Established, Error>> attempt(const DerpNode& node,
                                                                  const keys::PrivateKey& node_key, bool preferred) {
  auto target = dial_target(node);
  if (!target) co_return std::unexpected(target.error());
  auto verify = tls_http::CertVerify::from_derp_node(node.cert_name, node.insecure_for_tests);
  if (!verify) co_return std::unexpected(verify.error());
  const std::optional<std::string_view> name =
      target->tls_name ? std::optional<std::string_view>(*target->tls_name) : std::nullopt;
  auto stream = co_await tls_http::connect_tls(target->address, target->port, name, *verify);
  if (!stream) co_return std::unexpected(stream.error());
  const auto runtime = async::Runtime::current();
  auto greeted = co_await (greet(**stream, *target, node_key, preferred) || runtime->sleep(kGreetingBound));
  if (greeted.index() != 0)
    co_return std::unexpected(Error::io(IoError::of(IoKind::TimedOut, "DERP greeting timed out")));
  auto& reader = std::get<0>(greeted);
  if (!reader) co_return std::unexpected(reader.error());
  co_return Established{std::move(*stream), std::move(*reader)};
}

// Frames until silence, a broken stream or a closed event channel.
boost::asio::awaitable<void> read_loop(tls_http::Stream& stream, FrameReader& reader, ConnectionInputs& in) {
  const auto runtime = async::Runtime::current();
  for (;;) {
    auto read = co_await (reader.read_frame(stream) || runtime->sleep(kReadIdleBound));
    if (read.index() != 0) co_return;
    auto& got = std::get<0>(read);
    if (!got) co_return;
    if (got->type == frame::kRecvPacket && got->payload.size() >= 32) {
      DerpPacket packet;
      packet.region = in.region;
      std::memcpy(packet.source.data(), got->payload.span().data(), 32);
      packet.payload = got->payload.slice(32, got->payload.size() - 32);
      if (!co_await in.events.send(DerpEvent(std::move(packet)))) co_return;
    } else if (got->type == frame::kPing && got->payload.size() == 8) {
      DerpCommand pong = PongCommand{};
      std::memcpy(std::get<PongCommand>(pong).data.data(), got->payload.span().data(), 8);
      (void)in.pong.try_send(pong);
    }
  }
}

}  // namespace

DerpHandle::DerpHandle(async::QueueSender<DerpCommand> commands, std::uint16_t region)
    : commands_(std::move(commands)), region_(region) {}

DerpHandle::~DerpHandle() {
  task_.abort();
}

bool DerpHandle::send(const keys::Key32& destination, brimlock::Bytes packet) {
  DerpCommand command = SendCommand{destination, std::move(packet)};
  return commands_.try_send(command) == async::TrySend::Sent;
}

void DerpHandle::note_preferred(bool preferred) {
  DerpCommand command = NotePreferredCommand{preferred};
  (void)commands_.try_send(command);
}

std::expected<DialTarget, Error> dial_target(const DerpNode& node) {
  DialTarget target;
  if (present(node.ipv4)) {
    target.address = node.ipv4;
  } else if (present(node.ipv6)) {
    target.address = node.ipv6;
  } else if (!node.host_name.empty()) {
    target.address = node.host_name;
  } else {
    return std::unexpected(Error::protocol("DERP node has no host or IP"));
  }
  target.port = node.derp_port == 0 ? kDefaultPort : node.derp_port;
  target.host = node.host_name.empty() ? target.address : node.host_name;
  if (target.port == 80 && node.insecure_for_tests) return target;
  if (!node.cert_name.empty() && !node.cert_name.starts_with(tls_http::kPinPrefix)) {
    target.tls_name = node.cert_name;
  } else {
    target.tls_name = target.host;
  }
  return target;
}

boost::asio::awaitable<std::expected<void, Error>> write_frame(tls_http::Stream& stream, std::uint8_t type,
                                                               std::span<const std::uint8_t> payload) {
  brimlock::Bytes header;
  header.reserve(5);
  put_header(header, type, payload.size());
  if (auto wrote = co_await stream.write_all(header); !wrote) co_return wrote;
  if (payload.empty()) co_return std::expected<void, Error>{};
  co_return co_await stream.write_all(payload);
}

boost::asio::awaitable<void> run_writer(tls_http::Stream& stream, async::QueueReceiver<DerpCommand>& commands) {
  brimlock::Bytes buffer;
  buffer.reserve(kWriterBufferStart);
  for (;;) {
    auto command = co_await commands.receive();
    if (!command) co_return;
    std::expected<void, Error> wrote;
    if (auto* send = std::get_if<SendCommand>(&*command)) {
      buffer.clear();
      put_header(buffer, frame::kSendPacket, send->packet.size() + 32);
      buffer.insert(buffer.end(), send->destination.begin(), send->destination.end());
      buffer.insert(buffer.end(), send->packet.begin(), send->packet.end());
      wrote = co_await stream.write_all(buffer);
    } else if (auto* pong = std::get_if<PongCommand>(&*command)) {
      wrote = co_await write_frame(stream, frame::kPong, pong->data);
    } else {
      const std::uint8_t flag = std::get<NotePreferredCommand>(*command).preferred ? 1 : 0;
      wrote = co_await write_frame(stream, frame::kNotePreferred, {&flag, 1});
    }
    if (!wrote) co_return;
  }
}

boost::asio::awaitable<void> run_connection(ConnectionInputs in) {
  std::optional<Established> link;
  for (const DerpNode& node : in.nodes) {
    if (node.stun_only) continue;
    auto made = co_await attempt(node, in.node_key, in.preferred);
    if (made) {
      link = std::move(*made);
      break;
    }
  }
  if (link) {
    // Reader and writer share the stream and this task's strand; whichever
    // ends first ends the other.
    co_await (read_loop(*link->stream, link->reader, in) || run_writer(*link->stream, in.commands));
  }
  in.commands.close();
  link.reset();
  (void)co_await in.events.send(DerpEvent(DerpClosed{in.region}));
}

std::shared_ptr<DerpHandle> spawn_connection(const DerpRegion& region, const keys::PrivateKey& node_key, bool preferred,
                                             async::QueueSender<DerpEvent> events) {
  auto [tx, rx] = async::make_queue<DerpCommand>(kCommandQueue);
  auto handle = std::make_shared<DerpHandle>(tx, region.region_id);
  const auto runtime = async::Runtime::current();
  if (!runtime) {
    rx.close();
    return handle;
  }
  ConnectionInputs inputs{region.nodes,      node_key,      region.region_id, preferred,
                          std::move(events), std::move(tx), std::move(rx)};
  handle->task_ = async::spawn(*runtime, run_connection(std::move(inputs)));
  return handle;
}

}  // namespace brimlock_net::tailnet::derp
