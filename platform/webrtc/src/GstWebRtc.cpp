/*
 * Runs peer connections on GStreamer: each one is a pipeline around a webrtcbin, and captured NV12
 * pictures are pushed into it through an encoding branch. Calls go to webrtcbin as signals, and
 * replies come back through promises on its own thread. The peer's mutex covers its transceivers,
 * branches and gathered candidates, while signal handlers reach their object only through a link
 * the object cuts before it goes. Pictures are dropped until an answer has been set. GStreamer
 * must be initialised, by available(), initializeSsl() or supportedCodecs(), before a factory's
 * objects are used.
 */
#include "platform/webrtc/GstWebRtc.hpp"

#define GST_USE_UNSTABLE_API
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <format>
#include <mutex>
#include <set>
#include <string_view>

namespace platform::webrtc {

namespace {

// The payload type this side proposes on m-lines it creates, from RTP's dynamic range 96 to 127.
// On an m-line the other side offered it is only the payloader's starting value, until
// choosePayloadTypes() puts the negotiated number in.
constexpr int h264PayloadType = 102;

// Concurrent first callers wait in call_once until gst_init has returned. The registry look-ups in
// hasElement() depend on that, so the entry points that use them call this first.
void ensureInit() {
  static std::once_flag once;
  std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

// Asks the registry only; no element is made. The look-up returns a reference of its own, which is
// dropped at once because only its presence matters.
bool hasElement(const char* name) {
  GstElementFactory* factory = gst_element_factory_find(name);
  if (!factory) return false;
  gst_object_unref(factory);
  return true;
}

// The class reference keeps the table of values loaded during the look-up, and the nick is copied
// before that reference is dropped. A number the type does not know gives an empty string.
std::string enumNick(GType type, int value) {
  auto* klass = static_cast<GEnumClass*>(g_type_class_ref(type));
  const GEnumValue* v = g_enum_get_value(klass, value);
  std::string nick = v ? v->value_nick : "";
  g_type_class_unref(klass);
  return nick;
}

// "selected-candidate-pair-id" -> "selectedCandidatePairId"
std::string camel(std::string_view name) {
  // For "bytes-received" the hyphen writes nothing and sets the flag, so the "r" after it comes
  // out as "R": "bytesReceived". An underscore works the same way, and a name with neither passes
  // through unchanged.
  std::string out;
  bool up = false;
  for (char c : name) {
    if (c == '-' || c == '_') {
      up = true;
      continue;
    }
    out += up ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    up = false;
  }
  return out;
}

// Narrows a GValue to the four types a report can hold. Integers of each width become int64, so a
// reader has one integer type to test for. An empty result makes convert() leave the entry out: a
// null string, or a type not listed here such as a nested structure.
std::optional<StatisticsValue> valueOf(const GValue* v) {
  const GType t = G_VALUE_TYPE(v);
  if (t == G_TYPE_STRING) {
    const char* s = g_value_get_string(v);
    return s ? std::optional<StatisticsValue>(std::string(s)) : std::nullopt;
  }
  if (t == G_TYPE_DOUBLE) return g_value_get_double(v);
  if (t == G_TYPE_FLOAT) return static_cast<double>(g_value_get_float(v));
  if (t == G_TYPE_INT) return static_cast<std::int64_t>(g_value_get_int(v));
  if (t == G_TYPE_UINT) return static_cast<std::int64_t>(g_value_get_uint(v));
  if (t == G_TYPE_INT64) return static_cast<std::int64_t>(g_value_get_int64(v));
  if (t == G_TYPE_UINT64) return static_cast<std::int64_t>(g_value_get_uint64(v));
  // gboolean is a plain int, so the cast is what makes the value land in the variant as a bool.
  if (t == G_TYPE_BOOLEAN) return static_cast<bool>(g_value_get_boolean(v));
  // Enumerations travel as their nick, so the report holds readable text and not the library's
  // numbers.
  if (G_TYPE_IS_ENUM(t)) return enumNick(t, g_value_get_enum(v));
  return std::nullopt;
}

// One reply of a promise, handed to `done` on webrtcbin's thread.
struct PromiseContext {
  // Gets null when the promise ended without a reply, and an empty structure when the reply
  // carried nothing. The structure belongs to the promise, so it may be read only during the call.
  std::function<void(const GstStructure*)> done;
};

// Wraps `done` in a promise for one webrtcbin action signal. The context lives on the heap because
// the reply comes after the caller has returned; the promise's destroy notify deletes it with the
// last reference. Nothing may touch `ctx` after the unref.
GstPromise* promise(std::function<void(const GstStructure*)> done) {
  auto* context = new PromiseContext{std::move(done)};
  return gst_promise_new_with_change_func(
      [](GstPromise* p, gpointer data) {
        auto* ctx = static_cast<PromiseContext*>(data);
        // A description that was set replies with nothing at all.
        static const GstStructure* const nothing = gst_structure_new_empty("nothing");
        // This does not block: the change function runs once the promise has left its pending
        // state. An interrupted or expired promise takes this branch, so `done` still hears of it.
        if (gst_promise_wait(p) != GST_PROMISE_RESULT_REPLIED) {
          ctx->done(nullptr);
          gst_promise_unref(p);
          return;
        }
        const GstStructure* reply = gst_promise_get_reply(p);
        ctx->done(reply ? reply : nothing);
        gst_promise_unref(p);  // the one reference, handed to webrtcbin with the call
      },
      context, [](gpointer data) { delete static_cast<PromiseContext*>(data); });
}

// Turns a reply into the optional error the completions pass on. Only a null reply or an "error"
// field counts as failure, so the empty structure that promise() supplies for a bare reply means
// success.
std::optional<Error> replyError(const GstStructure* reply, const char* what) {
  if (!reply) return Error{std::format("{}: no reply", what)};
  if (gst_structure_has_field(reply, "error")) {
    GError* error = nullptr;
    // The structure hands out a copy of the error, which is freed below once its message is in
    // `out`.
    gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
    Error out{std::format("{}: {}", what, error ? error->message : "failed")};
    if (error) g_error_free(error);
    return out;
  }
  return std::nullopt;
}

// Mapped case by case so that neither enumeration depends on the other's numbers. The return after
// the switch is reached only by a value outside SdpType.
GstWebRTCSDPType sdpType(SdpType type) {
  switch (type) {
    case SdpType::offer: return GST_WEBRTC_SDP_TYPE_OFFER;
    case SdpType::provisionalAnswer: return GST_WEBRTC_SDP_TYPE_PRANSWER;
    case SdpType::answer: return GST_WEBRTC_SDP_TYPE_ANSWER;
    case SdpType::rollback: return GST_WEBRTC_SDP_TYPE_ROLLBACK;
  }
  return GST_WEBRTC_SDP_TYPE_OFFER;
}

// The text is allocated by GLib, so it is copied into the string and then given back with g_free.
std::string sdpText(const GstSDPMessage* message) {
  gchar* text = gst_sdp_message_as_text(message);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

// "stun:host:port" -> "stun://host:port", as webrtcbin takes it.
std::string stunUri(const std::string& url) {
  // Cuts the five characters of "stun:" and puts the form with slashes in front of the rest. A URL
  // already in that form, or with another scheme, is returned as it is.
  if (url.starts_with("stun:") && !url.starts_with("stun://")) return "stun://" + url.substr(5);
  return url;
}

// The caller owns the caps and must unref them. Packetization mode 1 lets a large H.264 unit be
// split over several RTP packets; without it a key frame bigger than a packet could not be sent
// that way.
GstCaps* h264Caps(int payload) {
  return gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "video", "encoding-name", G_TYPE_STRING,
                             "H264", "clock-rate", G_TYPE_INT, 90000, "payload", G_TYPE_INT, payload,
                             "packetization-mode", G_TYPE_STRING, "1", nullptr);
}

// What a signal handler reaches: its object while that lives. The object
// clears the link before it goes, after any handler already running has
// finished (on the handler's own thread the lock is taken again).
template <class T>
struct Link {
  std::recursive_mutex mutex;
  // Null once cut() has run, after which reach() does nothing.
  T* target = nullptr;
};

// Each connection owns a heap-allocated shared pointer to the link, deleted by the closure's
// notify when the handler is disconnected. The link therefore outlives its object for as long as a
// handler could still be entered.
template <class T>
gulong connect(gpointer instance, const char* signal, GCallback callback, const std::shared_ptr<Link<T>>& link) {
  return g_signal_connect_data(
      instance, signal, callback, new std::shared_ptr<Link<T>>(link),
      [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Link<T>>*>(data); }, GConnectFlags{});
}

// Holds the link's lock for the whole of `f`, so an object being destroyed on another thread waits
// in cut() until the handler is done with it.
template <class T, class F>
void reach(gpointer data, F&& f) {
  auto& link = **static_cast<std::shared_ptr<Link<T>>*>(data);
  std::lock_guard hold(link.mutex);
  if (link.target) f(*link.target);
}

// An object with a link calls this first in its destructor, while the members its handlers use
// still exist. Disconnecting alone would not wait for a handler already running on another thread.
template <class T>
void cut(const std::shared_ptr<Link<T>>& link) {
  std::lock_guard hold(link->mutex);
  link->target = nullptr;
}

// ---------------------------------------------------------------- branch

// appsrc ! videoconvert ! openh264enc ! rtph264pay, in the connection's
// pipeline. The frame-rate cap is the source's.
struct Branch {
  GstElement* appsrc = nullptr;
  GstElement* encoder = nullptr;
  GstElement* payloader = nullptr;
  GstPad* sink = nullptr;  // webrtcbin's pad
  GstWebRTCRTPTransceiver* transceiver = nullptr;

  Branch() = default;
  Branch(const Branch&) = delete;
  Branch& operator=(const Branch&) = delete;
  // The elements belong to the pipeline; the pad and transceiver references are ours.
  ~Branch() {
    if (sink) gst_object_unref(sink);
    if (transceiver) gst_object_unref(transceiver);
  }

  // Builds, links and starts one branch inside a pipeline that may already be playing. Null means
  // that an element could not be made or the chain would not link.
  static std::unique_ptr<Branch> make(GstElement* pipeline) {
    auto b = std::make_unique<Branch>();
    b->appsrc = gst_element_factory_make("appsrc", nullptr);
    GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
    b->encoder = gst_element_factory_make("openh264enc", nullptr);
    b->payloader = gst_element_factory_make("rtph264pay", nullptr);
    if (!b->appsrc || !convert || !b->encoder || !b->payloader) return nullptr;
    // appsrc stamps each buffer as it arrives, which is why the pushed frames carry no time of
    // their own. At most four pictures queue; when the encoder falls behind the oldest goes, so
    // delay stays bounded. The cast on 4 matters: the property is read from the variable arguments
    // as 64 bits.
    g_object_set(b->appsrc, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", TRUE, "max-buffers",
                 static_cast<guint64>(4), "leaky-type", 2 /* downstream: drop the oldest */, nullptr);
    // These enumerated properties are set by nick, so the plugins' own enum headers are not
    // needed.
    gst_util_set_object_arg(G_OBJECT(b->encoder), "usage-type", "screen");
    gst_util_set_object_arg(G_OBJECT(b->encoder), "rate-control", "bitrate");
    // The starting bit rate is 2500000 bits per second until apply() sets another. With a key
    // frame every 60 pictures, a 30 fps stream has one every two seconds.
    g_object_set(b->encoder, "gop-size", 60u, "bitrate", 2500000u, nullptr);
    gst_util_set_object_arg(G_OBJECT(b->payloader), "aggregate-mode", "zero-latency");
    // An interval of -1 repeats the H.264 parameter sets with every key frame, so a receiver that
    // missed the first ones can start at the next key frame.
    g_object_set(b->payloader, "config-interval", -1, "pt", static_cast<guint>(h264PayloadType), nullptr);
    // The pipeline takes the elements over here; from now on the branch's element pointers are
    // borrowed.
    gst_bin_add_many(GST_BIN(pipeline), b->appsrc, convert, b->encoder, b->payloader, nullptr);
    if (!gst_element_link_many(b->appsrc, convert, b->encoder, b->payloader, nullptr)) return nullptr;
    // Started from the payloader back to the source, so each element is ready before the one
    // feeding it can push.
    for (GstElement* e : {b->payloader, b->encoder, convert, b->appsrc}) gst_element_sync_state_with_parent(e);
    return b;
  }

  void apply(const RtpParameters& parameters) {
    // Only the first encoding is used, since a branch has one encoder. Without encodings, or
    // without a bit rate in the first, the encoder keeps what it had.
    if (parameters.encodings.empty()) return;
    const auto& e = parameters.encodings.front();
    if (e.maxBitrateBps) g_object_set(encoder, "bitrate", static_cast<guint>(*e.maxBitrateBps), nullptr);
  }
};

// ---------------------------------------------------------------- media objects

class GstSource final : public VideoSource {
 public:
  // Frames go to `branch` once live; none: they are dropped.
  void attach(GstElement* appsrc) {
    // Waits for a frame being pushed, so the old appsrc is never released in the middle of a push.
    std::lock_guard hold(mutex_);
    if (appsrc_) gst_object_unref(appsrc_);
    // The source holds its own reference, so the element stays valid until the next attach(), even
    // if the pipeline goes first.
    appsrc_ = appsrc ? GST_ELEMENT(gst_object_ref(appsrc)) : nullptr;
    // Forgetting the size makes the next frame set the caps again, which a newly attached appsrc
    // needs before its first buffer.
    width_ = height_ = 0;
  }
  void setLive(bool live) { live_ = live; }
  // Frames closer together than 1/fps are dropped.
  void setMaxFramerate(double fps) { maxFramerate_ = fps > 0 ? fps : 0; }
  double maxFramerate() const { return maxFramerate_; }
  ~GstSource() override { attach(nullptr); }

  // Copies one picture into a GStreamer buffer and pushes it, on the capturer's thread. A frame is
  // dropped silently when it has no buffer, the source is not live or nothing is attached, or when
  // it comes too soon or has no size.
  void capturerDidCapture(VideoCapturer&, const VideoFrame& frame) override {
    if (!frame.buffer || !live_) return;
    std::lock_guard hold(mutex_);
    if (!appsrc_) return;
    const auto now = std::chrono::steady_clock::now();
    // The 0.95 leaves room for jitter. At a cap of 30 the gap must reach about 31.7 ms, not 33.3.
    // From a 60 fps capturer the frame at 0 ms is taken, the one at 16.7 is dropped and the one at
    // 33.3 is taken, which gives 30. Dropped frames do not move `last_`, so they cannot starve the
    // stream.
    if (const double fps = maxFramerate_; fps > 0 && last_ && now - *last_ < std::chrono::duration<double>(0.95 / fps))
      return;
    last_ = now;
    const auto& p = *frame.buffer;
    if (p.width <= 0 || p.height <= 0) return;
    GstVideoInfo info;
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_NV12, static_cast<guint>(p.width), static_cast<guint>(p.height));
    // Caps are sent only when the size changes, the first frame after attach() included; they must
    // reach appsrc before the buffer they describe.
    if (p.width != width_ || p.height != height_) {
      width_ = p.width;
      height_ = p.height;
      GstCaps* caps = gst_video_info_to_caps(&info);
      // A frame rate of 0/1 declares a variable rate, which fits a screen that delivers pictures
      // irregularly. The colorimetry tells the encoder side how to read the NV12 values.
      gst_caps_set_simple(caps, "framerate", GST_TYPE_FRACTION, 0, 1, "colorimetry", G_TYPE_STRING, "bt709", nullptr);
      gst_app_src_set_caps(GST_APP_SRC(appsrc_), caps);
      gst_caps_unref(caps);
    }
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
      gst_buffer_unref(buffer);
      return;
    }
    // Copied row by row because each side has its own stride and plane offset. GStreamer rounds an
    // NV12 row up to a multiple of four, so a picture 1366 wide has rows of 1368 bytes there.
    for (int row = 0; row < p.height; ++row)
      std::memcpy(map.data + GST_VIDEO_INFO_PLANE_OFFSET(&info, 0) + row * GST_VIDEO_INFO_PLANE_STRIDE(&info, 0),
                  p.luma.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(p.lumaStride()),
                  static_cast<std::size_t>(p.lumaStride()));
    for (int row = 0; row < p.chromaHeight(); ++row)
      std::memcpy(map.data + GST_VIDEO_INFO_PLANE_OFFSET(&info, 1) + row * GST_VIDEO_INFO_PLANE_STRIDE(&info, 1),
                  p.chroma.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(p.chromaStride()),
                  static_cast<std::size_t>(p.chromaStride()));
    gst_buffer_unmap(buffer, &map);
    // The push takes the buffer over whether or not appsrc accepts it, so there is no unref after
    // it.
    gst_app_src_push_buffer(GST_APP_SRC(appsrc_), buffer);
  }

