// A file access that passes every call on to another one. Test doubles derive
// from it and override only the calls they count, hold or fail.
#pragma once

#include "engine/file/file_access.h"

namespace vmk {

class forwarding_access : public isl_file_access {
public:
    explicit forwarding_access(isl_file_access* inner) : inner_(inner) {}

    bool open_read(const char* path, handle h) override { return inner_->open_read(path, h); }
    bool create_write(const char* path, handle h) override { return inner_->create_write(path, h); }
    bool remove(const char* path) override { return inner_->remove(path); }
    bool close(handle h) override { return inner_->close(h); }
    bool exists(const char* path) override { return inner_->exists(path); }
    s64 read(handle h, void* buffer, u32 count) override { return inner_->read(h, buffer, count); }
    s64 write(handle h, const void* buffer, u32 count) override {
        return inner_->write(h, buffer, count);
    }
    s64 size(handle h) override { return inner_->size(h); }
    s64 seek(handle h, s64 distance, bool relative) override {
        return inner_->seek(h, distance, relative);
    }
    s64 read_at(handle h, void* buffer, u32 count, s64 position) override {
        return inner_->read_at(h, buffer, count, position);
    }

protected:
    isl_file_access* inner_;
};

}  // namespace vmk
