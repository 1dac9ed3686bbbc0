/*
 * Encodes captured frames as HEVC and sends them as video packets, adapting the bit rate to
 * congestion. All state lives in Core and is touched only on the work queue: the public methods
 * post to it or wait for it, and the encoder's callbacks are posted back to it. A frame passes the
 * backlog check, the rate step and the pacing before it reaches the session; the encoded result
 * becomes a packet in handleEncoded. A frame that was held back, and the quality passes of a still
 * screen, are submitted later by the refresh timer. After any loss the stream resumes with a key
 * frame.
 */
#include "connectivity/codecs/HEVCEncoder.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "connectivity/codecs/Saturating.hpp"
#include "connectivity/codecs/StillRefresh.hpp"
#include "connectivity/codecs/VideoPacing.hpp"
#include "connectivity/codecs/VideoPacket.hpp"

namespace brimlock::connectivity {

namespace codecs = platform::codecs;
using protocol::Uuid;

namespace {
constexpr std::int64_t probingStart = 12000000;
constexpr std::int64_t settledStart = 6000000;
constexpr std::int64_t pixelCapFloor = 4000000;
constexpr std::int64_t minimumBacklogLimit = 262144;
constexpr std::int64_t congestionFloor = 600000;
constexpr double leeway = 0.004;
constexpr std::int64_t unbounded = std::numeric_limits<std::int64_t>::max();

// The frames a prepared session encodes before the first real one: a key
// frame and a predicted one of a picture with flat and busy areas, so that
// x265's worker threads, buffers and both kinds of analysis have run once.
constexpr int warmFrames = 2;

// The top quarter stays flat at 128, the rest gets a pattern within 16 to 235. A different shift
// moves the pattern, so that the second frame has motion to predict.
platform::capture::PixelBufferRef warmFrame(int width, int height, int shift) {
  auto f = platform::capture::PixelBuffer::filled(width, height, 128);
  for (int y = height / 4; y < height; ++y)
    for (int x = 0; x < width; ++x)
      f.luma[std::size_t(y) * std::size_t(width) + std::size_t(x)] =
          std::uint8_t(16 + (((x + shift) * 7) ^ (y * 13)) % 220);
  return std::make_shared<const platform::capture::PixelBuffer>(std::move(f));
}

// One and a half bits per second for each pixel, but at least 1 Mbit/s: 1280 x 720 gives 2764800 /
// 2 = 1382400, while 640 x 480 gives 921600, below 2000000, and so 1000000.
std::int64_t savingCap(std::int64_t width, std::int64_t height) {
  const std::int64_t pixels3 = saturatingMul(3, saturatingMul(width, height));
  return pixels3 < 2000000 ? 1000000 : pixels3 / 2;
}
}  // namespace

struct HEVCEncoder::Core : std::enable_shared_from_this<HEVCEncoder::Core> {
  struct Captured {
    Uuid generation;
    bool forcedKey = false;
    Uuid region;
    std::optional<std::int64_t> capture;
    std::shared_ptr<Socket> socket;
  };

