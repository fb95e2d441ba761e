// Files for the engine: the host's files, memory blocks, binders, loaders
// and cue sheets read through them.
#include <cstdio>
#include <cstring>

#include "platform/debug_output/refusal.h"
#include "platform/files/files.h"
#include "platform/sound_engine/engine_internal.h"

namespace platform::sound_engine {
namespace {

class host_source final : public file_source {
public:
    explicit host_source(platform::files::file f) : f_(f) {}
    ~host_source() override { platform::files::close(f_); }
    s64 size() override { return platform::files::size(f_); }
    s64 read_at(void* buffer, u64 count, u64 offset) override {
        return platform::files::read_at(f_, buffer, count, offset);
    }

private:
    platform::files::file f_;
};

class host_files final : public file_system {
public:
    std::unique_ptr<file_source> open(const char* path) override {
        const platform::files::file f = platform::files::open(
            path, platform::files::k_access_read, platform::files::creation::open_existing);
        if (!platform::files::is_open(f)) {
            return nullptr;
        }
        return std::make_unique<host_source>(f);
    }
};

class block_source final : public file_source {
public:
    block_source(const void* data, std::size_t size)
        : data_(static_cast<const u8*>(data)), size_(size) {}
    s64 size() override { return s64(size_); }
    s64 read_at(void* buffer, u64 count, u64 offset) override {
        if (offset >= size_) {
            return 0;
        }
        const u64 n = std::min<u64>(count, size_ - offset);
        std::memcpy(buffer, data_ + offset, n);
        return s64(n);
    }

private:
    const u8* data_;
    std::size_t size_;
};

// Reads `count` bytes at `offset`; false when the file ends before them.
bool read_exact(file_source& f, u8* out, u64 count, u64 offset) {
    u64 done = 0;
    while (done < count) {
        const s64 n = f.read_at(out + done, count - done, offset + done);
        if (n <= 0) {
            return false;
        }
        done += u64(n);
    }
    return true;
}

// A wave's bytes inside its bank's file.
class bank_slice final : public file_source {
public:
    bank_slice(std::shared_ptr<bank_file> file, u64 base, u64 bytes)
        : file_(std::move(file)), base_(base), bytes_(bytes) {}
    s64 size() override { return s64(bytes_); }
    s64 read_at(void* buffer, u64 count, u64 offset) override {
        if (offset >= bytes_) {
            return 0;
        }
        std::lock_guard<std::mutex> hold(file_->mutex);
        return file_->file->read_at(buffer, std::min(count, bytes_ - offset), base_ + offset);
    }

private:
    std::shared_ptr<bank_file> file_;
    u64 base_;
    u64 bytes_;
};

// The most of a wave bank's header and wave table read to stream its waves.
constexpr u64 k_max_bank_index = u64{32} << 20;

}  // namespace

std::unique_ptr<file_source> bank_wave_source(std::shared_ptr<bank_file> file, u64 offset,
                                              u64 bytes) {
    return std::make_unique<bank_slice>(std::move(file), offset, bytes);
}

file_system& host_file_system() {
    static host_files files;
    return files;
}

std::unique_ptr<file_source> memory_source(const void* data, std::size_t size) {
    return std::make_unique<block_source>(data, size);
}

// ---- binders ----

binder::binder(file_system& files, std::string root) : files_(files), root_(std::move(root)) {}

std::string binder::full_path(const char* path) const {
    if (root_.empty()) {
        return path;
    }
    return root_ + (root_.back() == '/' ? "" : "/") + path;
}

std::unique_ptr<file_source> binder::open(const char* path) const {
    if (path == nullptr) {
        return nullptr;
    }
    return files_.open(full_path(path).c_str());
}

s64 binder::file_size(const char* path) const {
    auto f = open(path);
    return f != nullptr ? f->size() : -1;
}

int binder::bind_file(const char* path) {
    const int id = next_id_++;
    binds_.emplace_back(id, file_size(path) >= 0 ? bind_status::complete : bind_status::failed);
    return id;
}

bind_status binder::status(int bind_id) const {
    for (const auto& [id, st] : binds_) {
        if (id == bind_id) {
            return st;
        }
    }
    return bind_status::none;
}

void binder::unbind(int bind_id) {
    std::erase_if(binds_, [bind_id](const auto& b) { return b.first == bind_id; });
}

// ---- loaders ----

struct loader::state {
    std::atomic<load_status> status{load_status::stopped};
    std::atomic<u64> loaded{0};
};

loader::loader(engine& e) : engine_(e), state_(std::make_shared<state>()) {}

loader::~loader() {
    // The job holds the state, not the loader; only the buffer must outlive
    // a read in progress.
    while (state_->status.load(std::memory_order_acquire) == load_status::loading &&
           engine_.initialized()) {
        std::this_thread::yield();
    }
}

bool loader::load(const binder& b, const char* path, u64 offset, u64 count, void* buffer) {
    if (state_->status.load(std::memory_order_acquire) == load_status::loading) {
        return false;
    }
    state_->loaded.store(0, std::memory_order_relaxed);
    state_->status.store(load_status::loading, std::memory_order_release);
    std::shared_ptr<file_source> f(b.open(path));
    if (f == nullptr || !engine_.initialized()) {
        state_->status.store(load_status::error, std::memory_order_release);
        return true;
    }
    engine_.internals().post_job([st = state_, f, offset, count, buffer] {
        u64 done = 0;
        bool failed = false;
        while (done < count) {
            const s64 n = f->read_at(static_cast<u8*>(buffer) + done, count - done, offset + done);
            if (n < 0) {
                failed = true;
            }
            if (n <= 0) {
                break;
            }
            done += u64(n);
        }
        st->loaded.store(done, std::memory_order_relaxed);
        st->status.store(failed ? load_status::error : load_status::complete,
                         std::memory_order_release);
    });
    return true;
}

load_status loader::status() const { return state_->status.load(std::memory_order_acquire); }
u64 loader::loaded_bytes() const { return state_->loaded.load(std::memory_order_relaxed); }

// ---- cue sheets ----

std::unique_ptr<cue_sheet> cue_sheet::load(const void* data, std::size_t size, const char* name,
                                           const binder* bank_binder, int bank_id) {
    auto sh = std::make_shared<shared>();
    if (data == nullptr || !read_cue_sheet(data, size, name, &sh->sheet)) {
        return nullptr;
    }
    if (bank_binder != nullptr && bank_id >= 0 && bank_id <= 0xFFFF) {
        char bank_name[16];
        std::snprintf(bank_name, sizeof bank_name, "%04x.awb", unsigned(bank_id));
        // Only the bank's index is read: its waves stream from the file.
        const std::string path = bank_binder->full_path(bank_name);
        auto f = bank_binder->open(bank_name);
        const s64 size = f != nullptr ? f->size() : -1;
        std::vector<u8> head(28);
        if (size < 0 || !read_exact(*f, head.data(), std::min<u64>(u64(size), head.size()), 0)) {
            platform::debug_output::report_refusal("sound: wave bank", {"file does not read", 0}, 0,
                                                   path.c_str(), nullptr);
            return nullptr;
        }
        const u64 index = std::min<u64>(
            wave_bank_index_bytes(head.data(), std::min<u64>(u64(size), head.size())), u64(size));
        if (index > k_max_bank_index) {
            platform::debug_output::report_refusal("sound: wave bank",
                                                   {"wave table larger than 32 MiB", 16}, u64(size),
                                                   path.c_str(), nullptr);
            return nullptr;
        }
        head.resize(index);
        if (!read_exact(*f, head.data(), index, 0)) {
            platform::debug_output::report_refusal("sound: wave bank", {"file does not read", 0},
                                                   u64(size), path.c_str(), nullptr);
            return nullptr;
        }
        if (!read_wave_bank_index(head.data(), head.size(), u64(size), path.c_str(),
                                  &sh->bank_index)) {
            return nullptr;
        }
        sh->bank = std::make_shared<bank_file>();
        sh->bank->file = std::move(f);
        sh->bank_path = path;
    }
    // Every bank wave must name a wave of the bank it was made with.
    for (std::size_t i = 0; i < sh->sheet.waves.size(); ++i) {
        const wave_desc& w = sh->sheet.waves[i];
        if (!w.in_bank) {
            continue;
        }
        const char* check = nullptr;
        if (sh->bank_index.waves.empty()) {
            check = "bank waves without their wave bank";
        } else if (sh->bank_index.bank_id != sh->sheet.bank_id) {
            check = "wave bank id differs from the sheet's";
        } else if (w.offset >= sh->bank_index.waves.size()) {
            check = "bank wave index past the bank";
        } else if (sh->bank_index.waves[w.offset].channels != w.channels ||
                   sh->bank_index.waves[w.offset].frames != w.frames ||
                   sh->bank_index.waves[w.offset].rate != w.rate) {
            check = "bank wave differs from the sheet's wave";
        }
        if (check != nullptr) {
            platform::debug_output::report_refusal("sound: cue sheet", {check, 64 + i * 16}, size,
                                                   name, data);
            return nullptr;
        }
    }
    return std::unique_ptr<cue_sheet>(new cue_sheet(std::move(sh)));
}

cue_sheet::~cue_sheet() = default;

int cue_sheet::cue_count() const { return int(data_->sheet.cues.size()); }

bool cue_sheet::cue_exists(int index) const { return index >= 0 && index < cue_count(); }

bool cue_sheet::info(int index, cue_info* out) const {
    if (!cue_exists(index)) {
        return false;
    }
    const cue_desc& c = data_->sheet.cues[index];
    const wave_desc& w = data_->sheet.waves[c.wave];
    *out = {};
    out->length_ms = c.length_ms;
    out->streamed = w.in_bank;
    out->has_user_data = c.has_user_data;
    out->user_data = c.user_data;
    for (const cue_aisac& a : c.aisacs) {
        out->aisac_controls.push_back(a.control_id);
    }
    out->frames = w.frames;
    out->rate = w.rate;
    out->channels = w.channels;
    return true;
}

}  // namespace platform::sound_engine