 private:
  // Guards `appsrc_`, `last_` and the size. `live_` and `maxFramerate_` are atomic instead,
  // because the peer and its senders write them without this lock.
  std::mutex mutex_;
  GstElement* appsrc_ = nullptr;
  std::atomic<bool> live_{false};
  std::atomic<double> maxFramerate_{0};
  // The time of the last frame let through the rate cap; empty until the first one, which the cap
  // therefore never drops.
  std::optional<std::chrono::steady_clock::time_point> last_;
  int width_ = 0, height_ = 0;
};

// Ties a track id to its source. Senders and the peer go through `source` to set the rate cap, to
// let frames flow and to detach the branch.
class GstTrack final : public VideoTrack {
 public:
  GstTrack(std::shared_ptr<GstSource> source, std::string id) : source(std::move(source)), id_(std::move(id)) {}
  std::string trackId() const override { return id_; }
  std::shared_ptr<GstSource> source;

 private:
  std::string id_;
};

// Holds the limits last asked for and passes them on: the bit rate goes to the branch's encoder,
// the frame-rate cap to the track's source. A sender made for a bare media type has neither track
// nor branch and merely stores them.
class GstSender final : public RtpSender {
 public:
  GstSender(std::string id, std::shared_ptr<GstTrack> track, std::vector<std::string> streams, Branch* branch)
      : track(std::move(track)), streamIds(std::move(streams)), branch(branch), id_(std::move(id)) {
    // There is one encoding from the start, so a caller that reads the parameters, edits the first
    // encoding and writes them back has one to edit.
    stored_.encodings.resize(1);
  }
  std::string senderId() const override { return id_; }
  // As the encoder and the rate cap hold them now.
  RtpParameters parameters() const override {
    std::lock_guard hold(mutex_);
    auto out = stored_;
    if (branch && !out.encodings.empty()) {
      guint bitrate = 0;
      g_object_get(branch->encoder, "bitrate", &bitrate, nullptr);
      for (auto& e : out.encodings) {
        // Only limits that were set are replaced by the live values; one never asked for stays
        // empty and does not show the encoder's default. If 1000000 was set, the answer is
        // whatever the encoder's property holds now.
        if (e.maxBitrateBps) e.maxBitrateBps = bitrate;
        if (e.maxFramerate && track) e.maxFramerate = track->source->maxFramerate();
      }
    }
    return out;
  }
  bool setParameters(const RtpParameters& parameters) override {
    std::lock_guard hold(mutex_);
    stored_ = parameters;
    // Nothing is refused, so the result is always true. A limit left empty does not undo an
    // earlier one: the encoder or the source keeps its previous value.
    if (branch) branch->apply(parameters);
    if (track && !parameters.encodings.empty() && parameters.encodings.front().maxFramerate)
      track->source->setMaxFramerate(*parameters.encodings.front().maxFramerate);
    return true;
  }
  std::shared_ptr<GstTrack> track;
  std::vector<std::string> streamIds;
  Branch* branch;  // owned by the connection

