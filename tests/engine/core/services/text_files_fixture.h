// A started engine with its file layer, and a temporary folder whose "user/"
// folder is the only user folder: files may be written there and nowhere else
// (the data root, the folder itself, stays read-only to the engine).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "tests/engine/file/file_layer_fixture.h"

namespace vmk::testing {

class TextFiles : public FileLayer {
protected:
    // Names of the files in a folder below the temporary folder.
    std::size_t entries_in(const std::string& folder) const {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(at(folder))) {
            ++n;
        }
        return n;
    }
};

}  // namespace vmk::testing
