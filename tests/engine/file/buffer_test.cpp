#include "engine/file/buffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/allocator.h"
#include "engine/file/file_access.h"
#include "engine/file/file_request.h"
#include "engine/file/sllz_buffer.h"
#include "tests/engine/file/file_layer_fixture.h"
#include "tests/engine/file/forwarding_access.h"
#include "tools/fixtures/sllz_writer.h"

namespace vmk {
namespace {

using namespace std::chrono_literals;
using fixtures::byte_order;
using fixtures::bytes;
using fixtures::v1_item;

// ---- helpers ---------------------------------------------------------------------------

// Counts live blocks and remembers the largest request.
class counting_allocator final : public isl_allocator {
public:
    void* allocate(std::size_t size, std::size_t alignment) override {
        u64 seen = largest.load();
        while (size > seen && !largest.compare_exchange_weak(seen, size)) {
        }
        void* p = system_alloc(size, alignment);
        if (p != nullptr) {
            live.fetch_add(1);
        }
        return p;
    }
    void* reallocate(void*, std::size_t, std::size_t) override { return nullptr; }
    void free(void* pointer) override {
        if (pointer != nullptr) {
            live.fetch_sub(1);
            system_free(pointer);
        }
    }
    std::size_t block_size(const void* pointer) override { return system_block_size(pointer); }

    std::atomic<s64> live{0};
    std::atomic<u64> largest{0};
};

// Wraps the engine's access: files may end early, reads may fail or wait.
class fault_access final : public forwarding_access {
public:
    explicit fault_access(isl_file_access* inner) : forwarding_access(inner) {}

    void end_files_at(s64 bytes) { cut_.store(bytes); }
    void fail_reads() { fail_.store(true); }
    void hold_reads() {
        std::lock_guard<std::mutex> g(m_);
        held_ = true;
    }
    void release_reads() {
        {
            std::lock_guard<std::mutex> g(m_);
            held_ = false;
        }
        cv_.notify_all();
    }
    void wait_held() {
        std::unique_lock<std::mutex> g(m_);
        cv_.wait(g, [&] { return waiting_ > 0; });
    }
    // The file handle of the read being held (0 before one is held).
    handle held_handle() const { return held_handle_.load(); }

    s64 read(handle h, void* buffer, u32 count) override {
        hold(h);
        return fail_.load() ? -1 : inner_->read(h, buffer, count);
    }
    s64 read_at(handle h, void* buffer, u32 count, s64 position) override {
        hold(h);
        if (fail_.load()) {
            return -1;
        }
        const s64 cut = cut_.load();
        if (cut >= 0) {
            if (position >= cut) {
                return 0;
            }
            if (position + count > cut) {
                count = static_cast<u32>(cut - position);
            }
        }
        return inner_->read_at(h, buffer, count, position);
    }

private:
    void hold(handle h) {
        std::unique_lock<std::mutex> g(m_);
        if (!held_) {
            return;
        }
        held_handle_.store(h);
        ++waiting_;
        cv_.notify_all();
        cv_.wait(g, [&] { return !held_; });
        --waiting_;
    }

    std::atomic<s64> cut_{-1};
    std::atomic<bool> fail_{false};
    std::atomic<handle> held_handle_{0};
    std::mutex m_;
    std::condition_variable cv_;
    bool held_ = false;
    u32 waiting_ = 0;
};

struct completion {
    std::atomic<s32> result{0};
    std::atomic<csl_buffer*> buffer{nullptr};
    std::atomic<u32> handle_seen{0};
    std::atomic<bool> release_inside{false};
    std::atomic<int> calls{0};  // counted last
};

void record(s32 result, csl_buffer* buffer, void* user_data) {
    auto* c = static_cast<completion*>(user_data);
    c->result.store(result);
    c->buffer.store(buffer);
    c->handle_seen.store(buffer->own_handle());
    if (c->release_inside.load()) {
        csl_buffer::release(buffer);
    }
    c->calls.fetch_add(1);
}

template <typename Done>
bool eventually(Done done) {
    for (int i = 0; i < 10000; ++i) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(1ms);
    }
    return done();
}

std::string as_string(const bytes& b) { return std::string(b.begin(), b.end()); }
bytes raw(const std::string& s) { return bytes(s.begin(), s.end()); }

std::string pattern_text(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; s.size() < n; ++i) {
        s += "line " + std::to_string(i % 97) + " of the table;\n";
    }
    s.resize(n);
    return s;
}

std::string u16(const std::u16string& text) {
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
}