 private:
  mutable std::mutex mutex_;
  RtpParameters stored_;
  std::string id_;
};

// A view of one webrtcbin transceiver with its own reference to it. `sender_` is null for a
// transceiver that came from the other side's offer, until addTrack() gives it one through
// adopt().
class GstTransceiver final : public RtpTransceiver {
 public:
  GstTransceiver(GstWebRTCRTPTransceiver* t, std::shared_ptr<GstSender> sender)
      : handle(GST_WEBRTC_RTP_TRANSCEIVER(gst_object_ref(t))), sender_(std::move(sender)) {}
  ~GstTransceiver() override { gst_object_unref(handle); }
  std::shared_ptr<RtpSender> sender() const override { return sender_; }
  std::optional<std::string> mid() const override {
    gchar* mid = nullptr;
    g_object_get(handle, "mid", &mid, nullptr);
    if (!mid) return std::nullopt;
    std::string out = mid;
    g_free(mid);
    return out;
  }
  void stopInternal() override {
    g_object_set(handle, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE, nullptr);
  }
  int mline() const {
    guint index = G_MAXUINT;
    // webrtcbin keeps an unassigned index as the largest unsigned value, which becomes -1 here.
    // Callers test for a negative index before they look up a media section.
    g_object_get(handle, "mlineindex", &index, nullptr);
    return index == G_MAXUINT ? -1 : static_cast<int>(index);
  }
  GstWebRTCRTPTransceiver* handle;
  std::shared_ptr<GstSender> sender_;
};

// ---------------------------------------------------------------- data channel

class GstChannel final : public DataChannel {
 public:
  // Takes over the reference that the create signal returned and releases it in the destructor.
  // The link's target is set before the first handler is connected, so no early message finds the
  // link empty.
  explicit GstChannel(GstWebRTCDataChannel* channel) : channel_(channel) {
    link_->target = this;
    handlers_[0] =
        connect(channel_, "on-message-data", G_CALLBACK(+[](GstWebRTCDataChannel*, GBytes* data, gpointer link) {
                  reach<GstChannel>(link, [&](GstChannel& c) { c.received(data, true); });
                }),
                link_);
    handlers_[1] =
        connect(channel_, "on-message-string", G_CALLBACK(+[](GstWebRTCDataChannel*, gchar* text, gpointer link) {
                  // The text is wrapped in bytes so that both kinds of message go through
                  // received(). A null text becomes an empty message.
                  GBytes* data = g_bytes_new(text, text ? std::strlen(text) : 0);
                  reach<GstChannel>(link, [&](GstChannel& c) { c.received(data, false); });
                  g_bytes_unref(data);
                }),
                link_);
    handlers_[2] = connect(channel_, "notify::ready-state", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer link) {
                             reach<GstChannel>(link, [](GstChannel& c) { c.stateChanged(); });
                           }),
                           link_);
  }
  ~GstChannel() override {
    // The order matters: the cut waits for running handlers, then disconnecting frees their copies
    // of the link, and last the channel reference goes.
    cut(link_);
    for (auto h : handlers_) g_signal_handler_disconnect(channel_, h);
    gst_object_unref(channel_);
  }

  std::string label() const override {
    gchar* label = nullptr;
    g_object_get(channel_, "label", &label, nullptr);
    std::string out = label ? label : "";
    g_free(label);
    return out;
  }
  int channelId() const override {
    gint id = -1;
    g_object_get(channel_, "id", &id, nullptr);
    return id;
  }
  ChannelState readyState() const override {
    GstWebRTCDataChannelState state{};
    g_object_get(channel_, "ready-state", &state, nullptr);
    // Compared by nick, so the result does not depend on how the library numbers its states.
    // Whatever is not open, closing or closed counts as connecting.
    const auto nick = enumNick(GST_TYPE_WEBRTC_DATA_CHANNEL_STATE, static_cast<int>(state));
    if (nick == "open") return ChannelState::open;
    if (nick == "closing") return ChannelState::closing;
    if (nick == "closed") return ChannelState::closed;
    return ChannelState::connecting;
  }
  std::uint64_t bufferedAmount() const override {
    guint64 amount = 0;
    g_object_get(channel_, "buffered-amount", &amount, nullptr);
    return amount;
  }
  bool sendData(const DataBuffer& buffer) override {
    // Checked first because a channel that is not open has to answer false. The send calls report
    // their own failures as well, and these also end as false.
    if (readyState() != ChannelState::open) return false;
    GError* error = nullptr;
    gboolean sent = FALSE;
    if (buffer.isBinary) {
      GBytes* bytes = g_bytes_new(buffer.data.data(), buffer.data.size());
      sent = gst_webrtc_data_channel_send_data_full(channel_, bytes, &error);
      g_bytes_unref(bytes);
    } else {
      const std::string text(buffer.data.begin(), buffer.data.end());
      sent = gst_webrtc_data_channel_send_string_full(channel_, text.c_str(), &error);
    }
    // Only the outcome is passed on; the error's text is released unread.
    if (error) g_error_free(error);
    return sent;
  }
  void setDelegate(std::weak_ptr<DataChannelDelegate> delegate) override {
    std::lock_guard hold(mutex_);
    delegate_ = std::move(delegate);
  }

 private:
  // Takes a strong reference under the lock and lets the lock go before the delegate is called.
  // The delegate thus lives through the call and may itself call setDelegate().
  std::shared_ptr<DataChannelDelegate> delegate() {
    std::lock_guard hold(mutex_);
    return delegate_.lock();
  }
  // The bytes are copied, so the delegate's buffer does not depend on the GBytes. Null data leaves
  // the size at 0 and gives an empty message.
  void received(GBytes* data, bool binary) {
    gsize size = 0;
    const auto* bytes = static_cast<const std::uint8_t*>(data ? g_bytes_get_data(data, &size) : nullptr);
    DataBuffer buffer{std::vector<std::uint8_t>(bytes, bytes + size), binary};
    if (auto d = delegate()) d->dataChannelDidReceive(*this, buffer);
  }
  void stateChanged() {
    if (auto d = delegate()) d->dataChannelDidChangeState(*this);
  }

  GstWebRTCDataChannel* channel_;
  std::shared_ptr<Link<GstChannel>> link_ = std::make_shared<Link<GstChannel>>();
  gulong handlers_[3]{};
  std::mutex mutex_;
  std::weak_ptr<DataChannelDelegate> delegate_;
};

