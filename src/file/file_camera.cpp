#include "src/file/file_camera.h"

#include <cstring>
#include <memory>
#include <new>

#include "engine/core/assert.h"
#include "engine/core/parse.h"
#include "engine/core/str.h"
#include "src/memory/alloc.h"

namespace {

using vmk::u32;

struct kind_entry {
    const char* keyword;
    u32 kind;
    u32 sub_cameras;
    const char* class_name;
};

// In the order the reader tests them.
constexpr kind_entry k_kinds[] = {
    {"ALLEY", CAMERA_KIND_ALLEY, 1, "CCameraAlley"},
    {"PAN", CAMERA_KIND_PAN, 2, "CCameraPan"},
    {"FIXED", CAMERA_KIND_FIXED, 2, "CCameraFixed"},
    {"RAIL", CAMERA_KIND_RAIL, 2, "CCameraRail"},
    {"PATH", CAMERA_KIND_PATH, 16, "CCameraPath"},
    {"CHASE", CAMERA_KIND_CHASE, 16, "CCameraChase"},
    {"BOTH", CAMERA_KIND_BOTH, 4, "CCameraBoth"},
    {"STRAIGHT", CAMERA_KIND_STRAIGHT, 2, "CCameraStraight"},
    {"QUAD", CAMERA_KIND_QUAD, 4, "CCameraQuad"},
    {"SQUARE", CAMERA_KIND_SQUARE, 4, "CCameraSquare"},
    {"DEFAULT", CAMERA_KIND_DEFAULT, 1, "CCameraDefault"},
    {"OFFSTREET", CAMERA_KIND_OFFSTREET, 1, "CCameraOffStreet"},
};

// Token characters: '-', '.', digits and upper-case letters; every other byte
// but the NUL separates tokens.
bool is_token(char c) {
    return c == '-' || c == '.' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
}

const char* skip_token(const char* p) {
    while (is_token(*p)) {
        ++p;
    }
    return p;
}

const char* skip_separators(const char* p) {
    while (*p != '\0' && !is_token(*p)) {
        ++p;
    }
    return p;
}

// The key matches when the text at `p` begins with its letters.
bool starts_with(const char* p, const char* key) {
    return std::strncmp(p, key, std::strlen(key)) == 0;
}

// Past the key's token and its separators: where the value starts.
const char* value_start(const char* p) { return skip_separators(skip_token(p)); }

// Past the value's token and its separators.
const char* after_value(const char* p) { return skip_separators(skip_token(p)); }

// The reader: at `p` inside a NUL-terminated upper-cased copy.
class reader {
public:
    reader(CameraFileData& d, const char* text) : d_(d), p_(text) {}

    void run() {
        while (*p_ != '\0') {
            const char* pass_start = p_;
            if (take("ID")) {
                d_.camera_id = vmk::str_to_uint(value());
            }
            if (starts_with(p_, "NAME")) {
                p_ = value_start(p_);
            }
            bool kind_matched = false;
            for (const kind_entry& k : k_kinds) {
                if (starts_with(p_, k.keyword)) {
                    d_.kind = k.kind;
                    d_.camera_count = k.sub_cameras;
                    p_ = value_start(p_);
                    kind_matched = true;
                    break;
                }
            }
            if (!kind_matched && d_.kind == CAMERA_KIND_NONE) {
                return;  // the kind must come first
            }
            keys();
            if (p_ == pass_start) {
                p_ = after_value(p_);
            }
        }
    }

private:
    bool take(const char* key) {
        if (!starts_with(p_, key)) {
            return false;
        }
        p_ = value_start(p_);
        return true;
    }

    // The value at the current position; moves past it.
    const char* value() {
        const char* v = p_;
        p_ = after_value(p_);
        return v;
    }

    float number() { return vmk::str_to_float(value()); }

    u32 index() const { return d_.camera_index < CAMERA_DATA_MAX_SUB ? d_.camera_index : 0; }

