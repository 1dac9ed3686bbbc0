// Control-message coding: a stream of pointer moves (the hottest path) and a
// 20-item catalog page (the largest routine reply), encoded with the
// message's writer and decoded by the default reader. Prints messages per
// second and bytes per message for each, and the time of decoding a move
// against Boost.JSON parsing the same bytes into its own document.
#include <benchmark/benchmark.h>

#include <boost/json/parse.hpp>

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
  std::vector<std::string> stream;
  for (std::uint64_t i = 0; i < 256; ++i) stream.push_back(*moveMessage(i).encoded());
  std::size_t i = 0;
  for (auto _ : state) {
    auto message = DesktopMessage::decode(stream[i++ % stream.size()]);
    benchmark::DoNotOptimize(message);
  }
  report(state, stream.front().size());
}

// The same bytes into Boost.JSON's document, with its default options.
void ParseMoveBoostDom(benchmark::State& state) {
  std::vector<std::string> stream;
  for (std::uint64_t i = 0; i < 256; ++i) stream.push_back(*moveMessage(i).encoded());
  std::size_t i = 0;
  for (auto _ : state) {
    auto document = boost::json::parse(stream[i++ % stream.size()]);
    benchmark::DoNotOptimize(document);
  }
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

}  // namespace

int main(int argc, char** argv) {
  const int status = brimlock::bench::runAndReport(argc, argv);
  const double ours = brimlock::bench::secondsPerIteration("DecodeMove");
  const double boost = brimlock::bench::secondsPerIteration("ParseMoveBoostDom");
  if (ours > 0 && boost > 0) brimlock::bench::figure("decode move ratio ours/boost-json-dom", ours / boost, "");
  return status;
}
