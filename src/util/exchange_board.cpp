#include "src/util/exchange_board.h"

#include <cstring>
#include <new>

#include "engine/core/assert.h"
#include "src/memory/alloc.h"

namespace util {

constinit ExchangeBoard* g_exchange_board = nullptr;

namespace {

// The board's slot n, or null (a refused slot number asserts).
ExchangeRecord* slot(vmk::u32 n) {
    if (g_exchange_board == nullptr) {
        return nullptr;
    }
    if (n >= k_exchange_slots) {
        VMK_ASSERT(false, "exchange board: slot number out of range");
        return nullptr;
    }
    return &g_exchange_board->slots[n];
}

}  // namespace

void create_exchange_board() {
    if (g_exchange_board != nullptr) {
        return;
    }
    mem_push_heap(k_heap_instance, 0, 0);
    ExchangeBoard* board = new (std::nothrow) ExchangeBoard{};
    mem_pop_heap();
    g_exchange_board = board;
    reset_exchange_board();
}

void destroy_exchange_board() {
    delete g_exchange_board;
    g_exchange_board = nullptr;
}

void reset_exchange_board() {
    if (g_exchange_board == nullptr) {
        return;
    }
    snapshot_system_data();
    for (ExchangeRecord& record : g_exchange_board->slots) {
        record.flag = 0;
    }
}

void snapshot_system_data() {
    if (g_exchange_board == nullptr) {
        return;
    }
    if (const vmk::u8* image = save_data::seam().system_data_image(); image != nullptr) {
        std::memcpy(g_exchange_board->snapshot, image, save_data::k_system_data_bytes);
    }
}

vmk::u32 system_data_changed() {
    if (g_exchange_board == nullptr) {
        return 0;
    }
    const vmk::u8* image = save_data::seam().system_data_image();
    if (image == nullptr) {
        return 0;
    }
    return std::memcmp(g_exchange_board->snapshot, image, save_data::k_system_data_bytes) != 0 ? 1
                                                                                               : 0;
}

void save_system_data_if_changed() {
    if (system_data_changed() == 0) {
        return;
    }
    if (save_data::seam().save_system_data() == 0) {
        snapshot_system_data();
    }
}

vmk::u32 set_exchange_slot(vmk::u32 n, const ExchangeRecord* record) {
    ExchangeRecord* target = slot(n);
    if (target == nullptr || record == nullptr) {
        return 0;
    }
    std::memcpy(target->words, record->words, sizeof(target->words));
    target->flag = 1;
    return 1;
}

vmk::u32 take_exchange_slot(vmk::u32 n, ExchangeRecord* out) {
    ExchangeRecord* source = slot(n);
    if (source == nullptr || out == nullptr) {
        return 0;
    }
    const vmk::u32 flag = source->flag;
    *out = *source;
    source->flag = 0;
    return flag;
}

vmk::u32 is_exchange_slot_set(vmk::u32 n) {
    const ExchangeRecord* record = slot(n);
    return record != nullptr ? record->flag : 0;
}

ExchangeRecord* peek_exchange_slot(vmk::u32 n) {
    ExchangeRecord* record = slot(n);
    return record != nullptr && record->flag != 0 ? record : nullptr;
}

}  // namespace util