// ---- the load modes --------------------------------------------------------------------

// Each mode loads the same files: through the file requests, through the
// default file system, and asynchronously.
class BufferLoad : public testing::FileLayer, public ::testing::WithParamInterface<u32> {
protected:
    struct outcome {
        csl_buffer* buffer = nullptr;
        bool ready = false;
    };

    bool async() const { return (GetParam() & k_buffer_async) != 0; }

    outcome load(const std::string& name, u32 flags, isl_allocator* allocator = nullptr) {
        outcome o;
        const u32 all = flags | GetParam();
        if (!async()) {
            const result r =
                csl_buffer_load(&o.buffer, at(name).c_str(), all, allocator, nullptr, nullptr);
            o.ready = succeeded(r);
            if (o.ready) {
                EXPECT_EQ(o.buffer->state(), k_buffer_ready);
            } else {
                EXPECT_EQ(o.buffer, nullptr);
            }
            return o;
        }
        completion c;
        const result r = csl_buffer_load(&o.buffer, at(name).c_str(), all, allocator, record, &c);
        EXPECT_TRUE(eventually([&] { return c.calls.load() == 1; }));
        if (failed(r)) {
            EXPECT_EQ(o.buffer, nullptr);
            EXPECT_EQ(c.result.load(), -1);
            return o;
        }
        EXPECT_EQ(c.buffer.load(), o.buffer);
        EXPECT_TRUE(eventually([&] { return o.buffer->state() != k_buffer_not_loaded; }));
        o.ready = o.buffer->state() == k_buffer_ready;
        EXPECT_EQ(c.result.load(), o.ready ? 1 : -1);
        if (!o.ready) {
            EXPECT_EQ(o.buffer->state(), k_buffer_failed);
            EXPECT_EQ(o.buffer->phase(), k_buffer_phase_failed);
            EXPECT_EQ(o.buffer->data(), nullptr);
            EXPECT_EQ(o.buffer->size(), 0u);
        }
        return o;
    }

    // Loads and expects a failure; releases what there is.
    void expect_failure(const std::string& name, u32 flags, isl_allocator* allocator = nullptr) {
        outcome o = load(name, flags, allocator);
        EXPECT_FALSE(o.ready) << name;
        csl_buffer::release(o.buffer);
    }
};

struct load_case {
    const char* name;
    std::string contents;
    u32 flags;
    std::string data;  // the bytes of [data, data + size)
    u32 room;          // zero bytes after the data before the path (unconverted loads)
};

TEST_P(BufferLoad, LoadsWholeFilesWithTerminatorsAndPath) {
    const load_case cases[] = {
        {"plain", "hello", 0, "hello", 0},
        {"empty with two zeros", "", k_buffer_two_zeros, "", 2},
        {"one zero", "abc", k_buffer_one_zero, "abc", 1},
        {"one zero wins over two", "abc", k_buffer_one_zero | k_buffer_two_zeros, "abc", 2},
        {"aligned", pattern_text(3000), 0x1000 | k_buffer_two_zeros, pattern_text(3000), 2},
        {"large", pattern_text(300000), 0, pattern_text(300000), 0},
    };
    for (const load_case& c : cases) {
        SCOPED_TRACE(c.name);
        put("f.bin", c.contents);
        outcome o = load("f.bin", c.flags);
        ASSERT_TRUE(o.ready);
        csl_buffer* b = o.buffer;
        ASSERT_EQ(b->size(), c.data.size());
        const char* data = static_cast<const char*>(b->data());
        EXPECT_EQ(std::string(data, b->size()), c.data);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data) %
                      ((c.flags & 0xFFFF) < 16 ? 16 : c.flags & 0xFFFF),
                  0u);
        for (u32 i = 0; i < c.room; ++i) {
            EXPECT_EQ(data[b->size() + i], '\0');
        }
        ASSERT_NE(b->path(), nullptr);
        EXPECT_EQ(b->path(), data + b->size() + c.room);
        EXPECT_STREQ(b->path(), at("f.bin").c_str());
        EXPECT_EQ(csl_buffer::release(b), 0u);
    }
}

TEST_P(BufferLoad, KeepsNoPathWithBit28) {
    put("f.bin", "data");
    outcome o = load("f.bin", k_buffer_no_path);
    ASSERT_TRUE(o.ready);
    EXPECT_EQ(o.buffer->path(), nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(o.buffer->data()), 4), "data");
    csl_buffer::release(o.buffer);
}