// ---------------------------------------------------------------- peer connection

class GstPeer final : public PeerConnection, public std::enable_shared_from_this<GstPeer> {
 public:
  GstPeer(const Configuration& configuration, std::weak_ptr<PeerConnectionDelegate> delegate)
      : delegate_(std::move(delegate)) {
    // If either element cannot be made, `ok_` stays false and the factory returns no connection.
    pipeline_ = gst_pipeline_new(nullptr);
    webrtc_ = gst_element_factory_make("webrtcbin", nullptr);
    if (!pipeline_ || !webrtc_) return;
    // All media and data share one transport, so there is one set of candidates to gather and one
    // ICE connection to watch.
    gst_util_set_object_arg(G_OBJECT(webrtc_), "bundle-policy", "max-bundle");
    for (const auto& server : configuration.iceServers)
      if (!server.urls.empty()) {
        // Takes the first URL of the first server that has one, then stops; servers with an empty
        // list are passed over.
        g_object_set(webrtc_, "stun-server", stunUri(server.urls.front()).c_str(), nullptr);
        break;
      }
    gst_bin_add(GST_BIN(pipeline_), webrtc_);
    // webrtcbin counts no transport bytes: what its ICE sources hand on is counted here.
    link_->target = this;
    handlers_.push_back(connect(webrtc_, "deep-element-added",
                                G_CALLBACK(+[](GstBin*, GstBin*, GstElement* element, gpointer link) {
                                  reach<GstPeer>(link, [&](GstPeer& p) { p.elementAdded(element); });
                                }),
                                link_));
    handlers_.push_back(connect(webrtc_, "on-ice-candidate",
                                G_CALLBACK(+[](GstElement*, guint mline, gchar* candidate, gpointer link) {
                                  reach<GstPeer>(link, [&](GstPeer& p) { p.candidate(mline, candidate); });
                                }),
                                link_));
    handlers_.push_back(connect(webrtc_, "notify::ice-connection-state",
                                G_CALLBACK(+[](GObject*, GParamSpec*, gpointer link) {
                                  reach<GstPeer>(link, [](GstPeer& p) { p.iceChanged(); });
                                }),
                                link_));
    // Received media is shown by no one here: it drains into a sink, so its
    // stream keeps flowing (and its statistics counting) past the first packets.
    handlers_.push_back(g_signal_connect(webrtc_, "pad-added",
                                         G_CALLBACK(+[](GstElement* webrtc, GstPad* pad, gpointer) {
                                           // Pads that attach() requests for sending raise this
                                           // signal too; they are sinks and are skipped. The
                                           // handler needs nothing of the peer, which is why it
                                           // gets no link.
                                           if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
                                           auto* bin = GST_ELEMENT_PARENT(webrtc);
                                           GstElement* sink = gst_element_factory_make("fakesink", nullptr);
                                           if (!bin || !sink) {
                                             if (sink) gst_object_unref(sink);
                                             return;
                                           }
                                           // With "sync" off the sink takes packets without
                                           // waiting for the clock. With "async" off, adding it to
                                           // a playing pipeline does not hold up the state change
                                           // while it waits for a first buffer.
                                           g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
                                           gst_bin_add(GST_BIN(bin), sink);
                                           // The sink is brought to the pipeline's state before
                                           // the link is made, so the first packet meets a running
                                           // element.
                                           gst_element_sync_state_with_parent(sink);
                                           GstPad* input = gst_element_get_static_pad(sink, "sink");
                                           gst_pad_link(pad, input);
                                           gst_object_unref(input);
                                         }),
                                         nullptr));
    // Started only after the handlers are connected, so none of the elements and candidates that
    // follow are missed. A live pipeline may report no preroll or a pending change; only an
    // outright failure counts here.
    ok_ = gst_element_set_state(pipeline_, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
  }
  ~GstPeer() override {
    // Handlers are shut out first, because everything below takes apart what they use. After
    // close() the handler list is already empty and the loop does nothing.
    cut(link_);
    if (webrtc_)
      for (auto h : handlers_) g_signal_handler_disconnect(webrtc_, h);
    for (auto& t : transceivers_)
      if (auto s = t->sender_; s && s->track) s->track->source->attach(nullptr);
    if (pipeline_) {
      // GStreamer requires elements to be in the NULL state before they are disposed of. Dropping
      // the pipeline then frees webrtcbin and the branches' elements.
      gst_element_set_state(pipeline_, GST_STATE_NULL);
      gst_object_unref(pipeline_);
    }
  }
  bool ok() const { return ok_; }

  void setRemoteDescription(const SessionDescription& description, Completion done) override {
    GstSDPMessage* message = nullptr;
    gst_sdp_message_new_from_text(description.sdp.c_str(), &message);
    if (!message) return done(Error{"the description does not parse"});
    // The new description takes the message over, so freeing `d` at the end frees both.
    GstWebRTCSessionDescription* d = gst_webrtc_session_description_new(sdpType(description.type), message);
    const bool answer = description.type == SdpType::answer;
    // The promise holds the peer weakly, so a pending reply does not keep a dropped connection
    // alive; `done` is called either way.
    g_signal_emit_by_name(webrtc_, "set-remote-description", d,
                          promise([weak = weak_from_this(), done, answer](const GstStructure* reply) {
                            auto error = replyError(reply, "set-remote-description");
                            if (auto self = weak.lock(); self && !error) {
                              // Done before the completion runs, so the caller finds the
                              // transceivers of a remote offer in transceivers() as soon as it is
                              // told of success. A remote answer completes the exchange, and only
                              // then may pictures flow.
                              self->syncTransceivers();
                              if (answer) self->goLive();
                            }
                            done(error);
                          }));
    gst_webrtc_session_description_free(d);
  }

  void setLocalDescription(const SessionDescription& description, Completion done) override {
    GstSDPMessage* message = nullptr;
    gst_sdp_message_new_from_text(description.sdp.c_str(), &message);
    if (!message) return done(Error{"the description does not parse"});
    GstWebRTCSessionDescription* d = gst_webrtc_session_description_new(sdpType(description.type), message);
    const bool answer = description.type == SdpType::answer;
    g_signal_emit_by_name(webrtc_, "set-local-description", d,
                          promise([weak = weak_from_this(), done, answer](const GstStructure* reply) {
                            auto error = replyError(reply, "set-local-description");
                            if (auto self = weak.lock(); self && !error) {
                              self->syncTransceivers();
                              // Must come before goLive(): the payloader needs the negotiated
                              // number before the first packet, or the other side gets a payload
                              // type it has not agreed to.
                              self->choosePayloadTypes();
                              if (answer) self->goLive();
                            }
                            done(error);
                          }));
    gst_webrtc_session_description_free(d);
  }

  void offer(const MediaConstraints&, DescriptionCompletion done) override { create(true, std::move(done)); }
  void answer(const MediaConstraints&, DescriptionCompletion done) override { create(false, std::move(done)); }

  std::optional<SessionDescription> localDescription() const override {
    GstWebRTCSessionDescription* d = nullptr;
    g_object_get(webrtc_, "local-description", &d, nullptr);
    if (!d) return std::nullopt;
    // The type property is read straight from the description, while its text goes through
    // completed(), which adds candidates and msid lines.
    SessionDescription out{d->type == GST_WEBRTC_SDP_TYPE_ANSWER ? SdpType::answer : SdpType::offer, completed(d->sdp)};
    gst_webrtc_session_description_free(d);
    return out;
  }
  GatheringState iceGatheringState() const override {
    // The cast relies on GatheringState having the same order and numbers as GStreamer's
    // enumeration: new 0, gathering 1, complete 2.
    GstWebRTCICEGatheringState state{};
    g_object_get(webrtc_, "ice-gathering-state", &state, nullptr);
    return static_cast<GatheringState>(state);
  }
  IceConnectionState iceConnectionState() const override {
    // Once closed, the answer no longer comes from webrtcbin, whose pipeline is stopped by then.
    if (closed_) return IceConnectionState::closed;
    GstWebRTCICEConnectionState state{};
    g_object_get(webrtc_, "ice-connection-state", &state, nullptr);
    return static_cast<IceConnectionState>(state);
  }
  void restartIce() override {}
  void close() override {
    // The exchange lets one caller through, so a second close() does nothing. The delegate gets no
    // call for the closed state, because the handlers are gone by then.
    if (closed_.exchange(true)) return;
    for (auto h : handlers_) g_signal_handler_disconnect(webrtc_, h);
    // Cleared so that the destructor does not disconnect the same ids again.
    handlers_.clear();
    gst_element_set_state(pipeline_, GST_STATE_NULL);
  }

  std::shared_ptr<DataChannel> dataChannel(const std::string& label, const DataChannelConfiguration& c) override {
    GstStructure* options = gst_structure_new("options", "negotiated", G_TYPE_BOOLEAN, c.isNegotiated, "ordered",
                                              G_TYPE_BOOLEAN, c.isOrdered, nullptr);
    // A negative id, the default, is left out and the choice falls to webrtcbin. A negotiated
    // channel needs the same id on both sides.
    if (c.channelId >= 0) gst_structure_set(options, "id", G_TYPE_INT, c.channelId, nullptr);
    // The option is absent for a reliable channel; 0 would be a real value, meaning that a lost
    // message is never sent again.
    if (c.maxRetransmits) gst_structure_set(options, "max-retransmits", G_TYPE_INT, *c.maxRetransmits, nullptr);
    GstWebRTCDataChannel* channel = nullptr;
    g_signal_emit_by_name(webrtc_, "create-data-channel", label.c_str(), options, &channel);
    gst_structure_free(options);
    if (!channel) return nullptr;
    return std::make_shared<GstChannel>(channel);
  }

  std::shared_ptr<RtpSender> addTrack(const std::shared_ptr<VideoTrack>& track,
                                      const std::vector<std::string>& streamIds) override {
    // Held through the search, the attach and the adoption, so two tracks added at once cannot
    // pick the same transceiver.
    std::lock_guard hold(mutex_);
    // The offer's video transceiver that has no sender yet, else a new one.
    GstTransceiver* free = nullptr;
    for (auto& t : transceivers_)
      if (!t->sender_ && kind(t->handle) == GST_WEBRTC_KIND_VIDEO) {
        free = t.get();
        break;
      }
    // webrtcbin links a pad only to a transceiver that may send.
    if (free) g_object_set(free->handle, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV, nullptr);
    auto sender = attach(track, streamIds, free ? free->mline() : -1);
    if (!sender) return nullptr;
    auto* transceiver = sender->branch->transceiver;
    // Set for both cases: a newly made transceiver has not had its direction set yet.
    g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV, nullptr);
    // For a reused transceiver this fills in the missing sender; a new one is appended to the
    // list.
    adopt(transceiver, sender);
    return sender;
  }

