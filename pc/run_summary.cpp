#include "pc/run_summary.h"

#include <algorithm>

namespace pc {
namespace {

using vmk::u64;

constexpr std::size_t k_busiest_shown = 5;

double ms(u64 ns) { return static_cast<double>(ns) / 1e6; }

double mean_ms(u64 ns, u64 frames) {
    return frames != 0 ? static_cast<double>(ns) / static_cast<double>(frames) / 1e6 : 0.0;
}

// Appends a plain piece.
void put(std::string& out, const char* text) { out += text; }

// Appends one formatted piece (cut at 511 bytes; names are ours and short).
template <typename... Args>
void put(std::string& out, const char* format, Args... args) {
    char piece[512];
    const int n = std::snprintf(piece, sizeof(piece), format, args...);
    if (n > 0) {
        out.append(piece, std::min(static_cast<std::size_t>(n), sizeof(piece) - 1));
    }
}

// The column names end where the times end.
void put_split_header(std::string& out) {
    put(out, "    %-24s %11s%8s %11s%8s %11s\n", "thread", "busy", "", "waiting", "", "idle");
}

void put_split(std::string& out, const thread_split& s) {
    put(out, "    %-24s %8.3f ms %5.1f %% %8.3f ms %5.1f %% %8.3f ms %5.1f %%\n", s.name.c_str(),
        s.busy_ms, s.busy_percent, s.waiting_ms, s.waiting_percent, s.idle_ms, s.idle_percent);
}

}  // namespace

double share_percent(u64 part, u64 whole) {
    return whole != 0 ? static_cast<double>(part) * 100.0 / static_cast<double>(whole) : 0.0;
}

double frames_per_second(const run_figures& f) {
    return f.wall_ns != 0 ? static_cast<double>(f.frames) * 1e9 / static_cast<double>(f.wall_ns)
                          : 0.0;
}

std::vector<phase_share> busiest_phases(const run_figures& f, std::size_t count) {
    std::vector<const phase_figures*> order;
    for (const phase_figures& p : f.phases) {
        if (p.ns != 0) {
            order.push_back(&p);
        }
    }
    // Stable: phases of equal time keep their phase order.
    std::stable_sort(order.begin(), order.end(),
                     [](const phase_figures* a, const phase_figures* b) { return a->ns > b->ns; });
    if (order.size() > count) {
        order.resize(count);
    }
    std::vector<phase_share> out;
    for (const phase_figures* p : order) {
        out.push_back({p->name, mean_ms(p->ns, f.frames), share_percent(p->ns, f.wall_ns)});
    }
    return out;
}

thread_split split_per_frame(const thread_figures& t, u64 frames) {
    const u64 whole = t.busy_ns + t.waiting_ns + t.idle_ns;
    thread_split s;
    s.name = t.name;
    s.busy_ms = mean_ms(t.busy_ns, frames);
    s.waiting_ms = mean_ms(t.waiting_ns, frames);
    s.idle_ms = mean_ms(t.idle_ns, frames);
    s.busy_percent = share_percent(t.busy_ns, whole);
    s.waiting_percent = share_percent(t.waiting_ns, whole);
    s.idle_percent = share_percent(t.idle_ns, whole);
    return s;
}

double busy_percent(const std::vector<thread_figures>& threads) {
    u64 busy = 0;
    u64 whole = 0;
    for (const thread_figures& t : threads) {
        busy += t.busy_ns;
        whole += t.busy_ns + t.waiting_ns + t.idle_ns;
    }
    return share_percent(busy, whole);
}

std::string run_summary_text(const run_figures& f) {
    std::string out;
    const double rate = frames_per_second(f);
    put(out,
        rate >= 100.0 ? "vornak5: %llu %s run in %.3f s (%.0f frames a second)\n"
                      : "vornak5: %llu %s run in %.3f s (%.1f frames a second)\n",
        static_cast<unsigned long long>(f.frames), f.frames == 1 ? "frame" : "frames",
        static_cast<double>(f.wall_ns) / 1e9, rate);
    put(out, "  tick time: mean %.3f ms, worst %.3f ms\n", mean_ms(f.tick_total_ns, f.frames),
        ms(f.tick_worst_ns));

    put(out, "  busiest phases (mean a frame, share of the frame):\n");
    const std::vector<phase_share> busiest = busiest_phases(f, k_busiest_shown);
    for (const phase_share& p : busiest) {
        put(out, "    %-34s %8.3f ms %5.1f %%\n", p.name.c_str(), p.mean_ms, p.percent);
    }
    if (busiest.empty()) {
        put(out, "    (no phase took measurable time)\n");
    }

    if (!f.threads.empty()) {
        put(out, "  where a frame's time went (mean a frame, share of the frame):\n");
        put_split_header(out);
        for (const thread_figures& t : f.threads) {
            put_split(out, split_per_frame(t, f.frames));
        }
    }
    if (!f.worst_threads.empty()) {
        put(out, "  longest frame (frame %llu, %.3f ms):\n",
            static_cast<unsigned long long>(f.worst_frame), ms(f.worst_frame_ns));
        put_split_header(out);
        for (const thread_figures& t : f.worst_threads) {
            put_split(out, split_per_frame(t, 1));
        }
    }
    if (!f.threads.empty()) {
        put(out, "  busy share: the %zu phase threads were busy %.1f %% of the run\n",
            f.threads.size(), busy_percent(f.threads));
    }
    if (f.cpu_wall_ns != 0) {
        put(out, "  processor time: %.3f s in %.3f s (%.2f processors on average)\n",
            static_cast<double>(f.cpu_ns) / 1e9, static_cast<double>(f.cpu_wall_ns) / 1e9,
            static_cast<double>(f.cpu_ns) / static_cast<double>(f.cpu_wall_ns));
    }

    for (const summary_section& s : f.extra) {
        out += "  ";
        out += s.title;
        out += ":\n";
        for (const std::string& line : s.lines) {
            out += "    ";
            out += line;
            out += '\n';
        }
        if (s.lines.empty()) {
            out += "    (none)\n";
        }
    }
    return out;
}

void print_run_summary(const run_figures& f, std::FILE* out) {
    if (out == nullptr) {
        return;
    }
    const std::string text = run_summary_text(f);
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
}

}  // namespace pc
