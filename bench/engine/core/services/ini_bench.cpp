// INI parsing: a settings text of N keys (20 sections; integers, quoted
// strings and quoted floats; CR LF line ends) parsed into a document and its
// sections and keys freed again, against a plain split of the same text into
// lines.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <string>
#include <string_view>
#include <vector>

#include "bench/engine/core/services/line_split_baseline.h"
#include "engine/core/services/ini.h"
#include "engine/core/system.h"
#include "engine/file/file_object.h"
#include "engine/file/fs_helpers.h"

namespace {

constexpr int k_sections = 20;

std::string settings_text(int keys) {
    std::string text;
    const int per_section = (keys + k_sections - 1) / k_sections;
    for (int k = 0; k < keys; ++k) {
        if (k % per_section == 0) {
            text += "[Section" + std::to_string(k / per_section) + "]\r\n";
        }
        switch (k % 3) {
            case 0:
                text += "Value_" + std::to_string(k) + "=" + std::to_string(k * 37) + "\r\n";
                break;
            case 1:
                text +=
                    "Name_" + std::to_string(k) + "=\"text of key " + std::to_string(k) + "\"\r\n";
                break;
            default:
                text += "Scale_" + std::to_string(k) + "=\"" + std::to_string(k) + ".500000\"\r\n";
                break;
        }
    }
    return text;
}

// An empty document in a temporary user folder, made once for the binary.
vmk::ini_file* document() {
    static vmk::ini_file* doc = [] {
        vmk::system_init(nullptr);
        vmk::file_initialize(32, nullptr);
        static char folder[] = "/tmp/vmk_ini_bench_XXXXXX";
        if (::mkdtemp(folder) == nullptr) {
            return static_cast<vmk::ini_file*>(nullptr);
        }
        const char* folders[] = {folder};
        vmk::fs_set_user_folders(folders, 1);
        const std::string path = std::string(folder) + "/bench.ini";
        vmk::ini_file* d = vmk::ini_file::open(path.c_str(), vmk::k_ini_create, nullptr);
        ::remove(path.c_str());
        ::rmdir(folder);
        return d;
    }();
    return doc;
}

void BM_IniParse(benchmark::State& state) {
    const std::string text = settings_text(static_cast<int>(state.range(0)));
    vmk::ini_file* doc = document();
    if (doc == nullptr) {
        state.SkipWithError("no document");
        return;
    }
    for (auto _ : state) {
        doc->parse(text.data(), text.size());
        benchmark::DoNotOptimize(doc->sections());
        doc->destroy();  // unchanged: frees without writing
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_IniParse)->Arg(1000);

void BM_IniParse_Baseline(benchmark::State& state) {
    const std::string text = settings_text(static_cast<int>(state.range(0)));
    std::vector<std::string_view> lines;
    for (auto _ : state) {
        vmk::bench::split_lines(text, lines);
        benchmark::DoNotOptimize(lines.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_IniParse_Baseline)->Arg(1000);

}  // namespace
