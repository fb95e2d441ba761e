// libFuzzer target for the movie opener: arbitrary bytes opened as a movie,
// played on the manual clock into small exact-size planes (frames larger
// than them are clipped), until it ends, fails or a bounded number of steps
// has passed; then stopped.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/debug_output/debug_output.h"
#include "platform/movie/movie.h"

namespace mv = platform::movie;
namespace se = platform::sound_engine;

namespace {

using fuzz::check;

class bytes_file final : public se::file_source {
public:
    bytes_file(const std::uint8_t* data, std::size_t size) : bytes_(data, data + size) {}
    se::s64 size() override { return se::s64(bytes_.size()); }
    se::s64 read_at(void* buffer, se::u64 count, se::u64 offset) override {
        if (offset >= bytes_.size()) {
            return 0;
        }
        const std::size_t n = count < bytes_.size() - offset ? count : bytes_.size() - offset;
        std::memcpy(buffer, bytes_.data() + offset, n);
        return se::s64(n);
    }

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    platform::debug_output::set_sink([](const char*, void*) {}, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> planes[3] = {std::vector<std::uint8_t>(16 * 8),
                                           std::vector<std::uint8_t>(8 * 4),
                                           std::vector<std::uint8_t>(8 * 4)};
    const mv::dest_plane dst[3] = {{planes[0].data(), 16, 16, 8, planes[0].size()},
                                   {planes[1].data(), 8, 8, 4, planes[1].size()},
                                   {planes[2].data(), 8, 8, 4, planes[2].size()}};
    mv::player p;
    p.set_manual_timer(1.0 / 30.0);
    p.open(std::make_unique<bytes_file>(data, size), "fuzz.mkv", 0);
    p.start();
    int last = -1;
    for (int step = 0; step < 400; ++step) {
        p.service();
        const mv::status s = p.get_status();
        if (s == mv::status::play_end || s == mv::status::error) {
            break;
        }
        const int n = p.copy_due_frame(dst);
        if (n >= 0) {
            last = n;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    mv::movie_info info;
    if (p.info(&info)) {
        check(info.width > 0 && info.height > 0 && info.frames >= 0);
    }
    check(last >= -1);
    check(p.stop_and_wait(5000));
    return 0;
}