    void keys() {
        if (take("CAM")) {
            const u32 n = vmk::str_to_uint(value());
            const u32 count = d_.camera_count != 0 ? d_.camera_count : 1;
            d_.camera_index = n < count ? n : count - 1;
        }
        if (take("PERS")) {
            d_.pers[index()] = number();
            d_.given |= CAMERA_GIVEN_PERS;
        }
        if (take("PX")) {
            d_.position[index()][0] = number();
        }
        if (take("PY")) {
            d_.position[index()][1] = number();
        }
        if (take("PZ")) {
            d_.position[index()][2] = number();
        }
        if (take("IX")) {
            d_.interest[index()][0] = number();
        }
        if (take("IY")) {
            d_.interest[index()][1] = number();
        }
        if (take("IZ")) {
            d_.interest[index()][2] = number();
        }
        given_float("MINH", d_.min_h, CAMERA_GIVEN_MINH);
        given_float("MAXH", d_.max_h, CAMERA_GIVEN_MAXH);
        given_float("INIH", d_.init_h, CAMERA_GIVEN_INIH);
        given_float("INID", d_.init_d, CAMERA_GIVEN_INID);
        given_float("MINT", d_.min_t, CAMERA_GIVEN_MINT);
        given_float("MAXT", d_.max_t, CAMERA_GIVEN_MAXT);
        if (take("OFSY")) {
            const float y = number();
            d_.offset[0] = 0.0f;
            d_.offset[1] = y;
            d_.offset[2] = 0.0f;
            d_.offset[3] = 0.0f;
            d_.given |= CAMERA_GIVEN_OFSY;
        }
        given_float("FOLLOW", d_.follow, CAMERA_GIVEN_FOLLOW);
        if (take("LINEARSPEED")) {
            d_.interp_mode = CAMERA_INTERP_LINEARSPEED;
            d_.interp_speed = number();
        }
        if (take("CURVESPEED")) {
            d_.interp_mode = CAMERA_INTERP_CURVESPEED;
            d_.interp_speed = number();
        }
        if (take("LINEAR")) {
            d_.interp_mode = CAMERA_INTERP_LINEAR;
            d_.interp_value = number();
        }
        if (take("CURVE")) {
            d_.interp_mode = CAMERA_INTERP_CURVE;
            d_.interp_value = number();
        }
        given_float("INITDEG", d_.init_deg, CAMERA_GIVEN_INITDEG);
        if (take("RANGEIN")) {
            d_.range_in = vmk::str_to_uint(value());
            d_.given |= CAMERA_GIVEN_RANGEIN;
        }
        if (take("NOCHAIN")) {
            d_.chain = vmk::str_to_uint(value()) == 0 ? 1 : 0;
            d_.given |= CAMERA_GIVEN_NOCHAIN;
        }
    }

    void given_float(const char* key, float& field, u32 bit) {
        if (take(key)) {
            field = number();
            d_.given |= bit;
        }
    }

    CameraFileData& d_;
    const char* p_;
};

}  // namespace

const char* camera_kind_class_name(u32 kind) {
    for (const kind_entry& k : k_kinds) {
        if (k.kind == kind) {
            return k.class_name;
        }
    }
    return nullptr;
}

CameraFileData::CameraFileData() {
    for (u32 i = 0; i < CAMERA_DATA_MAX_SUB; ++i) {
        pers[i] = CAMERA_DATA_NO_PERS;
        for (u32 k = 0; k < 4; ++k) {
            position[i][k] = CAMERA_DATA_NO_POINT;
            interest[i][k] = CAMERA_DATA_NO_POINT;
        }
    }
}

void CameraFileData::ReadText(const void* text, u32 size) {
    if (text == nullptr || size == 0) {
        return;
    }
    // A NUL-terminated copy of the text up to its first NUL, never past
    // `size`; keys are matched upper-cased.
    const void* nul = std::memchr(text, 0, size);
    const std::size_t length = nul != nullptr
                                   ? static_cast<std::size_t>(static_cast<const char*>(nul) -
                                                              static_cast<const char*>(text))
                                   : size;
    mem_push_heap(k_heap_instance, 0, 0);
    std::unique_ptr<char[]> copy(new (std::nothrow) char[length + 1]);
    mem_pop_heap();
    if (copy == nullptr) {
        return;
    }
    std::memcpy(copy.get(), text, length);
    copy[length] = '\0';
    vmk::str_upper(copy.get());
    reader(*this, copy.get()).run();
}