TEST_P(BufferLoad, DecodesSllzVersionsOneAndTwo) {
    const std::string text = pattern_text(150000);
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    fixtures::v2_options small_chunks;
    small_chunks.chunk_raw = 4096;
    small_chunks.order = byte_order::big;
    fixtures::v2_options stored;
    stored.mode = fixtures::chunk_mode::stored;
    const struct {
        const char* name;
        bytes block;
    } cases[] = {
        {"v1 little", fixtures::sllz_v1_encode(p, text.size())},
        {"v1 big", fixtures::sllz_v1_encode(p, text.size(), byte_order::big)},
        {"v2", fixtures::sllz_v2(p, text.size())},
        {"v2 big, small chunks", fixtures::sllz_v2(p, text.size(), small_chunks)},
        {"v2 stored", fixtures::sllz_v2(p, text.size(), stored)},
    };
    counting_allocator allocator;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put("packed.bin", as_string(c.block));
        outcome o = load("packed.bin", k_buffer_sllz | k_buffer_two_zeros, &allocator);
        ASSERT_TRUE(o.ready);
        ASSERT_EQ(o.buffer->size(), text.size());
        const char* data = static_cast<const char*>(o.buffer->data());
        EXPECT_EQ(std::string(data, text.size()), text);
        EXPECT_EQ(data[text.size()], '\0');
        EXPECT_EQ(data[text.size() + 1], '\0');
        EXPECT_STREQ(o.buffer->path(), at("packed.bin").c_str());
        csl_buffer::release(o.buffer);

        // Without bit 31 the container is loaded as it is.
        o = load("packed.bin", 0);
        ASSERT_TRUE(o.ready);
        EXPECT_EQ(std::string(static_cast<const char*>(o.buffer->data()), o.buffer->size()),
                  as_string(c.block));
        csl_buffer::release(o.buffer);
    }
    EXPECT_TRUE(eventually([&] { return allocator.live.load() == 0; }));

    // A file of 16 bytes or fewer is never taken for a container.
    const bytes header_only = fixtures::sllz_header(1, 0, 16);
    put("header.bin", as_string(header_only));
    outcome o = load("header.bin", k_buffer_sllz);
    ASSERT_TRUE(o.ready);
    EXPECT_EQ(o.buffer->size(), 16u);
    csl_buffer::release(o.buffer);
}

TEST_P(BufferLoad, CorruptContainersGiveFailedBuffers) {
    const std::string text = pattern_text(5000);
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    bytes truncated = fixtures::sllz_v1_encode(p, text.size());
    truncated.resize(truncated.size() / 2);
    bytes bad_zlib = fixtures::sllz_v2(p, text.size());
    bad_zlib[16 + 5 + 10] ^= 0x5A;
    bytes wrong_raw = fixtures::sllz_v1_encode(p, text.size());
    wrong_raw[9] += 1;  // 256 bytes more than the stream makes
    const struct {
        const char* name;
        bytes block;
    } cases[] = {
        {"truncated", truncated},
        {"copy before the start", fixtures::sllz_v1({v1_item::cp(3, 5), v1_item::lit('a')})},
        {"corrupt zlib", bad_zlib},
        {"raw size past the stream", wrong_raw},
        {"unknown version", fixtures::sllz_container(3, 4, raw("abcd"))},
        {"huge raw size",
         fixtures::sllz_container(1, 0x7FFFFF00u, raw(std::string("\xFF\x01\x00\x01\x00", 5)))},
        {"huge v2 raw size",
         fixtures::sllz_container(2, 0xFFFFFFF0u, raw(std::string("\x00\x00\x06\x00\x00Z", 6)))},
    };
    counting_allocator allocator;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put("bad.bin", as_string(c.block));
        expect_failure("bad.bin", k_buffer_sllz | k_buffer_text_mask, &allocator);
    }
    // No block was taken for a claimed size the container cannot produce.
    EXPECT_LT(allocator.largest.load(), 1u << 20);
    EXPECT_TRUE(eventually([&] { return allocator.live.load() == 0; }));
}

TEST_P(BufferLoad, MissingFilesFail) {
    expect_failure("missing.txt", 0);
    expect_failure("no/such/folder/file.txt", k_buffer_sllz);
}

struct text_case {
    const char* name;
    std::string contents;
    u32 target;
    std::string expected;  // with the terminator
};

