#include "platform/threads/threads.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>

#include "platform/text/utf8_cut.h"

namespace platform::threads {

std::uint64_t current_id() {
    thread_local const std::uint64_t id = static_cast<std::uint64_t>(::syscall(SYS_gettid));
    return id;
}

void yield() { ::sched_yield(); }

void sleep_ms(std::uint32_t ms) {
    if (ms == 0) {
        ::sched_yield();
        return;
    }
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000L};
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void sleep_ns(std::uint64_t ns) {
    if (ns == 0) {
        return;
    }
    timespec ts{static_cast<time_t>(ns / 1'000'000'000u), static_cast<long>(ns % 1'000'000'000u)};
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

std::uint32_t processor_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) {
            return static_cast<std::uint32_t>(n);
        }
    }
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<std::uint32_t>(n) : 1u;
}

std::uint64_t affinity_mask() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof(set), &set) != 0) {
        return 1;
    }
    std::uint64_t mask = 0;
    for (int i = 0; i < 64; ++i) {
        if (CPU_ISSET(i, &set)) {
            mask |= std::uint64_t{1} << i;
        }
    }
    return mask;
}

}  // namespace platform::threads

namespace platform::threads {
namespace {

std::uint64_t read_mask(pid_t who) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(who, sizeof(set), &set) != 0) {
        return 1;
    }
    std::uint64_t mask = 0;
    for (int i = 0; i < 64; ++i) {
        if (CPU_ISSET(i, &set)) {
            mask |= std::uint64_t{1} << i;
        }
    }
    return mask != 0 ? mask : 1;
}

// Read by a static initialiser, on the main thread before the program's entry.
const std::uint64_t g_process_mask = read_mask(0);

// Thread states.
constexpr std::uint32_t k_starting = 0;  // the new thread has not published its id yet
constexpr std::uint32_t k_waiting = 1;   // it waits for thread_resume
constexpr std::uint32_t k_running = 2;

#if defined(VMK_SANITIZE)
// Sanitizer frames are larger: give every thread room for them.
constexpr std::uint64_t k_min_stack = std::uint64_t{1} << 20;
#else
constexpr std::uint64_t k_min_stack = 0;
#endif

// Priority level -> nice value.
int nice_for(int level) {
    if (level <= -15) return 19;
    if (level <= -2) return 10;
    if (level == -1) return 5;
    if (level == 0) return 0;
    if (level == 1) return -5;
    if (level == 2) return -10;
    return -20;
}

}  // namespace

struct thread {
    pthread_t handle{};
    thread_entry entry = nullptr;
    void* argument = nullptr;
    std::atomic<std::uint32_t> state{k_starting};
    std::atomic<std::uint64_t> id{0};
    std::atomic<int> priority{0};
    std::atomic<bool> finished{false};  // the entry has returned; the id may go to another thread
    std::uint32_t exit_code = 0;
};

namespace {

// Set first thing on every thread thread_create makes.
thread_local bool t_own_thread = false;

void* trampoline(void* parameter) {
    t_own_thread = true;
    auto* t = static_cast<thread*>(parameter);
    t->id.store(current_id(), std::memory_order_relaxed);
    t->state.store(k_waiting, std::memory_order_release);
    t->state.notify_all();
    while (t->state.load(std::memory_order_acquire) != k_running) {
        t->state.wait(k_waiting, std::memory_order_acquire);
    }
    t->exit_code = t->entry(t->argument);
    t->finished.store(true, std::memory_order_release);
    return nullptr;
}

}  // namespace

bool is_own_thread() { return t_own_thread; }

