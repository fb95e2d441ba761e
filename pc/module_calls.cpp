#include "pc/module_calls.h"

#include "src/memory/alloc.h"

namespace mgcall {
namespace detail {

vmk::u64 entry_word(vmk::u32 word) {
    if (word < mgdll::k_module_first_word || word > mgdll::k_module_last_word ||
        !mgdll::is_loaded()) {
        return 0;
    }
    const mgdll::ModuleHostTable* table = mgdll::module_table();
    return table != nullptr ? table->words[word] : 0;
}

}  // namespace detail

const module_state_record* module_state() {
    static constexpr module_state_record k_none{0};
    const vmk::u64 address = detail::entry_word(1108);
    if (address == 0) {
        return &k_none;
    }
    const auto* record = reinterpret_cast<const module_state_record* (*)()>(address)();
    return record != nullptr ? record : &k_none;
}

bool minigame_session::construct() {
    if (game_ != nullptr) {
        return true;
    }
    mem_push_heap(k_session_heap, 0, 0);
    const auto kind = call<k_word_game_kind, vmk::s32>();
    game_ = call<k_word_create_game, void*>(kind);
    if (game_ != nullptr) {
        companion_ = call<k_word_create_companion, void*>(game_);
        call<k_word_bind>(game_, companion_);
    }
    mem_pop_heap();
    return game_ != nullptr;
}

void minigame_session::after_camera() {
    if (game_ != nullptr) {
        call<k_word_after_camera>(game_);
    }
}

void minigame_session::after_collision(vmk::u64 argument, vmk::u32 context) {
    if (game_ != nullptr) {
        call<k_word_after_collision>(game_, argument, context);
    }
}

void minigame_session::after_visible(vmk::u64 argument, vmk::u32 context) {
    if (game_ != nullptr) {
        call<k_word_after_visible>(game_, argument, context);
    }
}

void minigame_session::draw(void* render_context) {
    if (game_ != nullptr) {
        call<k_word_draw>(game_, render_context);
    }
}

vmk::s32 minigame_session::input_context() {
    const bool module_input = game_ != nullptr && call<k_word_input_query, bool>(game_);
    return module_input ? k_input_context_module : k_input_context_other;
}

void minigame_session::companion_command(vmk::s64 a, vmk::s64 b) {
    call_member<k_word_companion_command>(companion_, vmk::s32{0}, a, b);
}

void minigame_session::companion_step() { call_member<k_word_companion_step>(companion_); }

void minigame_session::destroy() {
    if (game_ != nullptr) {
        call<k_word_release_game>(game_);
    }
    game_ = nullptr;
    companion_ = nullptr;
}

}  // namespace mgcall