TEST_P(BufferLoad, ConvertsText) {
    const std::string a_utf8 = "\xE3\x81\x82";
    const std::string a_sjis = "\x82\xA0";
    const text_case cases[] = {
        {"utf-8 mark to utf-8", "\xEF\xBB\xBF" + std::string("abc"), k_buffer_text_utf8,
         std::string("abc\0", 4)},
        {"utf-8 to utf-8", a_utf8 + "x", k_buffer_text_utf8, a_utf8 + std::string("x\0", 2)},
        {"utf-8 to utf-16", a_utf8 + "A", k_buffer_text_utf16,
         u16(u"\u3042A") + std::string(2, '\0')},
        {"utf-8 to shift-jis", a_utf8, k_buffer_text_sjis, a_sjis + std::string(1, '\0')},
        {"shift-jis to utf-16", a_sjis + "A", k_buffer_text_utf16,
         u16(u"\u3042A") + std::string(2, '\0')},
        {"shift-jis to utf-8", a_sjis + "\xB1", k_buffer_text_utf8,
         a_utf8 + "\xEF\xBD\xB1" + std::string(1, '\0')},
        {"shift-jis to shift-jis", a_sjis, k_buffer_text_sjis, a_sjis + std::string(1, '\0')},
        {"utf-16 to utf-8", "\xFF\xFE" + u16(u"\u3042A"), k_buffer_text_utf8,
         a_utf8 + std::string("A\0", 2)},
        {"utf-16 to shift-jis", "\xFF\xFE" + u16(u"\u3042"), k_buffer_text_sjis,
         a_sjis + std::string(1, '\0')},
        {"utf-16 to utf-16", "\xFF\xFE" + u16(u"ab"), k_buffer_text_utf16,
         u16(u"ab") + std::string(2, '\0')},
        {"utf-16 half unit", "\xFF\xFE" + u16(u"ab") + "c", k_buffer_text_utf16,
         u16(u"ab") + std::string(2, '\0')},
        {"utf-16 half unit to utf-8", "\xFF\xFE" + std::string("A"), k_buffer_text_utf8,
         std::string("\0", 1)},
        {"empty to utf-16", "", k_buffer_text_utf16, std::string(2, '\0')},
    };
    for (u32 keep_path = 0; keep_path < 2; ++keep_path) {
        for (const text_case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (keep_path ? " with path" : ""));
            put("t.txt", c.contents);
            outcome o =
                load("t.txt", buffer_text_flags(c.target) | (keep_path ? 0 : k_buffer_no_path));
            ASSERT_TRUE(o.ready);
            csl_buffer* b = o.buffer;
            const char* data = static_cast<const char*>(b->data());
            EXPECT_EQ(std::string(data, b->size()), c.expected);
            if (keep_path) {
                EXPECT_EQ(b->path(), data + b->size());
                EXPECT_STREQ(b->path(), at("t.txt").c_str());
            } else {
                EXPECT_EQ(b->path(), nullptr);
            }
            csl_buffer::release(b);
        }
    }
}