  // Makes a video section without a source, for example one that only receives. Other media types
  // give null.
  std::shared_ptr<RtpTransceiver> addTransceiver(MediaType type, const RtpTransceiverInit& init) override {
    if (type != MediaType::video) return nullptr;
    std::lock_guard hold(mutex_);
    GstCaps* caps = h264Caps(h264PayloadType);
    GstWebRTCRTPTransceiver* made = nullptr;
    g_signal_emit_by_name(webrtc_, "add-transceiver", direction(init.direction), caps, &made);
    gst_caps_unref(caps);
    if (!made) return nullptr;
    // The sender has no track and no branch, yet it is present, so addTrack() will not take this
    // transceiver as a free one.
    auto sender =
        std::make_shared<GstSender>(std::format("sender-{}", nextSender_++), nullptr, init.streamIds, nullptr);
    auto out = adopt(made, sender);
    // The signal returned a reference of ours; the adopted object has taken its own by now.
    gst_object_unref(made);
    return out;
  }

  std::shared_ptr<RtpTransceiver> addTransceiver(const std::shared_ptr<VideoTrack>& track,
                                                 const RtpTransceiverInit& init) override {
    std::lock_guard hold(mutex_);
    // The -1 always asks for a new m-line, unlike addTrack(), which first tries to fill an offered
    // one.
    auto sender = attach(track, init.streamIds, -1);
    if (!sender) return nullptr;
    auto* transceiver = sender->branch->transceiver;
    g_object_set(transceiver, "direction", direction(init.direction), nullptr);
    return adopt(transceiver, sender);
  }

