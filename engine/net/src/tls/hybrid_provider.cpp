/*
 * Offers the hybrid group to OpenSSL as a built-in provider. register_hybrid_provider makes
 * provider_init known to a library context; the table it returns leads to the algorithm tables and
 * to the description of the TLS group, and check_hybrid_group confirms that the context resolves
 * the group id to this one. Keys travel through OpenSSL as void pointers to HybridKey, and KEM
 * contexts borrow them. Callbacks report failure by returning 0 or null, in some cases with an
 * entry in OpenSSL's error queue. The one piece of state that changes across connections is the
 * count of finished exchanges.
 */
#include "brimlock_net/tls/hybrid_provider.hpp"

#include "brimlock_net/tls/handles.hpp"
#include "brimlock_net/tls/hybrid_group.hpp"
#include "tls/openssl_errors.hpp"

#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/params.h>
#include <openssl/proverr.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

// OpenSSL calls these through its dispatch tables; each adapts one call to
// the group of hybrid_group.hpp. The client's key is the pending exchange;
// the server's key receives the client's share as its "encoded public key"
// and is completed right there, so that a refused share fails where OpenSSL
// answers with illegal_parameter; the KEM's encapsulate then hands out the
// finished share and secret.

namespace brimlock_net::tls {
namespace {

// The key management table, the KEM table and the group's ALG parameter must all carry this same
// name, because OpenSSL fetches the group's implementations by it.
constexpr char kAlgorithm[] = "BRIMLOCK-X25519MLKEM768";
constexpr char kInternalName[] = "brimlock-x25519mlkem768";
constexpr char kProperties[] = "provider=brimlock-hybrid";
constexpr char kDescription[] = "X25519 with our ML-KEM-768 (TLS group 0x11EC)";
constexpr int kSecurityBits = 192;
// The size of the client share in bits: 1216 * 8 = 9728.
constexpr int kBits = static_cast<int>(kClientShareBytes * 8);

// Raised by either role, so a handshake with both ends in this process adds two. Relaxed order is
// enough because no other data is published through it.
std::atomic<std::uint64_t> completed_exchanges{0};

// A client key has `active`, a server key has `completed` plus the client's share in `share`, and
// a key fresh from key_new has none of them. The shared pointers let key_dup hand the same
// exchange to a second key.
struct HybridKey {
  std::vector<std::uint8_t> share;                       // a public share held on its own
  std::shared_ptr<ActiveHybrid> active;                  // client: the pending exchange
  std::shared_ptr<X25519MlKem768::Completed> completed;  // server: the finished exchange

  // The view points into this key or its exchange, so it is good only while they live. It is empty
  // for a key that has neither.
  std::span<const std::uint8_t> public_share() const {
    if (active) return active->public_key();  // still there after completion
    return share;
  }
};

// The text goes in as data behind "%s", so a percent sign in it is not read as a format.
// take_openssl_errors later shows it in parentheses after the reason.
void raise(const Error& error) {
  ERR_raise_data(ERR_LIB_PROV, PROV_R_INVALID_KEY, "%s", error.text().c_str());
}

// --- key management -----------------------------------------------------

void* key_new(void*) {
  // Allocation failure becomes a null return, since an exception must not travel through OpenSSL's
  // C frames.
  return new (std::nothrow) HybridKey{};
}

void key_free(void* key) {
  delete static_cast<HybridKey*>(key);
}

// Each selected part must be present, and a selection with neither bit answers 1. The private part
// counts only while the exchange is pending, so a client key stops having one after decapsulation,
// though its public share remains.
int key_has(const void* data, int selection) {
  const auto* key = static_cast<const HybridKey*>(data);
  if (key == nullptr) return 0;
  bool ok = true;
  if ((selection & OSSL_KEYMGMT_SELECT_PRIVATE_KEY) != 0) ok = ok && key->active && key->active->pending();
  if ((selection & OSSL_KEYMGMT_SELECT_PUBLIC_KEY) != 0) ok = ok && !key->public_share().empty();
  return ok ? 1 : 0;
}

// Public bytes are copied, but the exchange itself is shared: once one copy has decapsulated, the
// other finds nothing pending. A public-only copy gets just the share and can't finish anything.
void* key_dup(const void* data, int selection) {
  const auto* from = static_cast<const HybridKey*>(data);
  auto* to = new (std::nothrow) HybridKey{};
  if (from == nullptr || to == nullptr) {
    // Covers both causes of failure; deleting null does nothing.
    delete to;
    return nullptr;
  }
  if ((selection & OSSL_KEYMGMT_SELECT_PUBLIC_KEY) != 0) {
    auto share = from->public_share();
    to->share.assign(share.begin(), share.end());
  }
  if ((selection & OSSL_KEYMGMT_SELECT_PRIVATE_KEY) != 0) {
    to->active = from->active;
    to->completed = from->completed;
  }
  return to;
}

// Fills in only the parameters the caller listed. Asking for the encoded key of a key without a
// share fails the whole call.
int key_get_params(void* data, OSSL_PARAM params[]) {
  const auto* key = static_cast<const HybridKey*>(data);
  OSSL_PARAM* p = nullptr;
  if ((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_BITS)) != nullptr && OSSL_PARAM_set_int(p, kBits) != 1) return 0;
  if ((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_SECURITY_BITS)) != nullptr &&
      OSSL_PARAM_set_int(p, kSecurityBits) != 1) {
    return 0;
  }
  // The largest output of an operation on this key is the encapsulated answer, 1120 bytes.
  if ((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_MAX_SIZE)) != nullptr &&
      OSSL_PARAM_set_int(p, static_cast<int>(kServerShareBytes)) != 1) {
    return 0;
  }
  if ((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY)) != nullptr) {
    // On a server key this is the client's share as received; the server's own share leaves
    // through kem_encapsulate.
    auto share = key->public_share();
    if (share.empty() || OSSL_PARAM_set_octet_string(p, share.data(), share.size()) != 1) return 0;
  }
  return 1;
}