TEST_P(BufferLoad, DecodesThenConverts) {
    const std::string text = "\xEF\xBB\xBF" + pattern_text(2000);
    const bytes block =
        fixtures::sllz_v1_encode(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    put("packed.txt", as_string(block));
    outcome o = load("packed.txt", k_buffer_sllz | buffer_text_flags(k_buffer_text_utf16));
    ASSERT_TRUE(o.ready);
    std::u16string expected;
    for (char ch : text.substr(3)) {
        expected += static_cast<char16_t>(ch);
    }
    ASSERT_EQ(o.buffer->size(), (expected.size() + 1) * 2);
    EXPECT_EQ(std::memcmp(o.buffer->data(), expected.data(), expected.size() * 2), 0);
    csl_buffer::release(o.buffer);
}

TEST_P(BufferLoad, ShortOrFailedReadsGiveFailedBuffers) {
    if ((GetParam() & k_buffer_fs_sync) != 0) {
        GTEST_SKIP() << "the default file system does not go through the file access";
    }
    put("big.bin", pattern_text(200000));
    fault_access faults(file_get_access());
    isl_file_access* previous = file_set_access(&faults);
    faults.end_files_at(100000);
    expect_failure("big.bin", 0);
    expect_failure("big.bin", k_buffer_sllz | buffer_text_flags(k_buffer_text_utf8));
    faults.end_files_at(-1);
    faults.fail_reads();
    expect_failure("big.bin", k_buffer_two_zeros);
    file_set_access(previous);
}

INSTANTIATE_TEST_SUITE_P(Modes, BufferLoad, ::testing::Values(0u, k_buffer_fs_sync, k_buffer_async),
                         [](const ::testing::TestParamInfo<u32>& info) {
                             return info.param == 0                  ? std::string("Requests")
                                    : info.param == k_buffer_fs_sync ? std::string("FileSystem")
                                                                     : std::string("Async");
                         });

// ---- references, handles and buckets ---------------------------------------------------

using Buffer = testing::FileLayer;

TEST_F(Buffer, CreateCountsReferencesAndLastReleaseFrees) {
    counting_allocator allocator;
    csl_buffer* b = csl_buffer_create(100, 0x40 | k_buffer_zero_fill, &allocator);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->state(), k_buffer_ready);
    EXPECT_EQ(b->phase(), k_buffer_phase_idle);
    EXPECT_EQ(b->size(), 100u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b->data()) % 64, 0u);
    const auto* data = static_cast<const u8*>(b->data());
    for (u32 i = 0; i < 100; ++i) {
        ASSERT_EQ(data[i], 0);
    }
    EXPECT_EQ(b->path(), nullptr);
    EXPECT_EQ(allocator.live.load(), 1);

    const handle h = b->own_handle();
    EXPECT_EQ(csl_buffer_from_handle(h), b);
    EXPECT_EQ(b->add_ref(), 2u);
    EXPECT_EQ(b->add_ref_unlocked(), 3u);
    EXPECT_EQ(csl_buffer_acquire(h), b);
    EXPECT_EQ(b->ref_count(), 4u);
    EXPECT_EQ(csl_buffer::release(b), 3u);
    EXPECT_EQ(csl_buffer::release(b), 2u);
    owner_lock_exclusive(csl_buffer_bucket_lock(h));
    EXPECT_EQ(csl_buffer::release_locked(b), 1u);  // gives the hold up
    EXPECT_EQ(csl_buffer_bucket_lock(h).load(), 0u);
    EXPECT_EQ(csl_buffer::release(b), 0u);
    EXPECT_EQ(csl_buffer_from_handle(h), nullptr);
    EXPECT_EQ(csl_buffer_acquire(h), nullptr);
    EXPECT_EQ(allocator.live.load(), 0);
    EXPECT_EQ(csl_buffer::release(nullptr), 0u);

    // A block that cannot be had (alignment not a power of two) creates nothing.
    EXPECT_EQ(csl_buffer_create(16, 48, &allocator), nullptr);
    EXPECT_EQ(allocator.live.load(), 0);
}

TEST_F(Buffer, DataOperations) {
    counting_allocator allocator;
    put("f.txt", "abcdef");
    csl_buffer* b = csl_buffer_load_file(at("f.txt").c_str(), k_buffer_one_zero, &allocator);
    ASSERT_NE(b, nullptr);
    const u32 block_bytes = 6 + 1 + static_cast<u32>(at("f.txt").size()) + 1;
    void* copy = allocator.allocate(block_bytes, 16);
    std::memcpy(copy, b->data(), block_bytes);
    void* old = b->data();
    EXPECT_EQ(b->rebase(copy), k_ok);
    EXPECT_EQ(b->data(), copy);
    EXPECT_EQ(b->path(), static_cast<char*>(copy) + 7);
    EXPECT_STREQ(b->path(), at("f.txt").c_str());
    allocator.free(old);

    b->free_data();
    EXPECT_EQ(b->data(), nullptr);
    EXPECT_EQ(b->size(), 0u);
    EXPECT_EQ(b->rebase(copy), 1);
    b->set_result(-1);
    EXPECT_EQ(b->state(), k_buffer_failed);
    EXPECT_EQ(b->phase(), k_buffer_phase_failed);
    EXPECT_EQ(b->rebase(copy), k_fail);
    b->set_result(0);
    EXPECT_EQ(b->state(), k_buffer_ready);
    csl_buffer::release(b);
    EXPECT_EQ(allocator.live.load(), 0);
}