  WorkQueue& work;
  codecs::Codecs& codecs;
  protocol::VideoQuality quality;
  std::shared_ptr<codecs::CompressionSession> session;
  // Made by prepare() ahead of the first frame: its size and the rate it was set up with.
  struct Spare {
    std::shared_ptr<codecs::CompressionSession> session;
    int width = 0;
    int height = 0;
    std::int64_t rate = 0;
  };
  std::optional<Spare> spare;
  std::int64_t width = 0;
  std::int64_t height = 0;
  // Replaced at every session reset. Callbacks and timer handlers carry the value they started
  // with and do nothing when it no longer matches.
  Uuid generation = Uuid::random();
  // needSync makes the next submission a forced key frame; waitingForKey holds back encoded frames
  // until a key frame has been sent. They are separate because frames already in the encoder can
  // still come out after a loss.
  bool needSync = true;
  bool waitingForKey = true;
  std::int64_t rate = 0;
  std::int64_t ceiling = 0;
  double adjusted = 0;
  bool pressure = false;
  platform::capture::PixelBufferRef last;
  std::unique_ptr<WorkQueue::Timer> refresher;
  // The last presentation time given out, in nanoseconds; each submission must be later than it.
  std::int64_t latest = 0;
  std::optional<Uuid> region;
  std::int64_t remoteQueue = 0;
  // Far enough back that, even at an uptime of 0, no report counts as recent before one has come.
  double remoteAt = -10;
  VideoPacing pacing;
  std::int64_t encodePeak = 0;
  StillRefresh still;
  // True until the first pressure. Session resets keep it, so after congestion later sessions
  // start from 6 instead of 12 Mbit/s.
  bool probing = true;
  std::int64_t sentThisSecond = 0;
  double secondStart = 0;
  std::int64_t fps = 0;
  std::optional<protocol::VideoLimits> limits;
  std::int64_t baseCeiling = 0;
  std::optional<std::int64_t> phoneCap;
  bool saving = false;
  std::int64_t capacity = 0;
  double capacityAt = -10;
  bool paused = false;

  Core(WorkQueue& w, codecs::Codecs& c, protocol::VideoQuality q, std::optional<protocol::VideoLimits> l)
      : work(w), codecs(c), quality(q), limits(l) {}

  double now() const { return work.uptime(); }
  std::int64_t frameRate() const { return quality.frameRate(true, limits); }
  // The floor of 262144 holds up to about 33.5 Mbit/s; at 50 Mbit/s the limit is 390625.
  std::int64_t backlogLimit() const { return std::max(rate / 128, minimumBacklogLimit); }

  // Ceilings and the starting rate for a session of w x h pixels.
  void computeCeilings(std::int64_t w, std::int64_t h) {
    std::int64_t base = quality.ceiling(limits);
    if (base >= quality.hevcCeiling())
      base = std::min(base, std::max(saturatingMul(4, saturatingMul(w, h)), pixelCapFloor));
    // For 1920 x 1080 the pixel cap is 4 x 2073600 = 8294400 bit/s, which also limits a probing
    // start of 12 Mbit/s. baseCeiling leaves out the phone's cap and saving, so that applyCeiling
    // can work out the ceiling again when either changes.
    baseCeiling = base;
    ceiling = std::min(phoneCap.value_or(unbounded), base);
    if (saving) ceiling = std::min(ceiling, savingCap(w, h));
    rate = std::min(probing ? probingStart : settledStart, ceiling);
  }

  std::shared_ptr<codecs::CompressionSession> makeSession(int w, int h) {
    std::shared_ptr<codecs::CompressionSession> made;
    for (auto spec :
         {codecs::EncoderSpecification::lowLatencyRateControl, codecs::EncoderSpecification::hardwareAccelerated}) {
      made = codecs.makeCompressionSession(w, h, spec);
      if (made) break;
    }
    if (!made) return nullptr;
    // Has to come before the properties, which take the rate it computes.
    computeCeilings(w, h);
    codecs::SessionProperties p;
    p.realTime = true;
    p.allowFrameReordering = false;
    p.profileLevel = codecs::ProfileLevel::hevcMainAutoLevel;
    p.averageBitRate = rate;
    p.expectedFrameRate = frameRate();
    // Limits this long (36000 frames or 600 s) leave key frames mainly to needSync.
    p.maxKeyFrameInterval = 36000;
    p.maxKeyFrameIntervalDuration = 600;
    // 5/16 of the bit rate is 2.5 times the average counted in bytes: 6000000 bit/s gives 1875000
    // for each 1.0 s.
    p.dataRateLimits = {rate * 5 / 16, 1.0};
    if (made->setProperties(p)) {
      made->setMinAllowedFrameQP(22);  // a refusal of this one is ignored
      if (made->prepareToEncodeFrames()) return made;
    }
    made->invalidate();
    return nullptr;
  }

