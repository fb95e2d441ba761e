// Runs a fuzz target without libFuzzer: every file named on the command line,
// and every file in every folder named (sorted by name, not recursing), is
// one input handed to the target once. The target's checks trap on a fault;
// the sanitizers of the build report theirs. Exit code 0 once every input ran,
// 2 for a path that cannot be read or when no input was found (an empty or
// missing corpus is a mistake, not a pass).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

namespace fsys = std::filesystem;

bool read_input(const fsys::path& path, std::vector<std::uint8_t>* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    out->assign(std::istreambuf_iterator<char>(in), {});
    return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize != nullptr) {
        LLVMFuzzerInitialize(&argc, &argv);
    }
    std::vector<fsys::path> inputs;
    for (int i = 1; i < argc; ++i) {
        std::error_code ec;
        const fsys::path named = argv[i];
        if (fsys::is_directory(named, ec)) {
            std::vector<fsys::path> found;
            for (const auto& entry : fsys::directory_iterator(named, ec)) {
                if (entry.is_regular_file(ec)) {
                    found.push_back(entry.path());
                }
            }
            std::sort(found.begin(), found.end());
            inputs.insert(inputs.end(), found.begin(), found.end());
        } else if (fsys::is_regular_file(named, ec)) {
            inputs.push_back(named);
        } else {
            std::fprintf(stderr, "replay: %s: no such file or folder\n", argv[i]);
            return 2;
        }
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "replay: no inputs\n");
        return 2;
    }
    std::vector<std::uint8_t> data;
    for (const fsys::path& path : inputs) {
        if (!read_input(path, &data)) {
            std::fprintf(stderr, "replay: %s: cannot be read\n", path.c_str());
            return 2;
        }
        std::printf("replay: %s (%zu bytes)\n", path.c_str(), data.size());
        std::fflush(stdout);
        // A block of exactly the input's size, as libFuzzer hands it over (an
        // empty input still gets a valid pointer).
        std::vector<std::uint8_t> exact(data);
        static std::uint8_t none = 0;
        LLVMFuzzerTestOneInput(exact.empty() ? &none : exact.data(), exact.size());
    }
    std::printf("replay: %zu inputs\n", inputs.size());
    return 0;
}