  std::vector<std::shared_ptr<RtpTransceiver>> transceivers() const override {
    std::lock_guard hold(mutex_);
    return {transceivers_.begin(), transceivers_.end()};
  }

  bool removeTrack(const std::shared_ptr<RtpSender>& sender) override {
    std::lock_guard hold(mutex_);
    for (auto& t : transceivers_)
      if (t->sender_ && t->sender_ == sender) {
        // Detaching stops the pictures, but the branch stays in the pipeline and the transceiver
        // keeps its sender. addTrack() therefore does not reuse it.
        if (t->sender_->track) t->sender_->track->source->attach(nullptr);
        GstWebRTCRTPTransceiverDirection d{};
        // Only the sending half is taken away: send-and-receive becomes receive-only, while a
        // send-only transceiver becomes inactive. The change reaches the other side with the next
        // offer and answer.
        g_object_get(t->handle, "direction", &d, nullptr);
        g_object_set(t->handle, "direction",
                     d == GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV ? GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY
                                                                        : GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE,
                     nullptr);
        return true;
      }
    return false;
  }

  void statistics(std::function<void(StatisticsReport)> done) override {
    // The reply captures the byte counter and not the peer, so it can still be converted after the
    // peer has gone. The count is read when the reply arrives. No reply gives an empty report.
    g_signal_emit_by_name(webrtc_, "get-stats", nullptr,
                          promise([done, received = received_](const GstStructure* reply) {
                            done(reply ? convert(reply, received->load()) : StatisticsReport{});
                          }));
  }

 private:
  static GstWebRTCKind kind(GstWebRTCRTPTransceiver* t) {
    GstWebRTCKind k = GST_WEBRTC_KIND_UNKNOWN;
    g_object_get(t, "kind", &k, nullptr);
    return k;
  }
  // Stopped has no counterpart used here and is mapped to inactive.
  static GstWebRTCRTPTransceiverDirection direction(Direction d) {
    switch (d) {
      case Direction::sendRecv: return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV;
      case Direction::sendOnly: return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY;
      case Direction::recvOnly: return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY;
      case Direction::inactive:
      case Direction::stopped: return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE;
    }
    return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV;
  }

