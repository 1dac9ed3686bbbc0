#include "host/pairing/CodePairing.hpp"

#include <sodium.h>

#include <string_view>
#include <utility>

#include "protocol/TextCut.hpp"
#include "session/Keys.hpp"
#include "session/Passkey.hpp"
#include "session/PasskeyExchange.hpp"

namespace brimlock::host {

namespace {
using Step = session::PairingStep;
using Cases = session::PairingStepCases;

constexpr std::string_view invalidRequest = "配对请求无效。";
constexpr std::string_view lockedText = "登录密码错误次数过多。请在 Mac 上重新打开 Tovik 后再配对。";
constexpr std::string_view notOpen = "Mac 上没有打开配对。请在 Mac 的 Tovik 里点「添加手机配对」。";
constexpr std::string_view busyText = "Mac 正在和另一台手机配对，请稍后再试。";
constexpr std::string_view noPassword = "没有收到 Mac 的登录密码。";
constexpr std::string_view cancelled = "Mac 上已取消配对。";
constexpr std::string_view wrongPassword = "Mac 的登录密码不对。";
constexpr std::string_view wrongCode = "配对码不对。请输入 Mac 上现在显示的数字。";
constexpr std::string_view tooManyCodes = "配对码错误次数过多，Mac 已关闭配对。";

constexpr std::size_t keySize = 32;
constexpr std::size_t nonceBytes = crypto_aead_chacha20poly1305_ietf_NPUBBYTES;  // 12
constexpr std::size_t tagBytes = crypto_aead_chacha20poly1305_ietf_ABYTES;       // 16

// The password from its sealed form (12-byte nonce, ciphertext, 16-byte tag);
// none when it does not open or is not text.
std::optional<protocol::SecretString> openPassword(const Bytes& sealed, const session::SymmetricKey& key) {
  if (sealed.size() < nonceBytes + tagBytes || key.size() != crypto_aead_chacha20poly1305_ietf_KEYBYTES)
    return std::nullopt;
  std::string plain(sealed.size() - nonceBytes - tagBytes, '\0');
  unsigned long long length = 0;
  const int opened = crypto_aead_chacha20poly1305_ietf_decrypt(
      reinterpret_cast<unsigned char*>(plain.data()), &length, nullptr, sealed.data() + nonceBytes,
      sealed.size() - nonceBytes, nullptr, 0, sealed.data(), key.bytes().data());
  protocol::SecretString password(std::move(plain));  // wiped however this ends
  if (opened != 0 || length == 0) return std::nullopt;
  if (!protocol::isUtf8(password.reveal())) return std::nullopt;
  return password;
}
}  // namespace

struct CodePairing::State {
  Verify verify;
  platform::Runtime* runtime = nullptr;
  std::optional<std::string> code;
  std::function<void()> changed;
  std::function<void()> windowClosed;
  std::optional<Bytes> secret;
  std::uint64_t index = 0;
  int failures = 0;
  bool busy = false;
  platform::TaskSlot ticker;
  bool passwordLocked = false;
  int wrongPasswords = 0;

  void refresh() {
    code = secret ? std::optional<std::string>(session::Passkey::code(*secret, index)) : std::nullopt;
    if (changed) changed();
  }

