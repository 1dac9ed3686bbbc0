#include "brimlock_net/wire/preamble.hpp"

namespace brimlock_net::wire {

Frame greeting() {
  return Frame(Channel::Bottle, Bytes::copy(greeting_text));
}

std::expected<void, Error> check_preamble(std::span<const std::uint8_t, 4> received) noexcept {
  const std::array<std::uint8_t, 4> bytes = {received[0], received[1], received[2], received[3]};
  const bool letters = bytes[0] == preamble[0] && bytes[1] == preamble[1];
  if (letters && bytes[2] != protocol_version) return std::unexpected(Error::unsupported_version(bytes[2]));
  if (!letters || bytes[3] != 0) return std::unexpected(Error::bad_preamble(bytes));
  return {};
}

AcceptAnswer accept_preamble(std::span<const std::uint8_t, 4> received) {
  AcceptAnswer answer;
  const auto checked = check_preamble(received);
  if (!checked) {
    answer.error = checked.error();
    // A wrong version still learns ours; anything else gets nothing back.
    if (checked.error().kind() == Error::Kind::UnsupportedVersion) {
      answer.reply.assign(preamble.begin(), preamble.end());
      answer.close_sending = true;
    }
    return answer;
  }
  answer.reply.assign(preamble.begin(), preamble.end());
  const std::vector<std::uint8_t> hello = greeting().encode();
  answer.reply.insert(answer.reply.end(), hello.begin(), hello.end());
  return answer;
}

}  // namespace brimlock_net::wire