const OSSL_PARAM* key_gettable_params(void*) {
  static const OSSL_PARAM table[] = {
      OSSL_PARAM_int(OSSL_PKEY_PARAM_BITS, nullptr),
      OSSL_PARAM_int(OSSL_PKEY_PARAM_SECURITY_BITS, nullptr),
      OSSL_PARAM_int(OSSL_PKEY_PARAM_MAX_SIZE, nullptr),
      OSSL_PARAM_octet_string(OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, nullptr, 0),
      OSSL_PARAM_END,
  };
  return table;
}

// The server's side of the exchange, given the client's share.
int key_set_params(void* data, const OSSL_PARAM params[]) {
  auto* key = static_cast<HybridKey*>(data);
  const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY);
  // No share among the parameters means nothing to do, which counts as success.
  if (p == nullptr) return 1;
  const void* bytes = nullptr;
  std::size_t length = 0;
  // A key takes part in one exchange at a time: a pending client key, or a server key whose answer
  // hasn't been collected, refuses a share.
  if (key->active || key->completed || OSSL_PARAM_get_octet_string_ptr(p, &bytes, &length) != 1) return 0;
  std::span<const std::uint8_t> share(static_cast<const std::uint8_t*>(bytes), length);
  // The length is not checked here because start_and_complete does it: 1215 bytes, for instance,
  // come back as an invalid key share.
  auto result = X25519_MLKEM768.start_and_complete(share);
  if (!result) {
    raise(result.error());
    return 0;
  }
  // The bytes belong to the caller's parameter array, so they are copied to outlast this call.
  key->share.assign(share.begin(), share.end());
  key->completed = std::make_shared<X25519MlKem768::Completed>(std::move(*result));
  return 1;
}

const OSSL_PARAM* key_settable_params(void*) {
  static const OSSL_PARAM table[] = {
      OSSL_PARAM_octet_string(OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, nullptr, 0),
      OSSL_PARAM_END,
  };
  return table;
}

struct GenContext {
  int selection;
};

// There is nothing to store, as this provider has just one group. The call only rejects a foreign
// name; both the internal and the public name pass, and so does leaving the name out.
int gen_set_params(void* data, const OSSL_PARAM params[]) {
  if (data == nullptr) return 0;
  const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, OSSL_PKEY_PARAM_GROUP_NAME);
  if (p == nullptr) return 1;
  const char* name = nullptr;
  if (OSSL_PARAM_get_utf8_string_ptr(p, &name) != 1) return 0;
  return std::strcmp(name, kInternalName) == 0 || std::strcmp(name, kHybridGroupName) == 0 ? 1 : 0;
}