  void prepare(int w, int h) {
    if (session && width == w && height == h) return;
    if (spare && spare->width == w && spare->height == h) return;
    dropSpare();
    auto made = makeSession(w, h);
    if (!made) return;
    // Times far below any capture time: the real frames that follow have later ones.
    for (int i = 0; i < warmFrames; ++i)
      (void)made->encodeFrame(warmFrame(w, h, i * 8), i, 1000000000, i == 0,
                              [](codecs::EncodeStatus, codecs::EncodeInfo, std::optional<codecs::EncodedSample>) {});
    // The receiver never gets the warm frames, so the first real frame must not refer to them;
    // resetSession sees to that by setting needSync before the spare is taken.
    spare = Spare{std::move(made), w, h, rate};
  }

  void dropSpare() {
    if (spare) spare->session->invalidate();
    spare.reset();
  }

  // The prepared session when it fits frames of w x h, else a new one.
  std::shared_ptr<codecs::CompressionSession> takeSession(int w, int h) {
    if (!spare || spare->width != w || spare->height != h) {
      dropSpare();
      return makeSession(w, h);
    }
    auto taken = std::move(*spare);
    spare.reset();
    computeCeilings(w, h);
    // The phone's cap, saving or probing may have changed since prepare. setRate works on the
    // session member, so the spare stands there just for the call; if it refuses the rate, a new
    // session is made instead.
    if (rate != taken.rate) {
      session = taken.session;
      const bool set = setRate(rate);
      session.reset();
      if (!set) {
        taken.session->invalidate();
        return makeSession(w, h);
      }
    }
    return taken.session;
  }

  bool setRate(std::int64_t value) {
    if (!session || !session->setAverageBitRate(value)) return false;
    // Recorded only once the session has accepted it, so after a refusal rate still tells what is
    // in force.
    rate = value;
    session->setDataRateLimits({value * 5 / 16, 1.0});
    return true;
  }

  void resetSession() {
    // The new generation disowns results still queued from the old session. What describes the
    // link or the user's choice (phoneCap, capacity, saving, paused, probing) is kept for the next
    // session.
    generation = Uuid::random();
    if (refresher) refresher->cancel();
    refresher.reset();
    if (session) session->invalidate();
    session.reset();
    last.reset();
    region.reset();
    needSync = true;
    waitingForKey = true;
    latest = 0;
    adjusted = 0;
    fps = 0;
    sentThisSecond = 0;
    encodePeak = 0;
    remoteQueue = 0;
    pressure = false;
    still = {};
    pacing = {};
    remoteAt = -10;
    secondStart = now();
  }

  void encodeFrame(const platform::capture::PixelBufferRef& frame, const Uuid& frameRegion,
                   const std::shared_ptr<Socket>& socket, std::int64_t capture) {
    if (!frame) return;
    if (!(session && width == frame->width && height == frame->height && region == frameRegion)) {
      resetSession();
      auto made = takeSession(frame->width, frame->height);
      if (!made) {
        socket->close();
        return;
      }
      session = std::move(made);
      width = frame->width;
      height = frame->height;
      region = frameRegion;
      // The core owns the timer, so a strong reference in its handler would keep the core alive in
      // a cycle.
      std::weak_ptr<Core> weak = weak_from_this();
      std::weak_ptr<Socket> weakSocket = socket;
      refresher = work.makeTimer([weak, weakSocket, g = generation, frameRegion] {
        auto self = weak.lock();
        auto s = weakSocket.lock();
        if (self && s && self->generation == g) self->refreshStill(s, frameRegion);
      });
    }
    // The frame is stored and marked pending before any check can turn it away. If the pause, the
    // backlog or the pacing does so, the refresh timer or the end of the pause can still send it,
    // and the screen's last change is not lost.
    last = frame;
    still.passes = 0;
    still.pending = true;
    if (paused) return;

    const auto backlog = socket->backlog();
    const auto limit = backlogLimit();
    const bool full = backlog >= std::uint64_t(limit);
    rateStep(full);
    if (full) {
      scheduleStill();
      return;
    }
    const auto f = pacing.frameRate(frameRate(), rate, now());
    if (!pacing.admit(capture, f, needSync)) {
      scheduleStill();
      return;
    }
    encode(frame, capture, frameRegion, socket);
  }

