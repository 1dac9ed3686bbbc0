// Control-message coding: a stream of pointer moves (the hottest path) and a
// 20-item catalog page (the largest routine reply), encoded with the
// message's writer and decoded by the default reader. Prints messages per
// second and bytes per message for each, and the time of decoding a move
// against Boost.JSON parsing the same bytes into its own document (timed in
// alternating rounds, see decodeRatio()).
#include <benchmark/benchmark.h>

#include <boost/json/parse.hpp>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "figures.hpp"
#include "protocol/DesktopMessage.hpp"

namespace {

using namespace brimlock::protocol;

const Uuid kSession = Uuid::random();
const Uuid kRegion = Uuid::random();

DesktopMessage moveMessage(std::uint64_t sequence) {
  const double t = static_cast<double>(sequence % 1000) / 1000.0;
  return DesktopMessage(kSession, kRegion, DesktopAction::Move{kSession, sequence, {t, 1 - t * 0.7}});
}

DesktopMessage catalogPage() {
  std::vector<LaunchItem> items;
  const Uuid app = Uuid::random();
  for (int i = 0; i < 20; ++i) {
    if (i % 2 == 0) {
      items.emplace_back(Uuid::random(), LaunchItem::Kind::running, "应用程序 " + std::to_string(i), std::nullopt, true,
                         std::nullopt, "Application " + std::to_string(i) + ".app", i, i % 4 == 0 ? "3" : "",
                         "0123456789abcdef0123456789abcdef");
    } else {
      items.emplace_back(Uuid::random(), LaunchItem::Kind::window, "文稿 " + std::to_string(i) + " — 已编辑", app,
                         i % 3 != 0, Size{1280.5, 800}, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    }
  }
  return DesktopMessage(kSession, kRegion,
                        DesktopAction::LauncherReply{LauncherReply::Page{Uuid::random(), std::move(items), false}});
}

// 256 moves along a path, as a phone sends them.
std::vector<std::string> moveStream() {
  std::vector<std::string> stream;
  for (std::uint64_t i = 0; i < 256; ++i) stream.push_back(*moveMessage(i).encoded());
  return stream;
}

void decodeMove(const std::string& text) {
  auto message = DesktopMessage::decode(text);
  benchmark::DoNotOptimize(message);
}

void parseBoostDom(const std::string& text) {
  auto document = boost::json::parse(text);
  benchmark::DoNotOptimize(document);
}

void report(benchmark::State& state, std::size_t bytes) {
  state.counters["messages"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["bytes per message"] = static_cast<double>(bytes);
}

void EncodeMove(benchmark::State& state) {
  std::uint64_t sequence = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto out = moveMessage(sequence++).encoded();
    bytes = out->size();
    benchmark::DoNotOptimize(out);
  }
  report(state, bytes);
}

void DecodeMove(benchmark::State& state) {
  const auto stream = moveStream();
  std::size_t i = 0;
  for (auto _ : state) decodeMove(stream[i++ % stream.size()]);
  report(state, stream.front().size());
}

// The same bytes into Boost.JSON's document, with its default options.
void ParseMoveBoostDom(benchmark::State& state) {
  const auto stream = moveStream();
  std::size_t i = 0;
  for (auto _ : state) parseBoostDom(stream[i++ % stream.size()]);
  report(state, stream.front().size());
}

void EncodeCatalogPage(benchmark::State& state) {
  const DesktopMessage page = catalogPage();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto out = page.encoded();
    bytes = out->size();
    benchmark::DoNotOptimize(out);
  }
  report(state, bytes);
}

void DecodeCatalogPage(benchmark::State& state) {
  const std::string bytes = *catalogPage().encoded();
  for (auto _ : state) {
    auto message = DesktopMessage::decode(bytes);
    benchmark::DoNotOptimize(message);
  }
  report(state, bytes.size());
}

BENCHMARK(EncodeMove);
BENCHMARK(DecodeMove);
BENCHMARK(ParseMoveBoostDom);
BENCHMARK(EncodeCatalogPage);
BENCHMARK(DecodeCatalogPage);

// Our decode of the move stream against Boost.JSON's document of the same
// bytes, timed in turn in short rounds (the order swapped every round), so a
// change in the shared machine's speed falls on both alike; the median of the
// rounds' ratios counts.
double decodeRatio() {
  const auto stream = moveStream();
  constexpr int rounds = 31;
  constexpr std::size_t batch = 20000;
  auto timed = [&](auto&& decodeOne) {
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < batch; ++i) decodeOne(stream[i % stream.size()]);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  std::vector<double> ratios;
  for (int round = 0; round < rounds; ++round) {
    double a = 0;
    double b = 0;
    if (round % 2 == 0) {
      a = timed(decodeMove);
      b = timed(parseBoostDom);
    } else {
      b = timed(parseBoostDom);
      a = timed(decodeMove);
    }
    ratios.push_back(a / b);
  }
  std::nth_element(ratios.begin(), ratios.begin() + rounds / 2, ratios.end());
  return ratios[rounds / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int status = brimlock::bench::runAndReport(argc, argv);
  if (brimlock::bench::secondsPerIteration("DecodeMove") > 0 &&
      brimlock::bench::secondsPerIteration("ParseMoveBoostDom") > 0) {
    brimlock::bench::figure("decode move ratio ours/boost-json-dom", decodeRatio(), "");
  }
  return status;
}
