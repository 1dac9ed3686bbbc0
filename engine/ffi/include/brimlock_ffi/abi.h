#ifndef BRIMLOCK_FFI_ABI_H
#define BRIMLOCK_FFI_ABI_H
/* The plain C calling convention between the host and the engine.
 *
 * Scalars and object handles pass directly; text, byte sequences, lists,
 * optionals and records pass in engine-owned EngineBuffers. A buffer's memory
 * always comes from the engine: it goes back through brimlock_ffi_buffer_free
 * or by being passed as an argument, which hands it over.
 *
 * Every synchronous entry point takes an EngineCallStatus last. The caller
 * sets code 0 and an empty buffer; the engine writes it only on failure:
 *   1 a declared error (no export declares one)
 *   2 an engine panic or an argument that failed to convert; error_buf holds
 *     the UTF-8 text (empty when even that could not be made)
 *   3 cancelled (future completion only)
 *
 * An object handle is the address of the object's counted shared state; it
 * stands for exactly one reference, which its holder hands on or releases
 * once. 0 is never a live handle.
 *
 * Asynchronous entry points return a future handle polled with the
 * brimlock_ffi_future_* set of their result kind.
 *
 * The per-export entry points are generated (brimlock_ffi/entry_points.h).
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct EngineBuffer {
  uint64_t capacity;
  uint64_t len;
  uint8_t* data;
} EngineBuffer;

typedef struct HostBytes {
  int32_t len;
  const uint8_t* data;
} HostBytes;

typedef struct EngineCallStatus {
  int8_t code;
  EngineBuffer error_buf;
} EngineCallStatus;

/* Called once per poll: poll_result 0 ready (complete now), 1 poll again. */
typedef void (*EngineFutureCallback)(uint64_t data, int8_t poll_result);

EngineBuffer brimlock_ffi_buffer_from_bytes(HostBytes bytes, EngineCallStatus* status);
void brimlock_ffi_buffer_free(EngineBuffer buffer, EngineCallStatus* status);
EngineBuffer brimlock_ffi_buffer_alloc(uint64_t size, EngineCallStatus* status);
EngineBuffer brimlock_ffi_buffer_reserve(EngineBuffer buffer, uint64_t additional, EngineCallStatus* status);

/* The calling convention's version; the host refuses any other. */
uint32_t brimlock_ffi_contract_version(void);

#define BRIMLOCK_FFI_FUTURE_KIND(NAME, TYPE)                                                           \
  void brimlock_ffi_future_poll_##NAME(uint64_t handle, EngineFutureCallback callback, uint64_t data); \
  TYPE brimlock_ffi_future_complete_##NAME(uint64_t handle, EngineCallStatus* status);                 \
  void brimlock_ffi_future_cancel_##NAME(uint64_t handle);                                             \
  void brimlock_ffi_future_free_##NAME(uint64_t handle);

BRIMLOCK_FFI_FUTURE_KIND(u8, uint8_t)
BRIMLOCK_FFI_FUTURE_KIND(i8, int8_t)
BRIMLOCK_FFI_FUTURE_KIND(u16, uint16_t)
BRIMLOCK_FFI_FUTURE_KIND(i16, int16_t)
BRIMLOCK_FFI_FUTURE_KIND(u32, uint32_t)
BRIMLOCK_FFI_FUTURE_KIND(i32, int32_t)
BRIMLOCK_FFI_FUTURE_KIND(u64, uint64_t)
BRIMLOCK_FFI_FUTURE_KIND(i64, int64_t)
BRIMLOCK_FFI_FUTURE_KIND(f32, float)
BRIMLOCK_FFI_FUTURE_KIND(f64, double)
BRIMLOCK_FFI_FUTURE_KIND(buffer, EngineBuffer)
BRIMLOCK_FFI_FUTURE_KIND(none, void)

#undef BRIMLOCK_FFI_FUTURE_KIND

#ifdef __cplusplus
}
#endif

#endif
