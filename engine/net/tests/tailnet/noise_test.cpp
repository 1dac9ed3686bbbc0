/*
 * Tests the Noise client handshake, the record stream built on its keys, and the MACs appended to
 * a WireGuard message. Most stream tests put a scripted inner stream below NoiseStream: the test
 * builds sealed records as the server would, queues them in chosen pieces and compares the
 * delivered plaintext or the error. For writes it opens the recorded bytes again with the same
 * keys. Counters start at 0 in each direction and rise by one per record, so records have to be
 * built and opened in that order. One test joins two real streams over a socket pair.
 */
#include "brimlock_net/tailnet/noise.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/use_future.hpp>

#include <deque>
#include <memory>
#include <string>

namespace {

using namespace brimlock_net::tailnet;
using brimlock::Bytes;
using noise::NoiseStream;

// Drives one coroutine to its end on a context of its own. An exception thrown inside comes out of
// get(). Streams with real sockets need the context of their sockets instead, as in the socket
// pair test.
template <class T>
T run(boost::asio::awaitable<T> body) {
  boost::asio::io_context io;
  auto result = boost::asio::co_spawn(io, std::move(body), boost::asio::use_future);
  io.run();
  return result.get();
}

Bytes text(std::string_view s) {
  return Bytes(s.begin(), s.end());
}
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

keys::Key32 filled(std::uint8_t v) {
  keys::Key32 k;
  k.fill(v);
  return k;
}
// The two directions have different keys, so a stream that mixed them up would fail
// authentication.
const keys::Key32 kClientToServer = filled(0x11);
const keys::Key32 kServerToClient = filled(0x22);

// One record as the server writes it.
Bytes record(std::uint64_t counter, const Bytes& plain, const keys::Key32& key = kServerToClient) {
  // The length in the header counts the sealed bytes, tag included: "hello world!" has 12 bytes,
  // is sealed to 28 and makes a record of 31.
  Bytes sealed = *keys::aead_seal(key, noise::record_nonce(counter), {}, plain);
  Bytes out = {noise::kRecordType, 0, 0};
  brimlock::store_be16(out.data() + 1, static_cast<std::uint16_t>(sealed.size()));
  return cat(out, sealed);
}

// Consecutive records carrying `plain`, 4,077 bytes at most each.
Bytes records(const Bytes& plain, std::uint64_t first = 0) {
  // 10,000 bytes become records of 4,077, 4,077 and 1,846 bytes with counters `first` to `first` +
  // 2. Empty input gives no record at all.
  Bytes out;
  for (std::size_t at = 0; at < plain.size(); at += noise::kMaxRecordPlaintext) {
    const std::size_t n = std::min(noise::kMaxRecordPlaintext, plain.size() - at);
    out = cat(out, record(first++, Bytes(plain.begin() + at, plain.begin() + at + n)));
  }
  return out;
}

// Only the 9-byte header, five magic bytes and a big-endian length; the caller appends the
// payload. early(20) ends in 00 00 00 14.
Bytes early(std::uint32_t length) {
  Bytes out = {0xff, 0xff, 0xff, 'T', 'S', 0, 0, 0, 0};
  brimlock::store_be32(out.data() + 5, length);
  return out;
}

// The inner stream as a script: each read takes the next chunk (or as much
// of it as fits), then the end of the stream; writes are recorded, taking
// at most `accept` bytes a call.
struct Script {
  // An empty chunk would read as 0 bytes and so look like the end of the stream.
  std::deque<Bytes> chunks;
  Bytes written;
  // The default sets no limit, and 0 plays an inner stream that takes nothing.
  std::size_t accept = SIZE_MAX;
  // These counts show whether a call got through to the inner stream or was stopped before it.
  int flushes = 0;
  int shutdowns = 0;
};
class ScriptedStream final : public noise::InnerStream {
 public:
  // NoiseStream owns this object, so the script is shared to let the test inspect it and change
  // `accept` while the stream lives.
  explicit ScriptedStream(std::shared_ptr<Script> script) : s_(std::move(script)) {}
  boost::asio::awaitable<std::expected<std::size_t, IoError>> read_some(std::span<std::uint8_t> into) override {
    if (s_->chunks.empty()) co_return 0;
    Bytes& chunk = s_->chunks.front();
    // A chunk larger than the buffer stays at the front with its rest, and two chunks are never
    // joined in one read. That is how tests control where a read breaks off.
    const std::size_t n = std::min(into.size(), chunk.size());
    std::copy_n(chunk.begin(), n, into.begin());
    chunk.erase(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
    if (chunk.empty()) s_->chunks.pop_front();
    co_return n;
  }
  boost::asio::awaitable<std::expected<std::size_t, IoError>> write_some(std::span<const std::uint8_t> from) override {
    const std::size_t n = std::min(from.size(), s_->accept);
    s_->written.insert(s_->written.end(), from.begin(), from.begin() + static_cast<std::ptrdiff_t>(n));
    co_return n;
  }
  boost::asio::awaitable<std::expected<void, IoError>> flush() override {
    ++s_->flushes;
    co_return std::expected<void, IoError>{};
  }
  boost::asio::awaitable<std::expected<void, IoError>> shutdown() override {
    ++s_->shutdowns;
    co_return std::expected<void, IoError>{};
  }

 private:
  std::shared_ptr<Script> s_;
};

// Both can be set: text delivered before an error is kept, so a test can check that nothing was
// handed out from a bad record.
struct Outcome {
  std::string delivered;
  std::optional<IoError> error;  // nothing: a clean end
};

// Reads the stream to its end or its first error.
boost::asio::awaitable<Outcome> read_all(NoiseStream& stream, std::size_t chunk) {
  Outcome out;
  // `chunk` must be more than 0, since a read of 0 bytes is taken for the end below.
  std::vector<std::uint8_t> buffer(chunk);
  for (;;) {
    auto n = co_await stream.read(buffer);
    if (!n) {
      out.error = n.error();
      co_return out;
    }
    if (*n == 0) co_return out;
    out.delivered.append(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
  }
}

TEST(TailnetNoise, RecordNonceCountsBigEndian) {
  // The counter fills the last 8 of 12 bytes, behind four zero bytes. 256 tells the byte order: it
  // shows as 0100, where little-endian would give 0001.
  const struct {
    std::uint64_t counter;
    const char* hex;
  } cases[] = {
      {0, "000000000000000000000000"},
      {1, "000000000000000000000001"},
      {256, "000000000000000000000100"},
      {0x0102030405060708, "000000000102030405060708"},
  };
  for (const auto& c : cases) EXPECT_EQ(brimlock::to_hex(noise::record_nonce(c.counter)), c.hex) << c.counter;
}

TEST(TailnetNoise, InitiationLayout) {
  const auto machine = keys::PrivateKey::generate();
  const auto server = keys::PrivateKey::generate();
  const auto first = noise::ClientHandshake::initiate(machine, server.public_key(), 121);
  const auto second = noise::ClientHandshake::initiate(machine, server.public_key(), 121);
  ASSERT_TRUE(first && second);
  for (const auto* hs : {&*first, &*second}) {
    // 0079 is version 121, 01 the message type and 0060 the length, 96 bytes after this 5-byte
    // header.
    EXPECT_EQ(brimlock::to_hex(std::span(hs->initiation()).first(5)), "0079010060");
  }
  // Fresh ephemeral keys each time.
  EXPECT_FALSE(
      std::equal(first->initiation().begin() + 5, first->initiation().begin() + 37, second->initiation().begin() + 5));
  EXPECT_EQ(noise::prologue(121), "Tailscale Control Protocol v121");
  EXPECT_EQ(noise::prologue(121).size(), 31u);

  // The refusal comes from initiate() itself, so there is no message that could be sent to such a
  // server.
  const auto refused = noise::ClientHandshake::initiate(machine, keys::Key32{}, 121);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Tailscale crypto error: non-contributory X25519 shared secret");
}

TEST(TailnetNoise, ResponseThatDoesNotAuthenticateIsRefused) {
  const auto machine = keys::PrivateKey::generate();
  const auto server = keys::PrivateKey::generate();
  auto hs = noise::ClientHandshake::initiate(machine, server.public_key(), 121);
  ASSERT_TRUE(hs);
  // The payload is a 32-byte ephemeral key and a 16-byte tag. With a real key and the tag left
  // zero, key agreement works and the tag check is what fails.
  std::array<std::uint8_t, 48> payload{};
  const auto ephemeral = keys::PrivateKey::generate();
  std::copy(ephemeral.public_key().begin(), ephemeral.public_key().end(), payload.begin());
  const auto keys = std::move(*hs).process_response(payload);
  ASSERT_FALSE(keys);
  EXPECT_EQ(keys.error().message(), "Tailscale crypto error: AEAD authentication failed");

  // A second handshake is needed because process_response() used up the first. The zeroed payload
  // now fails earlier, at key agreement, before any tag is looked at.
  auto small = noise::ClientHandshake::initiate(machine, server.public_key(), 121);
  payload.fill(0);
  // text() gives the bare reason; message(), used above, puts "Tailscale crypto error: " in front
  // of it.
  EXPECT_EQ(std::move(*small).process_response(payload).error().text(), "non-contributory X25519 shared secret");
}

TEST(TailnetNoise, ReadingRecords) {
  const Bytes one_record = record(0, text("hello world!"));
  Bytes tampered = one_record;
  // Index 5 is the third sealed byte, behind the 3-byte header, so the record still has a valid
  // type and length and fails only when opened.
  tampered[5] ^= 1;
  // The largest payload allowed: with its header and the text after it, records() cuts it into 258
  // records, so the stream has to skip it across all of them.
  const Bytes mib = cat(cat(early(noise::kMaxEarlyPayload), Bytes(noise::kMaxEarlyPayload, 0x5a)), text("after it"));
  // The row that uses this cuts it at 7, inside the 9-byte header, and at 20, after 11 of the 20
  // payload bytes.
  const Bytes split_early = cat(early(20), text("01234567890123456789after the payload"));

  // Lengths run from 16, a lone tag, to 4,093, which is 4,077 plus the tag; 15 and 4,094 are the
  // nearest refused values. The first 9 plaintext bytes are held back to look for an early
  // payload: "abcd" waits for the next record and then all 11 bytes come out, while "short"
  // followed by the end delivers nothing. Once those 9 bytes turn out to be ordinary data, a later
  // magic is data too.
  const struct {
    const char* name;
    std::vector<Bytes> chunks;  // what the inner stream gives, read by read
    std::string delivered;
    const char* error;  // the error's text, nullptr for a clean end
    // Looked at only when `error` is set; rows with a clean end pass it just to reach the fields
    // behind it.
    IoKind kind = IoKind::InvalidData;
    Bytes received = {};  // given with the keys
    // A size below the record's plaintext, such as 3, makes the stream keep the rest for later
    // reads.
    std::size_t read_size = 4096;
  } cases[] = {
      {"plain bytes", {one_record}, "hello world!", nullptr},
      {"one byte per read",
       [&] {
         // With single bytes, header and body both have to be put together from many reads.
         std::vector<Bytes> bytes;
         for (auto b : one_record) bytes.push_back({b});
         return bytes;
       }(),
       "hello world!", nullptr},
      {"small reads", {one_record}, "hello world!", nullptr, IoKind::InvalidData, {}, 3},
      {"bytes received with the handshake", {}, "hello world!", nullptr, IoKind::InvalidData, one_record},
      {"an empty record advances the counter",
       {cat(record(0, {}), record(1, text("hello world!")))},
       "hello world!",
       nullptr},
      {"the largest record", {record(0, Bytes(4077, 'a'))}, std::string(4077, 'a'), nullptr},
      {"record length 15, refused at its header", {{4, 0, 15}}, "", "invalid Noise record length 15"},
      {"record length 4094", {{4, 0x0f, 0xfe}}, "", "invalid Noise record length 4094"},
      {"record type 5", {{5, 0, 16}}, "", "unexpected Noise record type 5"},
      {"records out of order",
       {record(1, text("hello world!"))},
       "",
       "Tailscale crypto error: AEAD authentication failed"},
      {"a tampered byte", {tampered}, "", "Tailscale crypto error: AEAD authentication failed"},
      {"the end inside a record",
       {Bytes(one_record.begin(), one_record.end() - 5)},
       "",
       "EOF mid-Noise record",
       IoKind::UnexpectedEof},
      {"the end inside a header", {{4, 0}}, "", "EOF mid-Noise record", IoKind::UnexpectedEof},
      {"fewer than 9 bytes, then the end", {record(0, text("short"))}, "", nullptr},
      {"9 bytes over two records", {cat(record(0, text("abcd")), record(1, text("efghijk")))}, "abcdefghijk", nullptr},
      {"an empty early payload", {record(0, cat(early(0), text("after it")))}, "after it", nullptr},
      {"an early payload over three records",
       {record(0, Bytes(split_early.begin(), split_early.begin() + 7)),
        record(1, Bytes(split_early.begin() + 7, split_early.begin() + 20)),
        record(2, Bytes(split_early.begin() + 20, split_early.end()))},
       "after the payload",
       nullptr},
      {"an early payload of 1 MiB", {records(mib)}, "after it", nullptr},
      {"an early payload over 1 MiB",
       {record(0, early(noise::kMaxEarlyPayload + 1))},
       "",
       "ts2021 EarlyNoise payload too large"},
      {"the magic later is data",
       {cat(record(0, text("123456789")), record(1, early(0)))},
       "123456789\xff\xff\xffTS" + std::string(4, '\0'),
       nullptr},
  };
  for (const auto& c : cases) {
    auto script = std::make_shared<Script>();
    // Reading uses the chunks up, so the script gets a copy and the table stays as it is.
    script->chunks.assign(c.chunks.begin(), c.chunks.end());
    NoiseStream stream(std::make_unique<ScriptedStream>(script), kClientToServer, kServerToClient, c.received);
    const Outcome out = run(read_all(stream, c.read_size));
    EXPECT_EQ(out.delivered, c.delivered) << c.name;
    if (!c.error) {
      // The text after << is evaluated only when the check fails, so an empty error is not
      // dereferenced.
      EXPECT_FALSE(out.error) << c.name << ": " << out.error->message();
    } else {
      ASSERT_TRUE(out.error) << c.name;
      EXPECT_EQ(out.error->message(), c.error) << c.name;
      EXPECT_EQ(out.error->kind, c.kind) << c.name;
    }
  }
}

TEST(TailnetNoise, WritingRecords) {
  auto script = std::make_shared<Script>();
  NoiseStream stream(std::make_unique<ScriptedStream>(script), kClientToServer, kServerToClient, {});
  const auto write = [&](const Bytes& bytes) { return run(stream.write(bytes)); };

  // An empty write sends no record and uses no counter: the first real record below still opens
  // with counter 0.
  EXPECT_EQ(write({}).value(), 0u);
  EXPECT_TRUE(script->written.empty());

  // One write seals one record at most and reports how much it took, so a caller with more has to
  // loop. The record is 3 + 4,077 + 16 = 4,096 bytes.
  EXPECT_EQ(write(Bytes(10'000, 'x')).value(), 4077u);
  ASSERT_EQ(script->written.size(), 4096u);
  // 0ffd is 4,093, the 4,077 bytes of plaintext and the tag.
  EXPECT_EQ(brimlock::to_hex(std::span(script->written).first(3)), "040ffd");

  EXPECT_EQ(write(text("y")).value(), 1u);
  // A single byte costs 20 on the wire: 3 of header, 1 of text and 16 of tag.
  ASSERT_EQ(script->written.size(), 4096u + 20u);

  // Each record opens with the next counter.
  const auto first =
      keys::aead_open(kClientToServer, noise::record_nonce(0), {}, std::span(script->written).subspan(3, 4093));
  const auto second =
      keys::aead_open(kClientToServer, noise::record_nonce(1), {}, std::span(script->written).subspan(4096 + 3));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, Bytes(4077, 'x'));
  EXPECT_EQ(*second, text("y"));

  // An inner stream that takes a byte at a time still gets every byte.
  script->written.clear();
  script->accept = 1;
  EXPECT_EQ(write(text("slow")).value(), 4u);
  // The record is 3 + 4 + 16 = 23 bytes and needs 23 calls to the inner stream; write() must still
  // count 4, the plaintext, not the bytes sent.
  EXPECT_EQ(script->written.size(), 20u + 3u);
  EXPECT_TRUE(run(stream.flush()));
  EXPECT_EQ(script->flushes, 1);
}

TEST(TailnetNoise, InnerStreamTakingNothingIsReportedNextTime) {
  auto script = std::make_shared<Script>();
  script->accept = 0;
  NoiseStream stream(std::make_unique<ScriptedStream>(script), kClientToServer, kServerToClient, {});
  // The plaintext was already sealed when the inner stream took nothing, so the write counts as
  // accepted. Reporting failure here would invite the caller to send the same text again under a
  // new counter.
  EXPECT_EQ(run(stream.write(text("a"))).value(), 1u);
  const auto next = run(stream.write(text("b")));
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error().kind, IoKind::WriteZero);
  const auto flushed = run(stream.flush());
  ASSERT_FALSE(flushed);
  EXPECT_EQ(flushed.error().kind, IoKind::WriteZero);
  // flush() and shutdown() have to get the waiting record out first. As that fails, neither
  // reaches the inner stream.
  EXPECT_EQ(script->flushes, 0);
  EXPECT_FALSE(run(stream.shutdown()));
  EXPECT_EQ(script->shutdowns, 0);
}

TEST(TailnetNoise, BothWaysOverASocketPair) {
  boost::asio::io_context io;
  boost::asio::local::stream_protocol::socket a(io), b(io);
  boost::asio::local::connect_pair(a, b);
  using Inner = noise::AsioInnerStream<boost::asio::local::stream_protocol::socket>;
  // The keys are given as sending, then receiving, so the server has them the other way round.
  NoiseStream client(std::make_unique<Inner>(std::move(a)), kClientToServer, kServerToClient, {});
  NoiseStream server(std::make_unique<Inner>(std::move(b)), kServerToClient, kClientToServer, {});

  // Takes 25 records each way, the last with 2,152 bytes. The pattern 3, 10, 17 and so on makes
  // lost or swapped bytes show up in the comparison.
  Bytes sent(100'000);
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i * 7 + 3);
  // The shutdown at the end is what gives the other side its clean end; without it read_all()
  // would wait forever and io.run() would not return.
  const auto writer = [&](NoiseStream& stream) -> boost::asio::awaitable<bool> {
    for (std::size_t at = 0; at < sent.size();) {
      auto n = co_await stream.write(std::span(sent).subspan(at));
      if (!n || *n == 0) co_return false;
      at += *n;
    }
    co_return (co_await stream.shutdown()).has_value();
  };
  // Both writers and both readers are started before the context runs. Writing everything first
  // could fill the socket buffers and stall, with nobody reading.
  auto client_wrote = boost::asio::co_spawn(io, writer(client), boost::asio::use_future);
  auto server_wrote = boost::asio::co_spawn(io, writer(server), boost::asio::use_future);
  // Buffers of 1,000 and 4,096 bytes cover reads both smaller and larger than a full record's
  // plaintext.
  auto server_read = boost::asio::co_spawn(io, read_all(server, 1000), boost::asio::use_future);
  auto client_read = boost::asio::co_spawn(io, read_all(client, 4096), boost::asio::use_future);
  io.run();
  EXPECT_TRUE(client_wrote.get());
  EXPECT_TRUE(server_wrote.get());
  for (auto* read : {&server_read, &client_read}) {
    const Outcome out = read->get();
    EXPECT_FALSE(out.error) << out.error->message();
    EXPECT_EQ(out.delivered, std::string(sent.begin(), sent.end()));
  }
}

TEST(TailnetNoise, AppendMacs) {
  keys::Key32 key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  Bytes message(60);
  for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<std::uint8_t>(i);
  wireguard::append_macs(key, message);
  // Two MACs of 16 bytes are added in place: the first at 60 to 75, the second at 76 to 91. The
  // second stays zero, as WireGuard has it when no cookie is held.
  ASSERT_EQ(message.size(), 92u);
  // hashlib.blake2s(bytes(range(60)), key=bytes(range(32)), digest_size=16)
  EXPECT_EQ(brimlock::to_hex(std::span(message).subspan(60, 16)), "02a28f10e193b430df7112d2d98cf759");
  EXPECT_EQ(Bytes(message.begin() + 76, message.end()), Bytes(16, 0));
}

}  // namespace