void* gen_init(void*, int selection, const OSSL_PARAM params[]) {
  // Either bit will do: key pair bits make gen start a client exchange, domain parameters alone
  // make it return an empty key.
  if ((selection & (OSSL_KEYMGMT_SELECT_KEYPAIR | OSSL_KEYMGMT_SELECT_DOMAIN_PARAMETERS)) == 0) return nullptr;
  auto* context = new (std::nothrow) GenContext{selection};
  if (context != nullptr && gen_set_params(context, params) != 1) {
    delete context;
    return nullptr;
  }
  return context;
}

const OSSL_PARAM* gen_settable_params(void*, void*) {
  static const OSSL_PARAM table[] = {
      OSSL_PARAM_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, nullptr, 0),
      OSSL_PARAM_END,
  };
  return table;
}

// A key pair is the client's start; parameters alone give the empty key the
// server then sets the client's share on.
void* gen(void* data, OSSL_CALLBACK*, void*) {
  const auto* context = static_cast<const GenContext*>(data);
  // Owned here until release below, so a failed start frees the half-made key.
  auto key = std::unique_ptr<HybridKey>(new (std::nothrow) HybridKey{});
  if (context == nullptr || !key) return nullptr;
  if ((context->selection & OSSL_KEYMGMT_SELECT_KEYPAIR) != 0) {
    auto started = X25519_MLKEM768.start();
    if (!started) {
      raise(started.error());
      return nullptr;
    }
    key->active = std::shared_ptr<ActiveHybrid>(std::move(*started));
  }
  return key.release();
}

void gen_cleanup(void* data) {
  delete static_cast<GenContext*>(data);
}

// OpenSSL stores every callback as a plain function pointer and casts it back according to the id.
// The compiler can't check the pairing, so a function under the wrong id would be called with the
// wrong signature.
template <class F>
OSSL_DISPATCH entry(int id, F* function) {
  return {id, reinterpret_cast<void (*)()>(function)};
}

// --- the KEM ---------------------------------------------------------------

struct KemContext {
  HybridKey* key = nullptr;
};

void* kem_new(void*) {
  return new (std::nothrow) KemContext{};
}
void kem_free(void* data) {
  delete static_cast<KemContext*>(data);
}
void* kem_dup(void* data) {
  return new (std::nothrow) KemContext(*static_cast<KemContext*>(data));
}

// Serves both directions. Whether the key fits is checked at the operation itself: encapsulation
// wants `completed`, decapsulation wants `active`.
int kem_init(void* data, void* key, const OSSL_PARAM*) {
  auto* context = static_cast<KemContext*>(data);
  if (context == nullptr || key == nullptr) return 0;
  context->key = static_cast<HybridKey*>(key);
  return 1;
}

int kem_encapsulate(void* data, unsigned char* out, std::size_t* out_length, unsigned char* secret,
                    std::size_t* secret_length) {
  auto* context = static_cast<KemContext*>(data);
  // A null buffer makes this a size query, answering 1120 for the share and 64 for the secret. It
  // leaves the exchange untouched, so the real call can follow.
  if (out == nullptr || secret == nullptr) {
    if (out_length == nullptr && secret_length == nullptr) return 0;
    if (out_length != nullptr) *out_length = kServerShareBytes;
    if (secret_length != nullptr) *secret_length = kHybridSecretBytes;
    return 1;
  }
  // This extra reference keeps the result alive while it is copied out and the key lets go of it.
  std::shared_ptr<X25519MlKem768::Completed> completed = context->key->completed;
  // An incoming length other than zero is the buffer's capacity and must suffice: 1119 for the
  // share is refused, 1120 passes.
  if (!completed || out_length == nullptr || secret_length == nullptr ||
      (*out_length != 0 && *out_length < kServerShareBytes) ||
      (*secret_length != 0 && *secret_length < kHybridSecretBytes)) {
    raise(Error{Error::Kind::InvalidKeyShare, "no client share to answer"});
    return 0;
  }
  std::memcpy(out, completed->share.data(), kServerShareBytes);
  std::memcpy(secret, completed->secret.data(), kHybridSecretBytes);
  *out_length = kServerShareBytes;
  *secret_length = kHybridSecretBytes;
  context->key->completed.reset();  // one answer per share; the secret is wiped with it
  completed_exchanges.fetch_add(1, std::memory_order_relaxed);
  return 1;
}

