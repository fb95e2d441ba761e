#include "src/file/file_sbb.h"

#include <cctype>
#include <cstring>
#include <utility>

#include "engine/core/parse.h"
#include "engine/file/path.h"
#include "engine/file/refusal.h"
#include "engine/gs/gs_service.h"
#include "src/file/file_manager.h"
#include "src/memory/alloc.h"
#include "src/ui/ui_service.h"

using vmk::s32;
using vmk::u32;

namespace {

constexpr const char* k_list_what = "2d: texture list";
constexpr s32 k_clamp = 0;
constexpr s32 k_keep = -1;
constexpr s32 k_sprite_filter = 1;

std::string lower(std::string s) {
    for (char& c : s) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

// The file name after the last '/'.
const char* file_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

bool ends_with(const std::string& text, const std::string& tail) {
    return tail.size() <= text.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool is_dds(const char* member) { return std::strstr(lower(member).c_str(), ".dds") != nullptr; }

// The member read whole (heap 1), or null.
void* read_member(const char* member, u32* bytes) {
    CFileManager* manager = CFileManager::Get();
    *bytes = 0;
    return manager == nullptr ? nullptr
                              : manager->ReadFileSync(member, k_heap_readbuf, 0, false, nullptr,
                                                      FILE_WHOLE_FILE, bytes, true);
}

// Splits a NUL-terminated text into lines (CR LF or LF; a last line without
// an end counts; the CR is not part of the line).
std::vector<std::string> split_lines(const char* text) {
    std::vector<std::string> lines;
    const char* p = text;
    while (*p != '\0') {
        const char* end = std::strchr(p, '\n');
        const char* stop = end != nullptr ? end : p + std::strlen(p);
        const char* cut = stop > p && stop[-1] == '\r' ? stop - 1 : stop;
        lines.emplace_back(p, cut);
        if (end == nullptr) {
            break;
        }
        p = end + 1;
    }
    return lines;
}

}  // namespace

// ---- CFileSbb ----

CFileSbb::CFileSbb(const char* file_path, int heap_id, s32 group, s32 slot, void* data_block)
    : CFileArchiveTex(file_path, heap_id, group, nullptr, FILE_MODE_READ, 0, 0, 1),
      scene_slot(slot),
      scene_data(data_block) {}

CFileSbb::~CFileSbb() {
    if (!HasFlag(FILE_LOADED)) {
        CancelAndWait();
    }
    for (const s32 texture : handles) {
        vmk::gs_release_texture(texture);
    }
    for (const auto& [name, texture] : pending_) {
        vmk::gs_release_texture(texture);
    }
    ui::seam().scene_free_data(scene_data);
    scene_data = nullptr;
}

bool CFileSbb::ParseList(const char* text, u32 bytes, const char** why) {
    list_count = -1;
    handles.clear();
    names.clear();
    list_names.clear();
    // The copy this parse reads: the loaded bytes end in no NUL of their own.
    const std::string copy(text, bytes);
    const std::vector<std::string> lines = split_lines(copy.c_str());
    const char* end = nullptr;
    const std::string first = lines.empty() ? std::string() : lines[0];
    const s32 count = vmk::str_parse_int(first.c_str(), &end, 10);
    if (end == first.c_str() || count < 0) {
        *why = "bad count";
        return false;
    }
    const u32 available = lines.size() > 2 ? static_cast<u32>(lines.size() - 2) : 0;
    if (static_cast<u32>(count) > available) {
        *why = "more names counted than lines";
        return false;
    }
    list_count = count;
    handles.assign(static_cast<u32>(count), -1);
    names.resize(static_cast<u32>(count));
    for (u32 i = 0; i < static_cast<u32>(count); ++i) {
        const std::string& line = lines[2 + i];
        if (!line.empty() && lower(line).find(".dds") != std::string::npos) {
            names[i] = lower(line);
        }
        char stem[vmk::k_path_max];
        vmk::path_part(stem, sizeof stem, line.c_str(),
                       vmk::k_path_part_stem | vmk::k_path_part_lower);
        list_names.emplace_back(stem);
    }
    return true;
}

void CFileSbb::Store(const char* member, s32 texture) {
    const std::string name = lower(file_name(member));
    for (u32 i = 0; i < names.size(); ++i) {
        if (!names[i].empty() && ends_with(name, names[i])) {
            vmk::gs_release_texture(handles[i]);
            handles[i] = texture;
            return;
        }
    }
    vmk::gs_release_texture(texture);
}

void CFileSbb::OnMember(const char* member) {
    if (GetStatus() != FILE_STATUS_OK) {
        return;
    }
    if (member == nullptr) {
        if (!HasFlag(FILE_FOREIGN_BUFFER)) {
            mem_free(data);
        }
        data = nullptr;
        for (const auto& [name, texture] : pending_) {
            Store(name.c_str(), texture);
        }
        pending_.clear();
        Deliver();
        return;
    }
    u32 bytes = 0;
    void* block = read_member(member, &bytes);
    if (block == nullptr) {
        return;
    }
    if (is_dds(member)) {
        const s32 texture = archive_texture_from_image(block, bytes, member, texture_group);
        if (texture >= 0) {
            vmk::gs_seam().texture_set_address(texture, k_clamp, k_clamp, k_keep);
            if (list_count < 0) {
                pending_.emplace_back(member, texture);
            } else {
                Store(member, texture);
            }
        }
    } else {
        const char* why = nullptr;
        if (!ParseList(static_cast<const char*>(block), bytes, &why)) {
            vmk::report_refusal(k_list_what, {why, 0}, bytes, member, block);
        }
    }
    mem_free(block);
}

void CFileSbb::Release() {
    if (!Succeeded()) {
        Cancel();
        Wait();
    }
    ui::seam().scene_free_data(scene_data);
    scene_data = nullptr;
}

u32 CFileSbb::FindListName(const char* name) const {
    for (u32 i = 0; name != nullptr && i < list_names.size(); ++i) {
        if (list_names[i] == name) {
            return i;
        }
    }
    return k_not_found;
}

void CFileSbb::Deliver() {
    ui::seam().scene_set_textures(scene_slot, scene_data,
                                  handles.empty() ? nullptr : handles.data(),
                                  static_cast<u32>(handles.size()));
}

// ---- CFileSpriteArchive ----

CFileSpriteArchive::CFileSpriteArchive(const char* file_path, int heap_id, s32 group,
                                       const char* given_folder)
    : CFileArchiveTex(file_path, heap_id, group, given_folder, FILE_MODE_READ, 0, 0, 1) {}

CFileSpriteArchive::~CFileSpriteArchive() {
    if (!HasFlag(FILE_LOADED)) {
        CancelAndWait();
    }
    for (Registration& r : registrations) {
        if (r.texture >= 0) {
            ui::seam().unregister_texture({r.id, 0, r.texture, 0});
            r.texture = -1;
        }
    }
}

void CFileSpriteArchive::OnMember(const char* member) {
    const MemberTexture* before = member_tail;
    CFileArchiveTex::OnMember(member);
    if (member == nullptr || member_tail == nullptr || member_tail == before ||
        member_tail->texture < 0) {
        return;
    }
    char name[vmk::k_path_max];
    vmk::path_part(name, sizeof name, member, vmk::k_path_part_name);
    const u32 id = ui::seam().find_texture_id_by_name(name);
    if (id >= k_records) {
        return;
    }
    Registration& r = registrations[id];
    if (r.texture >= 0) {
        ui::seam().unregister_texture({r.id, 0, r.texture, 0});
    }
    r = {id, 0, member_tail->texture, 0};
    vmk::gs_seam().texture_set_address(r.texture, k_clamp, k_clamp, k_keep);
    vmk::gs_seam().texture_set_filter(r.texture, k_sprite_filter);
    ui::seam().register_texture({r.id, 0, r.texture, 0});
}