u32 CameraFileData::CreateCamera() {
    const char* class_name = camera_kind_class_name(kind);
    CCameraServices* services = camera_services();
    if (class_name == nullptr || services == nullptr) {
        return 0;
    }
    CCameraDataKind* camera = services->CreateCameraKind(kind);
    if (camera == nullptr) {
        return 0;
    }
    services->SetName(camera, class_name);
    services->AddToRegistry(camera);
    services->StartEntity(camera);
    const u32 id = services->RegisterCamera(camera);
    if (id == 0) {
        return 0;
    }
    camera = services->FindCamera(id);
    VMK_ASSERT(camera != nullptr, "camera data: the registered camera cannot be found");
    if (camera == nullptr) {
        return id;
    }

    // Sub-cameras given a "PERS" value, in index order.
    u32 listed = 0;
    const u32 count = camera_count < CAMERA_DATA_MAX_SUB ? camera_count : CAMERA_DATA_MAX_SUB;
    for (u32 i = 0; i < count; ++i) {
        if (pers[i] == CAMERA_DATA_NO_PERS) {
            continue;
        }
        camera->SetPers(i, pers[i]);
        camera->SetPosition(i, position[i]);
        camera->SetInterest(i, interest[i]);
        ++listed;
    }
    camera->sub_camera_count = listed;

    if ((given & CAMERA_GIVEN_MINH) != 0 && (given & CAMERA_GIVEN_MAXH) != 0) {
        if (init_h < min_h) {
            init_h = min_h;
        }
        if (init_h > max_h) {
            init_h = max_h;
        }
    }
    if ((given & CAMERA_GIVEN_MINH) != 0) {
        camera->min_h = min_h;
    }
    if ((given & CAMERA_GIVEN_MAXH) != 0) {
        camera->max_h = max_h;
    }
    if ((given & CAMERA_GIVEN_INIH) != 0) {
        camera->init_h = init_h;
    }
    if ((given & CAMERA_GIVEN_INID) != 0) {
        camera->init_d = init_d;
    }
    if ((given & CAMERA_GIVEN_MINT) != 0) {
        camera->min_t = min_t;
    }
    if ((given & CAMERA_GIVEN_MAXT) != 0) {
        camera->max_t = max_t;
    }
    if ((given & CAMERA_GIVEN_OFSY) != 0) {
        for (u32 k = 0; k < 4; ++k) {
            camera->offset[k] = offset[k];
        }
    }
    if ((given & CAMERA_GIVEN_FOLLOW) != 0) {
        camera->follow = follow < 0.0f ? 0.0f : (follow > 1.0f ? 1.0f : follow);
    }
    if ((given & CAMERA_GIVEN_INITDEG) != 0) {
        camera->init_deg = init_deg;
    }
    if ((given & CAMERA_GIVEN_RANGEIN) != 0) {
        camera->range_in = range_in;
    }
    if ((given & CAMERA_GIVEN_NOCHAIN) != 0) {
        camera->chain = chain;
    }
    camera->interp_mode = interp_mode;
    camera->interp_value = interp_value;
    camera->interp_speed = interp_speed;
    camera->given = given;
    camera->camera_id = camera_id;
    camera->ApplyData();
    return id;
}

CFileCameraData::CFileCameraData(const char* path, int heap_id, int file_mode, int blocking)
    : CFileBase(path, heap_id, file_mode, blocking) {}

void CFileCameraData::OnLoaded(u32 loaded_size, vmk::u8 loaded_status, u32) {
    if (loaded_status == FILE_STATUS_OK && data != nullptr) {
        ReadText(data, loaded_size);
    }
}