thread* thread_create(thread_entry entry, void* argument, std::uint64_t stack_size) {
    if (entry == nullptr) {
        return nullptr;
    }
    auto* t = new (std::nothrow) thread;
    if (t == nullptr) {
        return nullptr;
    }
    t->entry = entry;
    t->argument = argument;
    pthread_attr_t attr;
    if (::pthread_attr_init(&attr) != 0) {
        delete t;
        return nullptr;
    }
    if (stack_size != 0 || k_min_stack != 0) {
        const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
        std::uint64_t size = stack_size > k_min_stack ? stack_size : k_min_stack;
        const auto min_size = static_cast<std::uint64_t>(PTHREAD_STACK_MIN);
        if (size < min_size) {
            size = min_size;
        }
        size = (size + page - 1) / page * page;
        if (::pthread_attr_setstacksize(&attr, size) != 0) {
            ::pthread_attr_destroy(&attr);
            delete t;
            return nullptr;
        }
    }
    const int rc = ::pthread_create(&t->handle, &attr, trampoline, t);
    ::pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete t;
        return nullptr;
    }
    // The thread's id is known before creation returns.
    while (t->state.load(std::memory_order_acquire) == k_starting) {
        t->state.wait(k_starting, std::memory_order_acquire);
    }
    return t;
}

void thread_resume(thread* t) {
    if (t == nullptr) {
        return;
    }
    std::uint32_t expected = k_waiting;
    if (t->state.compare_exchange_strong(expected, k_running, std::memory_order_acq_rel)) {
        t->state.notify_all();
    }
}

std::uint32_t thread_join(thread* t) {
    if (t == nullptr) {
        return 0;
    }
    thread_resume(t);
    ::pthread_join(t->handle, nullptr);
    const std::uint32_t code = t->exit_code;
    delete t;
    return code;
}

std::uint64_t thread_id(const thread* t) {
    return t != nullptr ? t->id.load(std::memory_order_relaxed) : 0;
}

bool thread_is_current(const thread* t) {
    return t != nullptr && ::pthread_equal(t->handle, ::pthread_self()) != 0;
}

bool thread_set_affinity(thread* t, std::uint64_t mask) {
    if (t == nullptr || mask == 0) {
        return false;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int i = 0; i < 64; ++i) {
        if ((mask >> i) & 1) {
            CPU_SET(i, &set);
        }
    }
    return ::pthread_setaffinity_np(t->handle, sizeof(set), &set) == 0;
}

std::uint64_t thread_affinity(const thread* t) {
    if (t == nullptr) {
        return 0;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::pthread_getaffinity_np(t->handle, sizeof(set), &set) != 0) {
        return 0;
    }
    std::uint64_t mask = 0;
    for (int i = 0; i < 64; ++i) {
        if (CPU_ISSET(i, &set)) {
            mask |= std::uint64_t{1} << i;
        }
    }
    return mask;
}

void thread_set_priority(thread* t, int level) {
    if (t == nullptr) {
        return;
    }
    t->priority.store(level, std::memory_order_relaxed);
    // Best effort: a nice value the process may not be allowed to take is left alone.
    if (t->finished.load(std::memory_order_acquire)) {
        return;
    }
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(t->id.load(std::memory_order_relaxed)),
                  nice_for(level));
}

int thread_priority(const thread* t) {
    return t != nullptr ? t->priority.load(std::memory_order_relaxed) : 0;
}

void thread_set_name(thread* t, const char* name) {
    if (t == nullptr || name == nullptr) {
        return;
    }
    // The system keeps 15 bytes; cut there, but not inside a UTF-8 sequence.
    char cut[16];
    platform::text::utf8_copy_cut(cut, sizeof cut, name);
    ::pthread_setname_np(t->handle, cut);
}

void thread_system_name(const thread* t, char* out, std::uint32_t out_size) {
    if (out == nullptr || out_size == 0) {
        return;
    }
    out[0] = '\0';
    char name[16]{};
    if (t != nullptr && ::pthread_getname_np(t->handle, name, sizeof(name)) == 0) {
        const std::size_t n = ::strnlen(name, sizeof(name) - 1);
        const std::size_t m = n < out_size - 1 ? n : out_size - 1;
        std::memcpy(out, name, m);
        out[m] = '\0';
    }
}

std::uint64_t process_affinity_mask() { return g_process_mask; }

}  // namespace platform::threads