TEST_F(Buffer, BucketLocksFollowTheLowSixBitsOfTheHandle) {
    for (handle h = 0; h < k_buffer_buckets; ++h) {
        EXPECT_EQ(&csl_buffer_bucket_lock(h), &csl_buffer_bucket_lock(h + 64 * 977));
        if (h > 0) {
            EXPECT_NE(&csl_buffer_bucket_lock(h), &csl_buffer_bucket_lock(h - 1));
        }
    }

    csl_buffer* b = csl_buffer_create(8, 0, nullptr);
    ASSERT_NE(b, nullptr);
    lock_word& lock = csl_buffer_bucket_lock(b->own_handle());
    // Adding a reference waits while another thread holds the bucket exclusive
    // (as a release does); the holder itself may add one.
    owner_lock_exclusive(lock);
    EXPECT_EQ(b->add_ref(), 2u);
    std::atomic<bool> added{false};
    std::thread other([&] {
        b->add_ref();
        added.store(true);
    });
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(added.load());
    owner_unlock(lock);
    other.join();
    EXPECT_TRUE(added.load());
    EXPECT_EQ(b->ref_count(), 3u);
    csl_buffer::release(b);
    csl_buffer::release(b);
    csl_buffer::release(b);
}

TEST_F(Buffer, LookupsByHandleRaceLastReleasesSafely) {
    constexpr int k_slots = 16;
    std::atomic<handle> slots[k_slots]{};
    std::atomic<bool> stop{false};
    std::atomic<u64> acquired{0};
    counting_allocator allocator;

    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&, t] {
            u32 i = static_cast<u32>(t);
            while (!stop.load()) {
                const handle h = slots[i++ % k_slots].load();
                if (csl_buffer* b = csl_buffer_acquire(h)) {
                    if (b->size() != 32 || static_cast<u8*>(b->data())[31] != 0) {
                        ADD_FAILURE() << "a live buffer lost its data";
                    }
                    acquired.fetch_add(1);
                    csl_buffer::release(b);
                }
            }
        });
    }
    // The writers go on until the readers have caught live buffers, however
    // late the readers get to run; the bound only ends a run whose lookups
    // never succeed, as a failure below.
    constexpr u64 k_caught = 100;
    std::vector<std::thread> writers;
    for (int t = 0; t < 2; ++t) {
        writers.emplace_back([&, t] {
            for (int n = 0; n < 3000 || (acquired.load() < k_caught && n < 3'000'000); ++n) {
                csl_buffer* b = csl_buffer_create(32, k_buffer_zero_fill, &allocator);
                ASSERT_NE(b, nullptr);
                slots[(n * 2 + t) % k_slots].store(b->own_handle());
                if (n % 3 == 0) {
                    std::this_thread::yield();
                }
                csl_buffer::release(b);
            }
        });
    }
    for (auto& w : writers) {
        w.join();
    }
    stop.store(true);
    for (auto& r : readers) {
        r.join();
    }
    EXPECT_EQ(allocator.live.load(), 0);
    EXPECT_GE(acquired.load(), k_caught);
}

// ---- asynchronous loads ----------------------------------------------------------------

TEST_F(Buffer, AsyncCallbackMayReleaseTheLastReference) {
    counting_allocator allocator;
    put("f.txt", pattern_text(100000));
    completion c;
    c.release_inside.store(true);
    csl_buffer* b = nullptr;
    ASSERT_EQ(csl_buffer_load(&b, at("f.txt").c_str(), k_buffer_async | k_buffer_two_zeros,
                              &allocator, record, &c),
              k_ok);
    // The callback owns the reference from here on.
    ASSERT_TRUE(eventually([&] { return c.calls.load() == 1; }));
    EXPECT_EQ(c.result.load(), 1);
    EXPECT_TRUE(eventually([&] {
        return csl_buffer_from_handle(c.handle_seen.load()) == nullptr &&
               allocator.live.load() == 0;
    }));
}

