// Shared pieces of the column-table tests: scenario flags the test controls,
// a block of exactly the table's size (so AddressSanitizer sees any read past
// it), and a hand-over of that block to a table as a finished load.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/types.h"
#include "src/file/file_csv.h"
#include "src/memory/startup.h"
#include "src/sequence/sequence_service.h"
#include "tools/fixtures/column_table_writer.h"

namespace csvtest {

namespace ct = fixtures::column_table;

// Flags held in a map; every call is counted.
class fake_flags final : public seq::service {
public:
    vmk::u32 IsFlag(vmk::u32 group, vmk::u32 bit, vmk::u32 wanted) override {
        ++is_calls;
        return Get(group, bit) == ((wanted & 1u) != 0) ? 1u : 0u;
    }
    void SetFlag(vmk::u32 group, vmk::u32 bit, vmk::u32 state) override {
        sets.push_back({group, bit, state});
        flags[{group, bit}] = state != 0;
    }
    const char* GetStageName(vmk::u32 id) override {
        const auto it = stage_names.find(id);
        return it == stage_names.end() ? nullptr : it->second.c_str();
    }

    vmk::s32 FindGroup(const char* name) override {
        const auto it = groups.find(name != nullptr ? name : "");
        return it == groups.end() ? -1 : it->second;
    }
    vmk::s32 get_chara() override { return chara; }
    vmk::s32 FindPositionId(const char* first, const char* second) override {
        if (first == nullptr || second == nullptr) {
            return -1;
        }
        const auto it = positions.find(std::string(first) + "/" + second);
        return it == positions.end() ? -1 : it->second;
    }

    bool Get(vmk::u32 group, vmk::u32 bit) const {
        const auto it = flags.find({group, bit});
        return it != flags.end() && it->second;
    }
    void Set(vmk::u32 group, vmk::u32 bit, bool state) { flags[{group, bit}] = state; }

    struct set_call {
        vmk::u32 group, bit, state;
        bool operator==(const set_call&) const = default;
    };
    std::map<std::pair<vmk::u32, vmk::u32>, bool> flags;
    std::map<vmk::u32, std::string> stage_names;
    std::map<std::string, vmk::s32> positions;  // "first/second" -> id
    std::map<std::string, vmk::s32> groups;     // flag groups by name
    vmk::s32 chara = 0;
    std::vector<set_call> sets;
    int is_calls = 0;
};

// A table's bytes in a block of exactly their size.
struct block {
    explicit block(const fixtures::bytes& image)
        : bytes(new vmk::u8[image.empty() ? 1 : image.size()]),
          size(static_cast<vmk::u32>(image.size())) {
        if (!image.empty()) {
            std::memcpy(bytes.get(), image.data(), image.size());
        }
    }
    vmk::u8* get() const { return bytes.get(); }

    std::unique_ptr<vmk::u8[]> bytes;
    vmk::u32 size;
};

// Ends a file's load with `b` as its data, as the file manager does.
inline void feed(CFileBase& file, block& b, vmk::u8 status = FILE_STATUS_OK) {
    file.flags.fetch_or(FILE_FOREIGN_BUFFER);
    file.data = status == FILE_STATUS_OK ? b.get() : nullptr;
    file.size = status == FILE_STATUS_OK ? b.size : 0;
    file.status.store(status);
    file.OnLoaded(file.size, status, 0);
    file.flags.fetch_or(FILE_LOADED);
}

// A column table that records its hooks.
class probe_table : public CFileCsv {
public:
    explicit probe_table(vmk::u8 cache = 0)
        : CFileCsv("data/test/probe.bin", 2, FILE_MODE_READ, cache) {}

    void OnTableLoaded() override {
        ++loaded;
        cache_at_parse = cache_ready != 0 && cache != nullptr;
    }
    void OnTableFailed(vmk::u32, vmk::u8 st, vmk::u32) override {
        ++failed;
        failed_status = st;
        table_at_failure = table != nullptr;
    }

    int loaded = 0;
    int failed = 0;
    int failed_status = -1;
    bool cache_at_parse = false;
    bool table_at_failure = false;
};

// Heaps for the cell caches and completion structures, fake flags installed.
class TableTest : public ::testing::Test {
protected:
    void SetUp() override {
        started_ = mem_startup() == vmk::k_ok;
        previous_ = seq::install_seam(&flags);
    }
    void TearDown() override {
        seq::install_seam(previous_);
        if (started_) {
            mem_teardown();
        }
    }

    fake_flags flags;

private:
    bool started_ = false;
    seq::service* previous_ = nullptr;
};

}  // namespace csvtest