  // Moves the bit rate by at most one step per interval: 0.25 s while probing, else 1 s. Pressure
  // noted in between stays set until a step is due. Without pressure the rate climbs by half while
  // probing, else by a tenth but at least 100000: 6 Mbit/s becomes 6.6. It holds still while the
  // phone's last report, under 1.5 s old, shows more than 30 ms queued.
  void rateStep(bool full) {
    const double t = now();
    if (full) pressure = true;
    if (pressure) probing = false;
    if (t - adjusted < (probing ? 0.25 : 1.0)) return;
    const bool queueHigh = t - remoteAt < 1.5 && remoteQueue > 30;
    const std::int64_t step = probing ? rate / 2 : std::max<std::int64_t>(rate / 10, 100000);
    const std::optional<std::int64_t> fresh =
        capacity > 0 && t - capacityAt < 3 ? std::optional(capacity) : std::nullopt;
    std::int64_t next = rate;
    if (pressure) {
      // At 8 Mbit/s pressure leads to 6; a capacity of 5 Mbit/s, reported less than 3 s ago,
      // lowers that to 4. The floor of 600000 gives way to a lower ceiling.
      std::int64_t r = 3 * rate / 4;
      if (fresh) r = std::min(r, *fresh / 5 * 4 + (*fresh % 5) * 4 / 5);  // 4c/5 without overflow
      r = std::max(r, congestionFloor);
      next = std::min(r, ceiling);
    } else if (!queueHigh) {
      next = std::min(rate + step, ceiling);
    }
    if (next != rate) setRate(next);
    adjusted = t;
    pressure = false;
  }

  void encode(const platform::capture::PixelBufferRef& frame, std::int64_t capture, const Uuid& frameRegion,
              const std::shared_ptr<Socket>& socket) {
    if (!session) return;
    // Presentation times must rise, but a refresh stamped with the host clock can be later than
    // the next frame's capture time. With latest 1000 and capture 900, t is 1001, and the frame is
    // left out of the encode delay.
    const std::int64_t t = std::max(capture, latest + 1);
    latest = t;
    const std::optional<std::int64_t> kept = t == capture ? std::optional(capture) : std::nullopt;
    if (!submitToSession(frame, t, frameRegion, kept, socket)) {
      needSync = true;
      waitingForKey = true;
    }
    scheduleStill();
  }

  // Hands a frame to the session with presentation time t; false when the
  // encode call fails.
  bool submitToSession(const platform::capture::PixelBufferRef& frame, std::int64_t t, const Uuid& frameRegion,
                       std::optional<std::int64_t> kept, const std::shared_ptr<Socket>& socket) {
    const bool forced = needSync;
    // Cleared before the call, so that a request arriving while this frame is being encoded asks
    // for another key frame. The failure paths set it again.
    needSync = false;
    still.lastSubmit = now();
    still.pending = false;
    std::weak_ptr<Core> weak = weak_from_this();
    Captured captured{generation, forced, frameRegion, kept, socket};
    WorkQueue* queue = &work;
    return session->encodeFrame(frame, t, 1000000000, forced,
                                [weak, captured, queue](codecs::EncodeStatus status, codecs::EncodeInfo info,
                                                        std::optional<codecs::EncodedSample> sample) {
                                  // Sessions are invalidated (on the queue) before the queue goes, and
                                  // call no handler after that, so the queue is still there.
                                  queue->async([weak, captured, status, info, sample = std::move(sample)]() mutable {
                                    if (auto self = weak.lock())
                                      self->handleEncoded(status, info, std::move(sample), captured);
                                  });
                                });
  }