int kem_decapsulate(void* data, unsigned char* out, std::size_t* out_length, const unsigned char* in,
                    std::size_t in_length) {
  auto* context = static_cast<KemContext*>(data);
  if (out_length == nullptr) return 0;
  // Size query, as in kem_encapsulate: it reports 64 and consumes nothing.
  if (out == nullptr) {
    *out_length = kHybridSecretBytes;
    return 1;
  }
  // Holds the exchange for the whole call, even if another key sharing it is freed.
  std::shared_ptr<ActiveHybrid> active = context->key->active;
  if (!active || !active->pending() || (*out_length != 0 && *out_length < kHybridSecretBytes) ||
      (in == nullptr && in_length != 0)) {
    raise(Error{Error::Kind::InvalidKeyShare, "no pending exchange"});
    return 0;
  }
  // This uses up the private keys whether or not it succeeds, so a second attempt on the same key
  // ends at the pending check above. `active` stays in the key and goes on serving the public
  // share.
  auto secret = std::move(*active).complete(std::span(in, in_length));
  if (!secret) {
    raise(secret.error());
    return 0;
  }
  std::memcpy(out, secret->data(), kHybridSecretBytes);
  *out_length = kHybridSecretBytes;
  completed_exchanges.fetch_add(1, std::memory_order_relaxed);
  return 1;
}

// The table is static because OpenSSL keeps pointers into it rather than copying it; the same goes
// for the other tables here.
const OSSL_DISPATCH* key_management_table() {
  static const OSSL_DISPATCH table[] = {
      entry(OSSL_FUNC_KEYMGMT_NEW, &key_new),
      entry(OSSL_FUNC_KEYMGMT_FREE, &key_free),
      entry(OSSL_FUNC_KEYMGMT_HAS, &key_has),
      entry(OSSL_FUNC_KEYMGMT_DUP, &key_dup),
      entry(OSSL_FUNC_KEYMGMT_GET_PARAMS, &key_get_params),
      entry(OSSL_FUNC_KEYMGMT_GETTABLE_PARAMS, &key_gettable_params),
      entry(OSSL_FUNC_KEYMGMT_SET_PARAMS, &key_set_params),
      entry(OSSL_FUNC_KEYMGMT_SETTABLE_PARAMS, &key_settable_params),
      entry(OSSL_FUNC_KEYMGMT_GEN_INIT, &gen_init),
      entry(OSSL_FUNC_KEYMGMT_GEN_SET_PARAMS, &gen_set_params),
      entry(OSSL_FUNC_KEYMGMT_GEN_SETTABLE_PARAMS, &gen_settable_params),
      entry(OSSL_FUNC_KEYMGMT_GEN, &gen),
      entry(OSSL_FUNC_KEYMGMT_GEN_CLEANUP, &gen_cleanup),
      OSSL_DISPATCH_END,
  };
  return table;
}

const OSSL_DISPATCH* kem_table() {
  static const OSSL_DISPATCH table[] = {
      entry(OSSL_FUNC_KEM_NEWCTX, &kem_new),
      entry(OSSL_FUNC_KEM_FREECTX, &kem_free),
      entry(OSSL_FUNC_KEM_DUPCTX, &kem_dup),
      entry(OSSL_FUNC_KEM_ENCAPSULATE_INIT, &kem_init),
      entry(OSSL_FUNC_KEM_ENCAPSULATE, &kem_encapsulate),
      entry(OSSL_FUNC_KEM_DECAPSULATE_INIT, &kem_init),
      entry(OSSL_FUNC_KEM_DECAPSULATE, &kem_decapsulate),
      OSSL_DISPATCH_END,
  };
  return table;
}

// --- the provider ------------------------------------------------------------

const OSSL_ALGORITHM* query_operation(void*, int operation, int* no_cache) {
  static const OSSL_ALGORITHM key_management[] = {
      {kAlgorithm, kProperties, key_management_table(), kDescription},
      {nullptr, nullptr, nullptr, nullptr},
  };
  static const OSSL_ALGORITHM kem[] = {
      {kAlgorithm, kProperties, kem_table(), kDescription},
      {nullptr, nullptr, nullptr, nullptr},
  };
  *no_cache = 0;
  switch (operation) {
    case OSSL_OP_KEYMGMT: return key_management;
    case OSSL_OP_KEM: return kem;
    default: return nullptr;
  }
}