  void start(const std::shared_ptr<State>& self, std::optional<Bytes> newSecret) {
    ticker.cancel();
    ticker.clear();
    secret = std::move(newSecret);
    index = 0;
    failures = 0;
    if (!secret) {
      code = std::nullopt;
      if (changed) changed();
      return;
    }
    refresh();
    std::weak_ptr<State> weak = self;
    auto* rt = runtime;
    ticker.start(
        [weak, rt](platform::CancelToken token) -> QCoro::Task<void> {
          while (true) {
            if (!co_await rt->sleep(rotation, token)) co_return;
            auto state = weak.lock();
            if (!state) co_return;
            if (state->busy) continue;
            ++state->index;
            state->refresh();
          }
        },
        *runtime);
  }
};

CodePairing::CodePairing(Verify verify, platform::Runtime& runtime) : state_(std::make_shared<State>()) {
  state_->verify = std::move(verify);
  state_->runtime = &runtime;
}

CodePairing::~CodePairing() {
  state_->ticker.cancel();
}

void CodePairing::start(std::optional<Bytes> secret) {
  state_->start(state_, std::move(secret));
}

void CodePairing::refresh() {
  state_->refresh();
}

const std::optional<std::string>& CodePairing::code() const {
  return state_->code;
}
void CodePairing::onChanged(std::function<void()> changed) {
  state_->changed = std::move(changed);
}
void CodePairing::onWindowClosed(std::function<void()> windowClosed) {
  state_->windowClosed = std::move(windowClosed);
}
bool CodePairing::busy() const {
  return state_->busy;
}
bool CodePairing::passwordLocked() const {
  return state_->passwordLocked;
}
int CodePairing::failures() const {
  return state_->failures;
}
int CodePairing::wrongPasswords() const {
  return state_->wrongPasswords;
}
std::uint64_t CodePairing::index() const {
  return state_->index;
}

QCoro::Task<std::optional<CodePairing::Paired>> CodePairing::pair(std::shared_ptr<connectivity::SignalChannel> channel,
                                                                  session::PairingStep first,
                                                                  session::DeviceIdentity identity,
                                                                  std::string hostName) {
  // The state outlives the pairing object for as long as this handshake runs.
  auto state = state_;
  auto refuse = [channel](std::string_view text) -> QCoro::Task<void> {
    (void)co_await channel->send(Step(Cases::Refused{std::string(text)}));  // a failed refusal is ignored
  };

  const auto* request = std::get_if<Cases::RequestCode>(&first);
  if (!request || request->phone.size() != keySize || request->ephemeral.size() != keySize ||
      request->phone == identity.publicKey()) {
    co_await refuse(invalidRequest);
    co_return std::nullopt;
  }
  if (state->passwordLocked) {
    co_await refuse(lockedText);
    co_return std::nullopt;
  }
  if (!state->code || !state->secret) {
    co_await refuse(notOpen);
    co_return std::nullopt;
  }
  if (state->busy) {
    co_await refuse(busyText);
    co_return std::nullopt;
  }

  state->busy = true;
  const Bytes phone = request->phone;
  const std::string phoneName = request->name;
  auto ephemeral = session::AgreementKey::generate();
  const Bytes ephemeralPublic = ephemeral.publicKey();
  auto exchange = session::PasskeyExchange::make(session::Passkey::Role::mac, identity.publicKey(), phone,
                                                 std::move(ephemeral), request->ephemeral, *state->code);

  // The phone's next step, or a failure once it has taken stepLimit: the
  // channel is closed then, which ends the read.
  auto* runtime = state->runtime;
  auto nextStep = [channel, runtime]() -> QCoro::Task<connectivity::SignalChannel::Result<Step>> {
    auto& clock = runtime->clock();
    const auto timer = clock.schedule(clock.now() + stepLimit, [weak = std::weak_ptr(channel)] {
      if (auto held = weak.lock()) held->close();
    });
    auto step = co_await channel->receivePairing();
    clock.cancel(timer);
    co_return step;
  };

  // Every outcome from here on ends the attempt the same way: the code moves on.
  auto run = [&]() -> QCoro::Task<std::optional<Paired>> {
    if (!exchange) co_return std::nullopt;
    if (!co_await channel->send(Step(Cases::HostKey{identity.publicKey(), ephemeralPublic, hostName})))
      co_return std::nullopt;

    for (std::int64_t round = 0; round < session::PasskeyExchange::rounds; ++round) {
      auto step = co_await nextStep();
      if (!step) co_return std::nullopt;
      const auto* commit = std::get_if<Cases::Commit>(&*step);
      if (!commit || commit->round != round || !exchange->receive(commit->commitment, round)) co_return std::nullopt;
      auto own = exchange->commit(round);
      if (!own) co_return std::nullopt;
      if (!co_await channel->send(Step(Cases::Commit{round, *own}))) co_return std::nullopt;

      step = co_await nextStep();
      if (!step) co_return std::nullopt;
      const auto* reveal = std::get_if<Cases::Reveal>(&*step);
      if (!reveal || reveal->round != round) co_return std::nullopt;
      std::optional<Bytes> nonce;
      if (exchange->check(reveal->nonce, round)) nonce = exchange->reveal(round);
      if (!nonce) {
        // The phone typed another code.
        ++state->failures;
        if (state->failures >= maxFailures) {
          state->start(state, std::nullopt);
          if (state->windowClosed) state->windowClosed();
          co_await refuse(tooManyCodes);
        } else {
          co_await refuse(wrongCode);
        }
        co_return std::nullopt;
      }
      if (!co_await channel->send(Step(Cases::Reveal{round, *nonce}))) co_return std::nullopt;
    }

    auto keys = exchange->keys();
    if (!keys) {
      co_await refuse(noPassword);
      co_return std::nullopt;
    }
    auto step = co_await nextStep();
    std::optional<protocol::SecretString> password;
    if (step)
      if (const auto* sealed = std::get_if<Cases::Password>(&*step))
        password = openPassword(sealed->sealed, keys->seal);
    if (!password) {
      co_await refuse(noPassword);
      co_return std::nullopt;
    }
    if (!state->secret) {
      co_await refuse(cancelled);
      co_return std::nullopt;
    }

    const bool right = co_await state->verify(std::move(*password));
    if (!right) {
      ++state->wrongPasswords;
      if (state->wrongPasswords >= maxWrongPasswords) state->passwordLocked = true;
      co_await refuse(state->passwordLocked ? lockedText : wrongPassword);
      co_return std::nullopt;
    }
    state->wrongPasswords = 0;
    if (!state->secret) {
      co_await refuse(cancelled);
      co_return std::nullopt;
    }
    (void)co_await channel->send(Step(Cases::Paired{}));
    co_return Paired{phone, protocol::cutGraphemes(phoneName, maxName), keys->invitation};
  };

  auto result = co_await run();
  exchange.reset();
  state->busy = false;
  if (state->secret) {
    ++state->index;
    state->refresh();
  }
  co_return result;
}

}  // namespace brimlock::host