  void handleEncoded(codecs::EncodeStatus status, codecs::EncodeInfo info, std::optional<codecs::EncodedSample> sample,
                     const Captured& captured) {
    if (captured.generation != generation) return;
    if (status != 0) {
      needSync = true;
      waitingForKey = true;
      scheduleStill();
      return;
    }
    if (info.frameDropped || !sample) {
      // The encoder dropped the frame, so nothing the receiver needs as a reference is lost: a
      // forced key frame is asked for again, any other frame just becomes pending. Waiting for a
      // key frame is left as it was.
      if (captured.forcedKey)
        needSync = true;
      else
        still.pending = true;
      scheduleStill();
      return;
    }
    auto packet = VideoPacket::build(*sample, captured.region, work.uptimeNanos());
    if (!packet) {
      // The encoder now holds a reference the receiver will never get, so later predicted frames
      // are useless to it until a key frame comes.
      needSync = true;
      waitingForKey = true;
      scheduleStill();
      return;
    }
    if (captured.capture) {
      const std::int64_t delay = saturatingSub(work.hostNanos(), *captured.capture);
      // Negative delays and those of 2 s or more are left out, so that one odd time stamp does not
      // become the peak.
      if (delay >= 0 && delay <= 1999999999) encodePeak = std::max(encodePeak, delay);
    }
    // Byte 0 is the packet's key-frame flag. Predicted frames still coming out after a loss stop
    // here.
    if (waitingForKey && (*packet)[0] != 1) return;
    if (captured.socket->send(*packet, 2)) {
      waitingForKey = false;
      ++sentThisSecond;
    } else {
      needSync = true;
      waitingForKey = true;
      pressure = true;
      scheduleStill();
    }
  }

  void scheduleStill() {
    if (paused || !refresher) return;
    // Arming replaces the earlier deadline, so this can be called after any change of state
    // without piling up timers.
    const auto decision = still.decide(needSync, saving);
    if (decision.action == StillRefresh::Action::none) return;
    refresher->arm(std::max(decision.due - now(), 0.0), leeway);
  }

  void refreshStill(const std::shared_ptr<Socket>& socket, const Uuid& sessionRegion) {
    if (paused || !last) return;
    // Decided afresh, because submissions or requests since the arming may have moved the due time
    // or left nothing to do.
    const auto decision = still.decide(needSync, saving);
    if (decision.action == StillRefresh::Action::none) return;
    if (decision.due > now()) {
      scheduleStill();
      return;
    }
    if (socket->backlog() >= std::uint64_t(backlogLimit())) {
      refresher->arm(0.06, 0);
      return;
    }
    // Only quality passes count towards the limit. Each submission arms the timer for the next,
    // and the chain ends when decide gives none; a new captured frame sets the count back to 0.
    if (decision.action == StillRefresh::Action::pass) ++still.passes;
    if (!session) return;
    const std::int64_t t = std::max(work.hostNanos(), latest + 1);
    latest = t;
    if (!submitToSession(last, t, sessionRegion, std::nullopt, socket)) {
      needSync = true;
      waitingForKey = true;
    }
    scheduleStill();
  }

  void applyCeiling() {
    if (baseCeiling < 1) return;
    std::int64_t d = std::min(phoneCap.value_or(unbounded), baseCeiling);
    if (saving) d = std::min(d, savingCap(width, height));
    ceiling = d;
    // A lower ceiling takes effect at once; a higher one is only climbed to, step by step, in
    // rateStep.
    if (d < rate && session) setRate(d);
  }

