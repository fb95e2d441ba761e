// Facts about the machine the game runs on, as texts for reports: the
// processor's name, the operating system's name and build, the main board and
// its firmware, and the total physical memory.
//
// The system backend reads them from the places Linux keeps them:
//   processor_name     "model name" of the first processor in /proc/cpuinfo
//   os_product_name    PRETTY_NAME of /etc/os-release (else /usr/lib/os-release)
//   os_build_number    the kernel release (uname)
//   os_product_id      none: Linux has no per-installation product id
//   board_product      /sys/class/dmi/id/board_name
//   board_version      /sys/class/dmi/id/board_version
//   bios_version       /sys/class/dmi/id/bios_version
//   bios_release_date  /sys/class/dmi/id/bios_date
//   memory             sysinfo's total RAM
// Texts have their surrounding white space removed and are cut to at most
// k_text_max bytes at a character boundary. A fact that cannot be read is
// reported as such (the caller decides what stands in its place).
//
// Persistent unique identifiers (machine id, serial numbers, board or product
// UUIDs) are never read.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::system_info {

enum class field : std::uint32_t {
    processor_name,
    os_product_name,
    os_build_number,
    os_product_id,
    board_product,
    board_version,
    bios_version,
    bios_release_date,
    count
};

// The longest text a field gives, in bytes (without the terminating NUL).
inline constexpr std::size_t k_text_max = 511;

// Copies the field's text into `out` (NUL-terminated; at most capacity - 1
// bytes, cut at a character boundary); false, with `out` empty, when the fact
// cannot be read or the arguments are unusable.
bool read_text(field f, char* out, std::size_t capacity);

// Total physical memory in bytes; false (and 0) when it cannot be read.
bool total_physical_memory(std::uint64_t* bytes);

struct backend {
    const char* name = "";
    // Writes at most k_text_max bytes and a NUL into `out` (capacity k_text_max + 1).
    bool (*read_text)(field f, char* out) = nullptr;
    bool (*total_physical_memory)(std::uint64_t* bytes) = nullptr;
};

// The backend in use (never null) and the system one.
const backend& current();
const backend& system_backend();
// Installs a backend (null restores the system one); returns the previous one,
// null when that was the system backend.
const backend* set_backend(const backend* b);

// The system backend reads its files below `root` instead of "/" (tests build
// a small tree there; uname and sysinfo are still asked); null or "" restores
// "/". Not for use while another thread reads.
void set_system_root_for_tests(const char* root);

// A fake backend for tests: each field's text, null for a field that cannot be
// read; the memory when `memory_known`.
struct fake_values {
    const char* texts[static_cast<std::size_t>(field::count)] = {};
    bool memory_known = false;
    std::uint64_t memory = 0;
};
// Installs the fake backend over `values` (kept by pointer; it must outlive the
// installation); null restores the system backend.
void use_fake(const fake_values* values);

}  // namespace platform::system_info
