// libFuzzer target for voice names, voice-kind names and sound-effect names
// that carry a kind.
//
// The input is one text (a copy of exactly its bytes plus the terminating
// NUL, so AddressSanitizer sees any read past it). The run's definition
// table gives every voice sheet a cue table as long as its compiled names. A
// voice id that parses lies in range and its canonical "#<sheet>_<cue>" form
// parses to the same id; a kind that is found names the text (or begins it,
// for the prefix form).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_check.h"
#include "platform/debug_output/debug_output.h"
#include "src/sound/se_functions.h"
#include "src/sound/sound_def.h"
#include "src/sound/voice_ids.h"
#include "tools/fixtures/sound_def_writer.h"

namespace {

using fuzz::check;

constexpr std::size_t k_max_input = 4096;

// The run's table, made once.
void install_table() {
    static snd::CFileSoundDef* file = [] {
        namespace sd = fixtures::sound_def;
        sd::content c;
        c.rows.resize(48);
        c.rows[1].name = "talk";
        c.rows[2].name = "tsukkomi_voice";
        c.voice_kinds.resize(snd::k_voice_kinds);
        c.cue_tables.resize(snd::k_voice_sheets);
        for (int s = 0; s < snd::k_voice_sheets; ++s) {
            sd::cue_table t;
            t.cues.resize(static_cast<std::size_t>(snd::voice_sheet_cue_names(s)));
            c.cue_tables[static_cast<std::size_t>(s)] = t;
        }
        static fixtures::bytes image = sd::build(c);
        auto* f = new snd::CFileSoundDef("");
        check(f->Parse(image.data(), static_cast<vmk::u32>(image.size())));
        return f;
    }();
    snd::g_sound_def = file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size > k_max_input) {
        return 0;
    }
    platform::debug_output::set_sink([](const char*, void*) {}, nullptr);
    install_table();
    const std::unique_ptr<char[]> text(new char[size + 1]);
    std::memcpy(text.get(), bytes, size);
    text[size] = '\0';
    const char* t = text.get();

    const vmk::s32 id = snd::voice_id_from_name(t);
    if (id != -1) {
        const int sheet = id >> 16;
        const int cue = id & 0xFFFF;
        check(sheet >= 0 && sheet < snd::k_voice_sheets);
        check(cue < snd::voice_sheet_cue_names(sheet));
        check(std::strlen(t) < static_cast<std::size_t>(snd::k_voice_name_max));
        const std::string canonical = std::string("#") + snd::voice_sheet_name(sheet) + "_" +
                                      snd::voice_sheet_cue_name(sheet, cue);
        check(snd::voice_id_from_name(canonical.c_str()) == id);
    }
    const int sheet = snd::voice_sheet_from_prefix(t);
    if (sheet != -1) {
        const std::size_t n = std::strlen(snd::voice_sheet_name(sheet));
        check(std::strncmp(t, snd::voice_sheet_name(sheet), n) == 0 && t[n] == '_');
    }
    const vmk::s32 kind = snd::voice_kind_from_name(t);
    if (kind != snd::k_voice_kind_none) {
        check(kind >= 0 && kind < snd::k_voice_kinds);
        const char* name = snd::voice_kind_name(kind);
        check(std::strcmp(t, name) == 0 ||
              (std::strncmp(t, "voice_kind::eID_", 16) == 0 && std::strcmp(t + 16, name) == 0));
    }
    const vmk::s32 prefix = snd::voice_kind_from_prefix(t);
    if (prefix != snd::k_voice_kind_none) {
        const char* name = snd::voice_kind_name(prefix);
        check(std::strncmp(t, name, std::strlen(name)) == 0);
    }
    vmk::s32 field = 0;
    check(snd::voice_set_ref(&field, t) == id);
    // No kind has a map in this table: nothing resolves.
    check(se_id_from_name(static_cast<int>(size), t) == -1);
    return 0;
}