int get_capabilities(void*, const char* capability, OSSL_CALLBACK* callback, void* argument) {
  static unsigned int group_id = kX25519MlKem768Group;
  static unsigned int security_bits = kSecurityBits;
  static int min_tls = TLS1_3_VERSION;
  static int max_tls = TLS1_3_VERSION;
  // -1 marks the group as not usable with DTLS at all, where 0 would mean no limit.
  static int no_dtls = -1;
  static unsigned int is_kem = 1;
  static const OSSL_PARAM group[] = {
      OSSL_PARAM_utf8_string(OSSL_CAPABILITY_TLS_GROUP_NAME, const_cast<char*>(kHybridGroupName),
                             sizeof kHybridGroupName),
      OSSL_PARAM_utf8_string(OSSL_CAPABILITY_TLS_GROUP_NAME_INTERNAL, const_cast<char*>(kInternalName),
                             sizeof kInternalName),
      OSSL_PARAM_utf8_string(OSSL_CAPABILITY_TLS_GROUP_ALG, const_cast<char*>(kAlgorithm), sizeof kAlgorithm),
      OSSL_PARAM_uint(OSSL_CAPABILITY_TLS_GROUP_ID, &group_id),
      OSSL_PARAM_uint(OSSL_CAPABILITY_TLS_GROUP_SECURITY_BITS, &security_bits),
      OSSL_PARAM_int(OSSL_CAPABILITY_TLS_GROUP_MIN_TLS, &min_tls),
      OSSL_PARAM_int(OSSL_CAPABILITY_TLS_GROUP_MAX_TLS, &max_tls),
      OSSL_PARAM_int(OSSL_CAPABILITY_TLS_GROUP_MIN_DTLS, &no_dtls),
      OSSL_PARAM_int(OSSL_CAPABILITY_TLS_GROUP_MAX_DTLS, &no_dtls),
      OSSL_PARAM_uint(OSSL_CAPABILITY_TLS_GROUP_IS_KEM, &is_kem),
      OSSL_PARAM_END,
  };
  // The callback runs once per group, here just once, and its result is passed on so that a
  // refusal by OpenSSL is not lost.
  if (std::strcmp(capability, "TLS-GROUP") == 0) return callback(group, argument);
  return 1;  // nothing else to announce
}

void teardown(void*) {}

// The arguments from the core go unused: the X25519 work runs in the default library context, and
// errors are raised through the ordinary ERR calls.
int provider_init(const OSSL_CORE_HANDLE*, const OSSL_DISPATCH*, const OSSL_DISPATCH** out, void** context) {
  static const OSSL_DISPATCH table[] = {
      entry(OSSL_FUNC_PROVIDER_TEARDOWN, &teardown),
      entry(OSSL_FUNC_PROVIDER_QUERY_OPERATION, &query_operation),
      entry(OSSL_FUNC_PROVIDER_GET_CAPABILITIES, &get_capabilities),
      OSSL_DISPATCH_END,
  };
  // Its address is merely a non-null context to hand out; the callbacks ignore it, and teardown
  // has nothing to free.
  static int provider_context = 0;
  *out = table;
  *context = &provider_context;
  return 1;
}

}  // namespace

// This only makes the provider known under `name`; OpenSSL runs provider_init when the provider is
// loaded into the same library context.
bool register_hybrid_provider(OSSL_LIB_CTX* library, const char* name) {
  return OSSL_PROVIDER_add_builtin(library, name, &provider_init) == 1;
}

// Call it after the provider has been loaded into `library`. It fails when the id is unknown there
// or when another implementation's name answers for it.
std::expected<void, Error> check_hybrid_group(OSSL_LIB_CTX* library) {
  UniqueSslCtx ctx(SSL_CTX_new_ex(library, nullptr, TLS_method()));
  // Passing null on lets the single check below cover both allocations.
  UniqueSsl ssl(ctx ? SSL_new(ctx.get()) : nullptr);
  if (!ssl) return std::unexpected(Error{Error::Kind::Config, detail::take_openssl_errors("no TLS context")});
  // The function takes a NID or, with this flag set, a raw TLS group id: 0x1000000 | 0x11EC =
  // 0x10011EC.
  const char* name = SSL_group_to_name(ssl.get(), static_cast<int>(TLSEXT_nid_unknown | kX25519MlKem768Group));
  if (name == nullptr || std::strcmp(name, kHybridGroupName) != 0) {
    return std::unexpected(Error{
        Error::Kind::Config,
        std::string("TLS group 0x11EC is ") + (name != nullptr ? name : "missing") + ", not " + kHybridGroupName});
  }
  return {};
}

std::uint64_t hybrid_exchanges() {
  return completed_exchanges.load(std::memory_order_relaxed);
}

}  // namespace brimlock_net::tls
