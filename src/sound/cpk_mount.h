// A mounted archive of streamed sound: the "se" archive holds the wave banks
// that cue sheets find by id ("<id, 4 hex digits>.awb"), the "speech" archive
// the speech streams.
//
// An archive "data/strmen/se.cpk" is the folder of that name without its
// extension ("data/strmen/se"), found below the data root whatever the case
// of its names. Binding starts at construction and `update` completes it:
// once the folder is there the mount is ready and knows how many files it
// holds. A folder that never appears leaves the mount not ready, and its
// files are not found; nothing reports an error.
//
// Mounts are made and updated on the main thread; `find_mount` and the
// binder may be used from any thread once the mount exists.
#pragma once

#include <memory>

#include "engine/core/types.h"
#include "platform/sound_engine/sound_engine.h"

namespace snd {

namespace se = platform::sound_engine;

// The engine's files below the data root, names matched whatever their case.
se::file_system& data_file_system();

class cpk_mount {
public:
    // `name` at most 259 bytes (longer names are cut); `path` the archive.
    cpk_mount(const char* name, const char* path);
    ~cpk_mount();
    cpk_mount(const cpk_mount&) = delete;
    cpk_mount& operator=(const cpk_mount&) = delete;

    void update();
    bool ready() const { return ready_ != 0; }
    int content_files() const { return content_files_; }
    const char* name() const { return name_; }
    const se::binder& binder() const { return *binder_; }

private:
    char name_[260]{};
    char folder_[260]{};
    std::unique_ptr<se::file_system> files_;
    std::unique_ptr<se::binder> binder_;
    int ready_ = 0;
    int content_files_ = 0;
};

// The live mount of that name, null when none.
const cpk_mount* find_mount(const char* name);

}  // namespace snd
