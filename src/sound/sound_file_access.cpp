#include "src/sound/sound_file_access.h"

#include <string>
#include <thread>

#include "engine/file/file_object.h"
#include "engine/file/file_slots.h"
#include "src/sound/cpk_mount.h"
#include "src/sound/sound_driver.h"

namespace snd {

struct cri_file_access::read_record {
    int bind_id = 0;
    std::string path;
    std::unique_ptr<se::loader> loader;
};

namespace {

// The slot of a live engine file that carries one, else -1.
int slot_of(vmk::handle h, bool take) {
    vmk::file_object* object = vmk::file_object_of(h);
    if (object == nullptr) {
        return -1;
    }
    vmk::u32 slot = vmk::k_file_slot_none;
    if (take) {
        slot = vmk::file_slot_acquire(object);
    } else if (object->slot_tag == vmk::k_file_slot_tag) {
        slot = object->slot_index;
    }
    return slot < vmk::k_file_slot_count ? int(slot) : -1;
}

bool path_fits(const char* path) {
    return path != nullptr && std::char_traits<char>::length(path) < 260;
}

}  // namespace

cri_file_access::cri_file_access(::isl_file_access* fallback)
    : fallback_(fallback), binder_(data_file_system(), std::string()) {}

cri_file_access::~cri_file_access() {
    for (int i = 0; i < k_slots; ++i) {
        if (records_[i] != nullptr) {
            records_[i]->loader.reset();
            binder_.unbind(records_[i]->bind_id);
        }
    }
    if (::isl_file_access* previous = fallback_; previous != nullptr) {
        fallback_ = nullptr;
        previous->release();
    }
}

int cri_file_access::open_read(const char* path, vmk::handle h) {
    const int slot = slot_of(h, true);
    if (slot < 0) {
        return 0;
    }
    native_[slot] = 0;
    records_[slot].reset();
    se::engine* e = kit();
    if (e == nullptr || !path_fits(path)) {
        return 0;
    }
    auto record = std::make_unique<read_record>();
    record->path = path;
    {
        std::lock_guard<std::mutex> hold(binder_lock_);
        record->bind_id = binder_.bind_file(path);
        // The bind ends at once here; the loop keeps to the engine's contract.
        se::bind_status s;
        while ((s = binder_.status(record->bind_id)) != se::bind_status::complete &&
               s != se::bind_status::failed && s != se::bind_status::none) {
            std::this_thread::yield();
        }
        if (s != se::bind_status::complete || binder_.file_size(path) < 0) {
            binder_.unbind(record->bind_id);
            return 0;
        }
    }
    record->loader = std::make_unique<se::loader>(*e);
    if (vmk::file_object* object = vmk::file_object_of(h); object != nullptr) {
        vmk::file_object_set_position(object, 0);
    }
    records_[slot] = std::move(record);
    return 1;
}

int cri_file_access::create_write(const char* path, vmk::handle h) {
    const int slot = slot_of(h, true);
    if (slot >= 0) {
        native_[slot] = 1;
        records_[slot].reset();
    }
    return fallback_ != nullptr ? fallback_->create_write(path, h) : 0;
}

int cri_file_access::remove(const char* path) {
    return fallback_ != nullptr ? fallback_->remove(path) : 0;
}

int cri_file_access::close(vmk::handle h) {
    const int slot = slot_of(h, false);
    if (slot < 0) {
        return fallback_ != nullptr ? fallback_->close(h) : 0;
    }
    if (native_[slot] != 0) {
        native_[slot] = 0;
        return fallback_ != nullptr ? fallback_->close(h) : 0;
    }
    if (records_[slot] != nullptr) {
        records_[slot]->loader.reset();
        std::lock_guard<std::mutex> hold(binder_lock_);
        binder_.unbind(records_[slot]->bind_id);
        records_[slot].reset();
    }
    return 1;
}

int cri_file_access::exists(const char* path) {
    if (!path_fits(path)) {
        return 0;
    }
    std::lock_guard<std::mutex> hold(binder_lock_);
    return binder_.file_size(path) >= 0 ? 1 : 0;
}

vmk::s64 cri_file_access::read(vmk::handle h, void* buffer, vmk::u32 count) {
    const int slot = slot_of(h, false);
    vmk::file_object* object = vmk::file_object_of(h);
    if (slot < 0 || native_[slot] != 0 || records_[slot] == nullptr || object == nullptr ||
        buffer == nullptr) {
        return 0;
    }
    // Files still open when the sound engine has gone read nothing: their
    // loaders belonged to it.
    if (kit() == nullptr) {
        return 0;
    }
    read_record& r = *records_[slot];
    const vmk::u64 position = vmk::file_object_position(object);
    if (!r.loader->load(binder_, r.path.c_str(), position, count, buffer)) {
        return 0;
    }
    // Loads end complete or in error; either way the bytes loaded so far are
    // the answer, and the file layer judges a short read.
    while (r.loader->status() == se::load_status::loading) {
        std::this_thread::yield();
    }
    const vmk::u64 loaded = std::min<vmk::u64>(r.loader->loaded_bytes(), count);
    vmk::file_object_set_position(object, position + loaded);
    return vmk::s64(loaded);
}

vmk::s64 cri_file_access::write(vmk::handle h, const void* buffer, vmk::u32 count) {
    const int slot = slot_of(h, false);
    if (slot < 0 || native_[slot] == 0 || fallback_ == nullptr) {
        return 0;
    }
    return fallback_->write(h, buffer, count);
}

vmk::s64 cri_file_access::size(vmk::handle h) {
    const int slot = slot_of(h, false);
    if (slot >= 0 && native_[slot] != 0) {
        return fallback_ != nullptr ? fallback_->size(h) : -1;
    }
    if (slot < 0 || records_[slot] == nullptr) {
        return -1;
    }
    std::lock_guard<std::mutex> hold(binder_lock_);
    return binder_.file_size(records_[slot]->path.c_str());
}

int cri_file_access::seek(vmk::handle h, vmk::s64 distance, bool from_current) {
    const int slot = slot_of(h, false);
    if (slot >= 0 && native_[slot] != 0) {
        return fallback_ != nullptr ? fallback_->seek(h, distance, from_current) : 0;
    }
    vmk::file_object* object = vmk::file_object_of(h);
    if (slot < 0 || records_[slot] == nullptr || object == nullptr) {
        return 0;
    }
    const vmk::s64 base = from_current ? vmk::s64(vmk::file_object_position(object)) : 0;
    if (distance < 0 && base < -distance) {
        return 0;  // before the start of the file
    }
    vmk::file_object_set_position(object, vmk::u64(base + distance));
    return 1;
}

::isl_file_access* create_cri_file_access() {
    if (kit() == nullptr) {
        return nullptr;
    }
    return new cri_file_access(vmk::fs_current());
}

}  // namespace snd