TEST_F(Buffer, ReleaseDuringAsyncReadCancelsIt) {
    counting_allocator allocator;
    put("f.bin", pattern_text(300000));
    fault_access faults(file_get_access());
    isl_file_access* previous = file_set_access(&faults);
    faults.hold_reads();

    completion c;
    csl_buffer* b = nullptr;
    ASSERT_EQ(csl_buffer_load(&b, at("f.bin").c_str(), k_buffer_async, &allocator, record, &c),
              k_ok);
    faults.wait_held();
    EXPECT_EQ(b->phase(), k_buffer_phase_reading);
    const handle h = b->own_handle();
    std::thread releaser([&] { EXPECT_EQ(csl_buffer::release(b), 0u); });
    EXPECT_TRUE(eventually([&] { return csl_buffer_from_handle(h) == nullptr; }));
    faults.release_reads();
    releaser.join();

    EXPECT_TRUE(eventually([&] { return allocator.live.load() == 0; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(c.calls.load(), 0);  // the late completion found no buffer

    // Every file object comes back to the pool.
    EXPECT_TRUE(eventually([&] {
        std::vector<handle> open;
        for (int i = 0; i < 32; ++i) {
            handle f = 0;
            file_open_sync(&f, at("f.bin").c_str());
            if (f == 0) {
                break;
            }
            open.push_back(f);
        }
        for (handle f : open) {
            file_close_sync(f);
        }
        return open.size() == 32;
    }));
    file_set_access(previous);
}

TEST_F(Buffer, CancelLoadFinishesALiveBufferAsFailed) {
    put("f.bin", pattern_text(200000));
    fault_access faults(file_get_access());
    isl_file_access* previous = file_set_access(&faults);
    faults.hold_reads();
    completion c;
    csl_buffer* b = nullptr;
    ASSERT_EQ(csl_buffer_load(&b, at("f.bin").c_str(), k_buffer_async, nullptr, record, &c), k_ok);
    faults.wait_held();
    std::thread canceller([&] { b->cancel_load(true); });
    // The held read is released only once the cancel has marked it.
    EXPECT_TRUE(eventually([&] { return file_is_cancelled(faults.held_handle()) != 0; }));
    faults.release_reads();
    canceller.join();
    EXPECT_EQ(c.calls.load(), 1);
    EXPECT_EQ(c.result.load(), -1);
    EXPECT_EQ(b->state(), k_buffer_failed);
    EXPECT_EQ(b->data(), nullptr);
    csl_buffer::release(b);
    file_set_access(previous);
}

// A buffer class of another subsystem: its hook accepts data that starts
// with "ok" and records the state it saw.
class checked_buffer final : public csl_buffer {
public:
    static csl_buffer* load(const char* path, isl_allocator* allocator, completion* c) {
        auto* buffer = new checked_buffer(allocator);
        if (buffer == nullptr || !buffer->enrol(record, c)) {
            delete buffer;
            return nullptr;
        }
        buffer->set_load_hook(&checked_buffer::check);
        csl_buffer* out = nullptr;
        return succeeded(load_new(buffer, path, &out)) ? out : nullptr;
    }

    static std::atomic<u32> state_in_hook;
    static std::atomic<int> destroyed;
    ~checked_buffer() override { destroyed.fetch_add(1); }

private:
    explicit checked_buffer(isl_allocator* allocator) : csl_buffer(k_buffer_async, allocator) {}

    static s32 check(s32 result, csl_buffer* buffer) {
        state_in_hook.store(buffer->state());
        const auto* data = static_cast<const char*>(buffer->data());
        if (result < 0 || buffer->size() < 2 || std::memcmp(data, "ok", 2) != 0) {
            return -1;
        }
        return result;
    }
};
std::atomic<u32> checked_buffer::state_in_hook{~0u};
std::atomic<int> checked_buffer::destroyed{0};

TEST_F(Buffer, LoadHookDecidesTheResultBeforeListenersAndState) {
    counting_allocator allocator;
    put("good.bin", "ok, and more");
    put("bad.bin", "no");
    const struct {
        const char* name;
        s32 result;
    } cases[] = {{"good.bin", 1}, {"bad.bin", -1}, {"missing.bin", -1}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        checked_buffer::destroyed.store(0);
        checked_buffer::state_in_hook.store(~0u);
        completion c;
        csl_buffer* b = checked_buffer::load(at(k.name).c_str(), &allocator, &c);
        ASSERT_TRUE(eventually([&] { return c.calls.load() == 1; }));
        EXPECT_EQ(c.result.load(), k.result) << "listeners hear the hook's answer";
        EXPECT_EQ(checked_buffer::state_in_hook.load(), k_buffer_not_loaded);
        if (b != nullptr) {
            EXPECT_TRUE(eventually([&] { return b->state() != k_buffer_not_loaded; }));
            EXPECT_EQ(b->state(), k.result > 0 ? k_buffer_ready : k_buffer_failed);
            EXPECT_EQ(b->data() != nullptr, k.result > 0) << "a refused load keeps no data";
            csl_buffer::release(b);
        }
        // The file thread may still hold its reference for a moment.
        EXPECT_TRUE(eventually([&] { return checked_buffer::destroyed.load() == 1; }));
        EXPECT_TRUE(eventually([&] { return allocator.live.load() == 0; }));
    }
}

TEST_F(Buffer, ManyAsyncLoadsAtOnce) {
    counting_allocator allocator;
    constexpr int k_files = 24;
    std::vector<std::string> texts;
    for (int i = 0; i < k_files; ++i) {
        texts.push_back(pattern_text(1000 + 7919 * i));
        const std::string& t = texts.back();
        if (i % 2 == 0) {
            put("f" + std::to_string(i), t);
        } else {
            put("f" + std::to_string(i),
                as_string(
                    fixtures::sllz_v2(reinterpret_cast<const std::uint8_t*>(t.data()), t.size())));
        }
    }
    std::vector<completion> done(k_files);
    std::vector<csl_buffer*> buffers(k_files, nullptr);
    for (int i = 0; i < k_files; ++i) {
        ASSERT_EQ(csl_buffer_load(&buffers[i], at("f" + std::to_string(i)).c_str(),
                                  k_buffer_async | k_buffer_sllz | buffer_priority_flags(i % 6),
                                  &allocator, record, &done[i]),
                  k_ok);
    }
    for (int i = 0; i < k_files; ++i) {
        ASSERT_TRUE(eventually([&] { return buffers[i]->state() != k_buffer_not_loaded; }));
        ASSERT_EQ(buffers[i]->state(), k_buffer_ready) << i;
        EXPECT_EQ(std::string(static_cast<const char*>(buffers[i]->data()), buffers[i]->size()),
                  texts[i]);
        csl_buffer::release(buffers[i]);
    }
    EXPECT_TRUE(eventually([&] { return allocator.live.load() == 0; }));
}

// ---- SLLZ buffer forms -----------------------------------------------------------------

TEST_F(Buffer, SllzEncodeAndDecodeBuffers) {
    const std::string text = pattern_text(20000);
    for (u32 type = 1; type <= 2; ++type) {
        SCOPED_TRACE(type);
        csl_buffer* packed = sllz_encode_buffer(text.data(), text.size(), type);
        ASSERT_NE(packed, nullptr);
        EXPECT_LT(packed->size(), text.size());
        EXPECT_EQ(static_cast<const u8*>(packed->data())[5], type);
        csl_buffer* plain = sllz_decode_buffer(packed->data(), packed->size());
        ASSERT_NE(plain, nullptr);
        EXPECT_EQ(plain->flags(), 0x80000010u);
        EXPECT_EQ(std::string(static_cast<const char*>(plain->data()), plain->size()), text);
        csl_buffer::release(plain);
        plain = sllz_decode_buffer(packed->data());
        ASSERT_NE(plain, nullptr);
        EXPECT_EQ(plain->size(), text.size());
        csl_buffer::release(plain);
        csl_buffer::release(packed);
    }

    std::string noise(4000, '\0');
    std::mt19937 rng(7);
    for (char& ch : noise) {
        ch = static_cast<char>(rng());
    }
    EXPECT_EQ(sllz_encode_buffer(noise.data(), noise.size(), 1), nullptr);
    EXPECT_EQ(sllz_encode_buffer(noise.data(), noise.size(), 2), nullptr);
    EXPECT_EQ(sllz_encode_buffer(text.data(), 17, 1), nullptr);
    EXPECT_EQ(sllz_encode_buffer(text.data(), text.size(), 3), nullptr);

    const bytes empty = fixtures::sllz_v1({});
    csl_buffer* nothing = sllz_decode_buffer(empty.data(), empty.size());
    ASSERT_NE(nothing, nullptr);
    EXPECT_EQ(nothing->size(), 0u);
    csl_buffer::release(nothing);
}

TEST_F(Buffer, SllzDecodeBufferRefusesCorruptBlocks) {
    const std::string text = pattern_text(3000);
    const bytes good =
        fixtures::sllz_v1_encode(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    bytes wrong_magic = good;
    std::memcpy(wrong_magic.data(), "ZLLS", 4);
    wrong_magic[4] = 1;
    const struct {
        const char* name;
        bytes block;
        std::size_t size;
    } cases[] = {
        {"wrong magic", wrong_magic, wrong_magic.size()},
        {"cut short", good, good.size() - 1},
        {"shorter than a header", good, 12},
        {"unknown version", fixtures::sllz_container(3, 4, raw("abcd")), 20},
        {"copy before the start", fixtures::sllz_v1({v1_item::cp(4, 2)}), 19},
        {"raw size beyond the container",
         fixtures::sllz_container(2, 1u << 30, raw(std::string("\x00\x00\x06\x00\x00Z", 6))), 22},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sllz_decode_buffer(c.block.data(), c.size), nullptr);
    }
    sllz_header header{};
    EXPECT_TRUE(sllz_check_container(good.data(), good.size(), &header));
    EXPECT_EQ(header.raw_size, text.size());
}

}  // namespace
}  // namespace vmk
