// Semaphores and events that block in the kernel, with waits that time out.
#pragma once

#include <cstdint>

namespace platform::sync {

inline constexpr std::uint32_t k_infinite = 0xFFFFFFFFu;

struct semaphore;
struct event;

// A counting semaphore with `initial` counts, at most `maximum`; null when
// initial > maximum or without memory.
semaphore* semaphore_create(std::uint32_t initial, std::uint32_t maximum);
void semaphore_destroy(semaphore* s);

// Adds `count`; false (and nothing added) for 0 or when the maximum would be passed.
bool semaphore_release(semaphore* s, std::uint32_t count);

// Takes one count, waiting up to `timeout_ms` (k_infinite: no limit, 0: only
// try); false when the time ran out.
bool semaphore_wait(semaphore* s, std::uint32_t timeout_ms);

// An event: manual-reset events stay signalled until reset and release every
// waiter; auto-reset events release one waiter and clear themselves.
event* event_create(bool manual_reset, bool signalled);
void event_destroy(event* e);
void event_set(event* e);
void event_reset(event* e);

// Waits up to `timeout_ms` for the event; false when the time ran out.
bool event_wait(event* e, std::uint32_t timeout_ms);

}  // namespace platform::sync