  std::optional<protocol::VideoState> videoState() {
    if (!session) return std::nullopt;
    const double t = now();
    const double elapsed = t - secondStart;
    // The rate is that of packets sent: 54 within 0.9 s give 60. Asked sooner, it returns the
    // previous figure and lets the count run on.
    if (elapsed >= 0.9) {
      fps = std::llround(double(sentThisSecond) / elapsed);
      sentThisSecond = 0;
      secondStart = t;
    }
    return protocol::VideoState{width, height, fps, rate};
  }
};

HEVCEncoder::HEVCEncoder(protocol::VideoQuality quality, std::optional<protocol::VideoLimits> limits,
                         platform::codecs::Codecs& codecs, std::unique_ptr<WorkQueue> work)
    : work_(work ? std::move(work) : std::make_unique<DispatchWorkQueue>("app.brimlock.hevc")),
      core_(std::make_shared<Core>(*work_, codecs, quality, limits)) {}

HEVCEncoder::~HEVCEncoder() {
  // Runs while the queue still works: the sessions are invalidated there, and after that no
  // encoder callback posts to it.
  teardown();
  // The queue goes first: it finishes what is queued, which finds the core
  // still there; then the core.
  work_.reset();
}

void HEVCEncoder::submit(const platform::capture::PixelBufferRef& frame, std::int64_t nanoseconds,
                         const protocol::Uuid& region, const std::shared_ptr<Socket>& socket) {
  if (!socket) return;
  // Waiting for the queue makes the references captured here valid, and means this must not be
  // called from the queue itself.
  work_->sync([&] { core_->encodeFrame(frame, region, socket, nanoseconds); });
}

void HEVCEncoder::prepare(int width, int height) {
  if (width < 1 || height < 1) return;
  work_->async([core = core_, width, height] { core->prepare(width, height); });
}

void HEVCEncoder::requestKeyframe() {
  work_->async([core = core_] {
    // Nothing is encoded here: the next admitted frame becomes the key frame, or on a still screen
    // the timer sends the last one again.
    core->needSync = true;
    core->still.passes = 0;
    core->scheduleStill();
  });
}

std::optional<protocol::VideoState> HEVCEncoder::videoState() {
  std::optional<protocol::VideoState> state;
  work_->sync([&] { state = core_->videoState(); });
  return state;
}

std::optional<std::int64_t> HEVCEncoder::takeEncodeDelay() {
  std::optional<std::int64_t> delay;
  work_->sync([&] {
    // The peak since the previous call, rounded down to ms: 16700000 ns gives 16, and under 1 ms
    // gives 0 rather than none.
    if (core_->encodePeak > 0) delay = core_->encodePeak / 1000000;
    core_->encodePeak = 0;
  });
  return delay;
}

void HEVCEncoder::teardown() {
  work_->sync([&] {
    // The core stays usable; a later submit makes a new session.
    core_->resetSession();
    core_->dropSpare();
  });
}

void HEVCEncoder::setPhoneCap(std::int64_t bitsPerSecond) {
  work_->async([core = core_, bitsPerSecond] {
    // A value outside 300 kbit/s to 50 Mbit/s leaves the earlier cap in force.
    if (bitsPerSecond >= 300000 && bitsPerSecond <= 50000000) core->phoneCap = bitsPerSecond;
    core->applyCeiling();
  });
}

void HEVCEncoder::setSaving(bool saving) {
  work_->async([core = core_, saving] {
    core->saving = saving;
    core->applyCeiling();
  });
}

void HEVCEncoder::setPaused(bool paused) {
  work_->async([core = core_, paused] {
    if (paused == core->paused) return;
    core->paused = paused;
    if (!paused) {
      // Frames that came during the pause were only stored, so the newest one goes out as a key
      // frame without waiting for the screen to change.
      core->needSync = true;
      core->still.passes = 0;
      core->still.pending = true;
      core->scheduleStill();
    }
  });
}

void HEVCEncoder::setCapacity(std::int64_t kbps) {
  work_->async([core = core_, kbps] {
    // Ignored values do not renew capacityAt, so the last good capacity still ages out after 3 s.
    if (kbps <= 0) return;
    core->capacity = saturatingMul(kbps, 1000);
    core->capacityAt = core->now();
  });
}

void HEVCEncoder::report(std::int64_t queued) {
  work_->async([core = core_, queued] {
    core->remoteQueue = queued;
    core->remoteAt = core->now();
    // The verdict only sets the flag; the rate drops in the rateStep of a later captured frame.
    if (core->pacing.report(queued, core->now())) core->pressure = true;
  });
}

}  // namespace brimlock::connectivity
