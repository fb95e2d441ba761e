// The exchange board: one small global object that
// - keeps a snapshot of the 2,048-byte system data image, so that the system
//   data is written back only when it changed since the snapshot;
// - offers five mailbox slots through which parts of the game hand each other
//   a small record (a set flag and eight 32-bit words): one side sets a slot,
//   the other later checks it, reads it in place or takes it out. Which slot
//   carries what is agreed between the writer and the reader.
//
// The application initialisation creates it and the teardown destroys it;
// without a board every operation does nothing and answers 0 or null.
// Main thread only; no lock.
#pragma once

#include "engine/core/types.h"
#include "src/save_data/save_data_service.h"

namespace util {

inline constexpr vmk::u32 k_exchange_slots = 5;
inline constexpr vmk::u32 k_exchange_payload_words = 8;

// A slot's record: the set flag (non-zero when the slot holds a record), then
// the payload.
struct ExchangeRecord {
    vmk::u32 flag;
    vmk::u32 words[k_exchange_payload_words];
};
static_assert(sizeof(ExchangeRecord) == 36);

struct ExchangeBoard {
    vmk::u8 snapshot[save_data::k_system_data_bytes];
    ExchangeRecord slots[k_exchange_slots];
};
static_assert(sizeof(ExchangeBoard) == 2228);

// The board; null before creation and after destruction.
extern constinit ExchangeBoard* g_exchange_board;

// Allocates and zeroes the board under heap selection 2, publishes it, then
// resets it. Nothing when a board exists already.
void create_exchange_board();
// Frees the board and clears the pointer; nothing without a board.
void destroy_exchange_board();
// Snapshot := system data image; clears the five set flags.
void reset_exchange_board();
// Snapshot := system data image (nothing while there is no image).
void snapshot_system_data();
// 1 when the snapshot differs from the image, else 0 (also without a board or
// an image).
vmk::u32 system_data_changed();
// When the snapshot differs from the image: saves the system data and, once
// the save succeeded, takes a new snapshot (a failed save is tried again by
// the next call).
void save_system_data_if_changed();

// Slot numbers run from 0 to 4; others are refused (0 or null).
// Copies words 1-8 of `record` (word 0, the caller's flag, is not stored) into
// slot n, sets its flag to 1; 1 on success.
vmk::u32 set_exchange_slot(vmk::u32 n, const ExchangeRecord* record);
// Copies the slot (flag and payload) into `out`, clears the slot's flag and
// returns the flag it had; `out` is untouched when 0 is returned for want of
// a board.
vmk::u32 take_exchange_slot(vmk::u32 n, ExchangeRecord* out);
// The slot's set flag.
vmk::u32 is_exchange_slot_set(vmk::u32 n);
// The slot's record in place while it is set, else null; callers may read and
// write its words through the pointer.
ExchangeRecord* peek_exchange_slot(vmk::u32 n);

}  // namespace util