  // An encoding branch for `track`, linked to the sink pad of m-line `mline`
  // (or a new one), its transceiver preferring H264. Called with mutex_ held.
  std::shared_ptr<GstSender> attach(const std::shared_ptr<VideoTrack>& track, const std::vector<std::string>& streamIds,
                                    int mline) {
    // Only tracks made by this file's factory lead to a source that can be attached; another
    // VideoTrack gives null.
    auto gstTrack = std::dynamic_pointer_cast<GstTrack>(track);
    if (!gstTrack) return nullptr;
    auto branch = Branch::make(pipeline_);
    if (!branch) return nullptr;
    // A new m-line offers our payload type; the offer's own m-line answers with the offer's.
    GstCaps* caps = mline >= 0 ? nullptr : h264Caps(h264PayloadType);
    GstPadTemplate* templ = gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(webrtc_), "sink_%u");
    const std::string name = mline >= 0 ? std::format("sink_{}", mline) : std::string();
    GstPad* pad = gst_element_request_pad(webrtc_, templ, mline >= 0 ? name.c_str() : nullptr, caps);
    if (caps) gst_caps_unref(caps);
    if (!pad) return nullptr;
    GstPad* src = gst_element_get_static_pad(branch->payloader, "src");
    const bool linked = gst_pad_link(src, pad) == GST_PAD_LINK_OK;
    gst_object_unref(src);
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    // Reading the property returns a new reference, which is handed to the branch further down.
    g_object_get(pad, "transceiver", &transceiver, nullptr);
    if (!linked || !transceiver) {
      // The branch does not hold the pad yet, so its destructor would not release it.
      gst_object_unref(pad);
      return nullptr;
    }
    // On an offered m-line the payload number is left open, so the answer can take the offer's
    // own. On a new one the preference names our number.
    GstCaps* preferences =
        mline >= 0 ? gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "video", "encoding-name",
                                         G_TYPE_STRING, "H264", "clock-rate", G_TYPE_INT, 90000, nullptr)
                   : h264Caps(h264PayloadType);
    g_object_set(transceiver, "codec-preferences", preferences, nullptr);
    gst_caps_unref(preferences);
    // From here the branch's destructor releases the pad.
    branch->sink = pad;
    branch->transceiver = transceiver;  // the branch keeps this reference
    // The source is attached only after everything above has succeeded, so it never feeds a branch
    // that was given up.
    gstTrack->source->attach(branch->appsrc);
    // The sender gets a plain pointer; `branches_` takes the ownership.
    auto* raw = branch.get();
    branches_.push_back(std::move(branch));
    return std::make_shared<GstSender>(std::format("sender-{}", nextSender_++), gstTrack, streamIds, raw);
  }

  // Our view of a webrtcbin transceiver, in creation order. Called with mutex_ held.
  std::shared_ptr<GstTransceiver> adopt(GstWebRTCRTPTransceiver* handle, std::shared_ptr<GstSender> sender) {
    // Matches by handle, so one webrtcbin transceiver never has two views, however often it is
    // reported.
    for (auto& t : transceivers_)
      if (t->handle == handle) {
        // A null sender leaves the present one alone. syncTransceivers() passes null for every
        // entry and relies on this.
        if (sender) t->sender_ = std::move(sender);
        return t;
      }
    auto made = std::make_shared<GstTransceiver>(handle, std::move(sender));
    transceivers_.push_back(made);
    return made;
  }

  // Brings in transceivers that webrtcbin made itself while applying a description. Known ones are
  // found again by adopt(), so running this after each description adds no duplicates.
  void syncTransceivers() {
    GArray* list = nullptr;
    g_signal_emit_by_name(webrtc_, "get-transceivers", &list);
    if (!list) return;
    std::lock_guard hold(mutex_);
    for (guint i = 0; i < list->len; ++i) adopt(g_array_index(list, GstWebRTCRTPTransceiver*, i), nullptr);
    g_array_unref(list);
  }

  // Each sending branch's payloader takes the H264 payload type of its m-line.
  void choosePayloadTypes() {
    GstWebRTCSessionDescription* d = nullptr;
    g_object_get(webrtc_, "local-description", &d, nullptr);
    if (!d) return;
    std::lock_guard hold(mutex_);
    for (auto& t : transceivers_) {
      if (!t->sender_ || !t->sender_->branch) continue;
      const int mline = t->mline();
      // Skips a transceiver that has no section yet, or whose index lies beyond the description's
      // sections.
      if (mline < 0 || static_cast<guint>(mline) >= gst_sdp_message_medias_len(d->sdp)) continue;
      const GstSDPMedia* media = gst_sdp_message_get_media(d->sdp, static_cast<guint>(mline));
      for (guint i = 0; i < gst_sdp_media_attributes_len(media); ++i) {
        const GstSDPAttribute* a = gst_sdp_media_get_attribute(media, i);
        if (std::string_view(a->key) != "rtpmap" || !a->value) continue;
        const std::string_view value(a->value);
        // An entry such as "96 H264/90000" matches, and atoi stops at the space and gives 96. The
        // first H264 entry wins, because the loop ends after it.
        if (value.find(" H264/90000") == std::string_view::npos) continue;
        const int pt = std::atoi(a->value);
        g_object_set(t->sender_->branch->payloader, "pt", static_cast<guint>(pt), nullptr);
        // Later offers and answers keep the negotiated payload type.
        GstCaps* preferences = h264Caps(pt);
        g_object_set(t->handle, "codec-preferences", preferences, nullptr);
        gst_caps_unref(preferences);
        break;
      }
    }
    gst_webrtc_session_description_free(d);
  }

  // Covers each sender that has a track and may run again after later answers, since setting the
  // flag twice changes nothing.
  void goLive() {
    std::lock_guard hold(mutex_);
    for (auto& t : transceivers_)
      if (t->sender_ && t->sender_->track) t->sender_->track->source->setLive(true);
  }

  // Offers and answers differ only in the signal's name and in the reply field that holds the
  // description. The result is handed over as text; it takes effect only when the caller passes it
  // to setLocalDescription().
  void create(bool offer, DescriptionCompletion done) {
    g_signal_emit_by_name(
        webrtc_, offer ? "create-offer" : "create-answer", nullptr, promise([done, offer](const GstStructure* reply) {
          if (auto error = replyError(reply, offer ? "create-offer" : "create-answer"))
            return done(std::unexpected(*error));
          GstWebRTCSessionDescription* d = nullptr;
          gst_structure_get(reply, offer ? "offer" : "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &d, nullptr);
          if (!d) return done(std::unexpected(Error{"no description"}));
          SessionDescription out{offer ? SdpType::offer : SdpType::answer, sdpText(d->sdp)};
          gst_webrtc_session_description_free(d);
          done(out);
        }));
  }

  void elementAdded(GstElement* element) {
    GstElementFactory* factory = gst_element_get_factory(element);
    // Compared by factory name, since an element's own name is generated for each instance. Other
    // elements added inside webrtcbin are ignored.
    if (!factory || std::string_view(GST_OBJECT_NAME(factory)) != "nicesrc") return;
    GstPad* src = gst_element_get_static_pad(element, "src");
    if (!src) return;
    // The probe owns a shared pointer to the counter, deleted when the probe is removed, so data
    // still arriving never counts into freed memory.
    auto* counter = new std::shared_ptr<std::atomic<std::uint64_t>>(received_);
    gst_pad_add_probe(
        src, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
        [](GstPad*, GstPadProbeInfo* info, gpointer data) {
          auto& count = **static_cast<std::shared_ptr<std::atomic<std::uint64_t>>*>(data);
          // Packets come singly or in lists, and each form needs its own size function. Watching
          // for one form alone would miss the other's bytes.
          if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER)
            count += gst_buffer_get_size(GST_PAD_PROBE_INFO_BUFFER(info));
          else if (GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info))
            count += gst_buffer_list_calculate_size(list);
          return GST_PAD_PROBE_OK;
        },
        counter, [](gpointer data) { delete static_cast<std::shared_ptr<std::atomic<std::uint64_t>>*>(data); });
    gst_object_unref(src);
  }

  void candidate(guint mline, const gchar* line) {
    // An empty candidate marks the end of gathering.
    if (!line || !*line) return;
    // Stored without the ten characters of "candidate:", because the SDP attribute's key supplies
    // that word when the line is written. "candidate:1 1 UDP ..." is kept as "1 1 UDP ...".
    std::string value = std::string(line).starts_with("candidate:") ? line + 10 : line;
    if (value.empty()) return;
    std::lock_guard hold(mutex_);
    candidates_.emplace_back(mline, std::move(value));
  }

  void iceChanged() {
    // A handler may already be under way when close() sets the flag; the delegate is not told of
    // that change.
    if (closed_) return;
    const auto state = iceConnectionState();
    if (auto d = delegate_.lock()) d->peerConnectionDidChangeIceConnectionState(state);
  }

  // The description with every gathered candidate and the senders' msid lines.
  std::string completed(const GstSDPMessage* original) const {
    GstSDPMessage* message = nullptr;
    // Works on a copy, because the argument must not change. The const_casts below write only to
    // this copy.
    gst_sdp_message_copy(original, &message);
    std::lock_guard hold(mutex_);
    bool wildcard = false;
    for (guint i = 0; i < gst_sdp_message_attributes_len(message); ++i)
      if (std::string_view(gst_sdp_message_get_attribute(message, i)->key) == "msid-semantic") wildcard = true;
    // The leading space is part of the value: the line reads "a=msid-semantic: WMS *". It is added
    // only when the description has no such attribute.
    if (!wildcard) gst_sdp_message_add_attribute(message, "msid-semantic", " WMS *");
    for (const auto& [mline, value] : candidates_) {
      // A candidate for a section this description does not have is passed over but stays stored
      // for a later one.
      if (mline >= gst_sdp_message_medias_len(message)) continue;
      auto* media = const_cast<GstSDPMedia*>(gst_sdp_message_get_media(message, mline));
      bool present = false;
      // webrtcbin may have written the candidate itself; an exact match of the value keeps it from
      // appearing twice.
      for (guint i = 0; i < gst_sdp_media_attributes_len(media); ++i) {
        const GstSDPAttribute* a = gst_sdp_media_get_attribute(media, i);
        if (std::string_view(a->key) == "candidate" && a->value && value == a->value) present = true;
      }
      if (!present) gst_sdp_media_add_attribute(media, "candidate", value.c_str());
    }
    for (const auto& t : transceivers_) {
      if (!t->sender_ || !t->sender_->track || !t->sender_->branch) continue;
      const int mline = t->mline();
      if (mline < 0 || static_cast<guint>(mline) >= gst_sdp_message_medias_len(message)) continue;
      auto* media = const_cast<GstSDPMedia*>(gst_sdp_message_get_media(message, static_cast<guint>(mline)));
      // Runs backwards because removing an attribute shifts the later ones down; going forwards
      // would skip the one after it.
      for (guint i = gst_sdp_media_attributes_len(media); i-- > 0;)
        if (std::string_view(gst_sdp_media_get_attribute(media, i)->key) == "msid")
          gst_sdp_media_remove_attribute(media, i);
      // A "-" stands for no stream in the msid syntax. With stream "screen" and track "video0" the
      // line becomes "a=msid:screen video0". Only the first stream id is written.
      const std::string stream = t->sender_->streamIds.empty() ? "-" : t->sender_->streamIds.front();
      gst_sdp_media_add_attribute(media, "msid", (stream + " " + t->sender_->track->trackId()).c_str());
    }
    std::string out = sdpText(message);
    gst_sdp_message_free(message);
    return out;
  }

  // webrtcbin's report in the standard names, with what it lacks derived.
  static StatisticsReport convert(const GstStructure* reply, std::uint64_t transportBytes) {
    StatisticsReport report;
    const gint n = gst_structure_n_fields(reply);
    for (gint i = 0; i < n; ++i) {
      const gchar* name = gst_structure_nth_field_name(reply, static_cast<guint>(i));
      const GValue* v = gst_structure_get_value(reply, name);
      // Only nested structures describe statistics objects; plain fields at the top level are
      // skipped.
      if (!GST_VALUE_HOLDS_STRUCTURE(v)) continue;
      const GstStructure* s = gst_value_get_structure(v);
      Statistics stat;
      // The field name serves as the id unless the structure has an "id" string, which replaces it
      // below.
      stat.id = name;
      const gint m = gst_structure_n_fields(s);
      for (gint j = 0; j < m; ++j) {
        const gchar* key = gst_structure_nth_field_name(s, static_cast<guint>(j));
        const GValue* value = gst_structure_get_value(s, key);
        if (std::string_view(key) == "type" && G_VALUE_HOLDS_ENUM(value)) {
          stat.type = enumNick(G_VALUE_TYPE(value), g_value_get_enum(value));
          continue;
        }
        if (std::string_view(key) == "id" && G_VALUE_HOLDS_STRING(value)) {
          stat.id = g_value_get_string(value);
          continue;
        }
        if (auto converted = valueOf(value)) stat.values[camel(key)] = *converted;
      }
      report.push_back(std::move(stat));
    }
    // Derived where webrtcbin leaves a value out.
    const Statistics* pair = nullptr;
    // Takes the first candidate pair in the report; the entry is not checked for being the one in
    // use.
    for (const auto& s : report)
      if (s.type == "candidate-pair") {
        pair = &s;
        break;
      }
    // Only a value of type double is accepted. With several remote-inbound entries the last one
    // stands.
    std::optional<double> rtt;
    for (const auto& s : report)
      if (s.type == "remote-inbound-rtp")
        if (auto it = s.values.find("roundTripTime"); it != s.values.end())
          if (const auto* d = std::get_if<double>(&it->second)) rtt = *d;
    // Without a candidate pair none of the three values is derived. A value webrtcbin did report
    // is never overwritten.
    if (pair) {
      const std::string id = pair->id;
      for (auto& s : report) {
        if (s.type == "transport" && !s.values.contains("selectedCandidatePairId"))
          s.values["selectedCandidatePairId"] = id;
        if (s.type == "transport" && !s.values.contains("bytesReceived"))
          s.values["bytesReceived"] = static_cast<std::int64_t>(transportBytes);
        if (s.type == "candidate-pair" && !s.values.contains("currentRoundTripTime") && rtt)
          s.values["currentRoundTripTime"] = *rtt;
      }
    }
    return report;
  }

  GstElement* pipeline_ = nullptr;
  // Owned by the pipeline once added to it, so it is never unreferenced here.
  GstElement* webrtc_ = nullptr;
  bool ok_ = false;
  // Atomic because close() may come from any thread while handlers and state queries read it.
  std::atomic<bool> closed_{false};
  std::shared_ptr<Link<GstPeer>> link_ = std::make_shared<Link<GstPeer>>();
  std::vector<gulong> handlers_;
  std::weak_ptr<PeerConnectionDelegate> delegate_;
  // Guards the candidates, transceivers, branches and the sender counter. It is mutable so that
  // const readers such as transceivers() and completed() can take it.
  mutable std::mutex mutex_;
  // Each candidate with its m-line index, kept for the life of the peer so that a later
  // description can be completed too.
  std::vector<std::pair<guint, std::string>> candidates_;
  std::vector<std::shared_ptr<GstTransceiver>> transceivers_;
  // Nothing is removed from this list while the peer lives, not even by removeTrack(), so the
  // plain pointers in the senders hold for that long.
  std::vector<std::unique_ptr<Branch>> branches_;
  int nextSender_ = 0;
  // Shared with the probes and with pending statistics replies, which may outlast the peer.
  std::shared_ptr<std::atomic<std::uint64_t>> received_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

