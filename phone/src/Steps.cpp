#include "phone/Steps.hpp"

#include <algorithm>
#include <array>
#include <sstream>
#include <string_view>
#include <vector>

#include "protocol/Base64.hpp"

namespace brimlock::phone {

QCoro::Task<std::optional<std::string>> runStep(StepContext& context, std::string line) {
  std::istringstream words(line);
  std::vector<std::string> parts;
  for (std::string word; words >> word;) parts.push_back(word);
  if (parts.empty() || parts.front().starts_with('#')) co_return std::nullopt;
  const auto& step = parts.front();
  const auto answer = [&](std::string result) { return std::optional(step + ": " + result); };
  auto& client = context.client;

  if (step == "identity") co_return answer(protocol::base64::encode(client.identity().publicKey()));
  if (step == "discover") {
    auto found = co_await client.discover(std::chrono::seconds(3));
    if (!found) co_return answer("failed: " + found.error() + "; give the Mac's address with --host");
    if (found->empty()) co_return answer("none");
    std::string list;
    for (const auto& mac : *found) {
      if (!list.empty()) list += ", ";
      list += mac.service + " (" + mac.advert.name.value_or("") + (mac.advert.pairing ? ", pairing open" : "") + ")";
    }
    co_return answer(list);
  }
  if (step == "pair") {
    if (parts.size() != 2 || parts[1].size() != 6 ||
        !std::ranges::all_of(parts[1], [](char c) { return c >= '0' && c <= '9'; }))
      co_return answer("failed: give the six digits the Mac shows: pair <code>");
    auto password = context.password();
    if (!password) co_return answer("failed: no login password to send");
    co_return answer(co_await client.pair(parts[1], std::move(*password)));
  }
  if (step == "offer") {
    PhoneClient::OfferOptions options{.answerWithin = context.answerWithin};
    for (std::size_t i = 1; i < parts.size(); ++i) {
      if (parts[i] == "local")
        options.route = protocol::Route::local;
      else if (parts[i] == "overlay")
        options.route = protocol::Route::tailscale;
      else if (parts[i] == "view")
        options.control = false;
      else
        co_return answer("failed: unknown option " + parts[i]);
    }
    co_return answer(co_await client.offer(options));
  }
  if (step == "replay") co_return answer(co_await client.replay(context.answerWithin));
  if (step == "check") co_return answer(co_await client.check());
  co_return answer("failed: unknown step");
}

bool failedResult(const std::string& line) {
  const auto colon = line.find(": ");
  if (colon == std::string::npos) return true;
  const auto result = std::string_view(line).substr(colon + 2);
  return std::ranges::any_of(std::array<std::string_view, 4>{"failed:", "refused:", "busy:", "no answer"},
                             [&](std::string_view mark) { return result.starts_with(mark); });
}

}  // namespace brimlock::phone