class GstFactory final : public PeerConnectionFactory {
 public:
  std::shared_ptr<VideoSource> videoSource(bool) override { return std::make_shared<GstSource>(); }
  std::shared_ptr<VideoTrack> videoTrack(const std::shared_ptr<VideoSource>& source, const std::string& id) override {
    // A source from another implementation has no appsrc to feed, so no track is made from it.
    auto gstSource = std::dynamic_pointer_cast<GstSource>(source);
    if (!gstSource) return nullptr;
    return std::make_shared<GstTrack>(gstSource, id);
  }
  std::shared_ptr<PeerConnection> peerConnection(const Configuration& configuration, const MediaConstraints&,
                                                 std::weak_ptr<PeerConnectionDelegate> delegate) override {
    // The peer must live in a shared pointer, because setting a description takes a weak reference
    // from it. A peer whose pipeline did not start is dropped here and the caller gets null.
    auto peer = std::make_shared<GstPeer>(configuration, std::move(delegate));
    if (!peer->ok()) return nullptr;
    return peer;
  }
};

}  // namespace

// Checks each element a connection is built from. nicesrc is asked for by name because webrtcbin
// can be present without libnice's plugin and then has no way to run ICE.
bool GstWebRtc::available() {
  ensureInit();
  for (const char* name : {"webrtcbin", "appsrc", "videoconvert", "openh264enc", "rtph264pay", "nicesrc"})
    if (!hasElement(name)) return false;
  return true;
}

void GstWebRtc::initializeSsl() {
  // DTLS comes with the dtls plugin (OpenSSL); GStreamer itself is set up once.
  ensureInit();
}

std::vector<VideoCodecInfo> GstWebRtc::supportedCodecs() const {
  ensureInit();
  std::vector<VideoCodecInfo> codecs;
  // Both halves are needed: an encoder without its payloader cannot send. The list is empty when
  // either is absent.
  if (hasElement("openh264enc") && hasElement("rtph264pay")) codecs.push_back({"H264"});
  return codecs;
}

std::shared_ptr<PeerConnectionFactory> GstWebRtc::makeFactory(std::optional<VideoCodecInfo>) {
  // Every track is H264; the preference has nothing else to choose from.
  return std::make_shared<GstFactory>();
}

}  // namespace platform::webrtc
