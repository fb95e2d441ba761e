#include "engine/core/services/window_services.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/dialogs/dialogs.h"

namespace vmk {
namespace {

namespace dlg = platform::dialogs;

std::string bytes(const char* p, std::size_t n) { return std::string(p, n); }

// A scripted desktop: windows with class names and sizes, edit controls that
// keep their text, and a record of what the dialogs were asked.
struct fake_desktop {
    struct win {
        std::string class_name;  // empty: cannot be read
        dlg::size2 client;
        dlg::size2 outer;
        s32 menu_wrap = 0;  // client height lost after a resize
    };
    std::vector<std::pair<dlg::window, win>> windows;
    std::map<dlg::window, std::string> edit_text;
    std::vector<std::pair<dlg::window, std::string>> posted;
    std::vector<std::string> edit_calls;
    bool accept_dialogs = false;
    std::string chosen = "/home/user/choice";
    dlg::file_request last_request;  // its text pointers are dead after the call
    std::string last_title, last_folder, last_extension;
    std::string last_filter;  // the filter list, NULs included

    win* find(dlg::window w) {
        for (auto& [id, data] : windows) {
            if (id == w) {
                return &data;
            }
        }
        return nullptr;
    }
};

fake_desktop* g_desk = nullptr;

std::string list_bytes(const char* list) {
    std::string out;
    while (*list != '\0') {
        const std::size_t n = std::strlen(list) + 1;
        out.append(list, n);
        list += n;
    }
    out.push_back('\0');
    return out;
}

const dlg::backend k_fake_backend = [] {
    dlg::backend b;
    b.choose_folder = [](dlg::window, const char*, const char*, char* out, std::size_t size) {
        if (!g_desk->accept_dialogs) {
            std::strncpy(out, "scribbled", size);  // a cancelled dialog may leave anything
            return false;
        }
        std::strncpy(out, g_desk->chosen.c_str(), size);
        return true;
    };
    b.choose_file = [](const dlg::file_request& r) {
        g_desk->last_request = r;
        g_desk->last_title = r.title != nullptr ? r.title : "(null)";
        g_desk->last_folder = r.initial_folder != nullptr ? r.initial_folder : "(null)";
        g_desk->last_extension = r.default_extension != nullptr ? r.default_extension : "(null)";
        g_desk->last_filter = list_bytes(r.filter);
        if (!g_desk->accept_dialogs) {
            std::strncpy(r.path, "scribbled", r.path_size);
            return false;
        }
        std::strncpy(r.path, g_desk->chosen.c_str(), r.path_size);
        return true;
    };
    b.enumerate_windows = [](dlg::window_visitor visit, void* user) {
        for (auto& [id, data] : g_desk->windows) {
            visit(id, user);
        }
    };
    b.class_name = [](dlg::window w, char* out, std::size_t size) {
        fake_desktop::win* d = g_desk->find(w);
        if (d == nullptr || d->class_name.empty()) {
            return false;
        }
        std::strncpy(out, d->class_name.c_str(), size);
        out[size - 1] = '\0';
        return true;
    };
    b.post_file_drop = [](dlg::window w, const void* record, std::size_t size) {
        if (g_desk->find(w) == nullptr) {
            return false;
        }
        g_desk->posted.emplace_back(w, bytes(static_cast<const char*>(record), size));
        return true;
    };
    b.client_size = [](dlg::window w, dlg::size2* out) {
        fake_desktop::win* d = g_desk->find(w);
        if (d == nullptr) {
            return false;
        }
        *out = d->client;
        return true;
    };
    b.window_size = [](dlg::window w, dlg::size2* out) {
        fake_desktop::win* d = g_desk->find(w);
        if (d == nullptr) {
            return false;
        }
        *out = d->outer;
        return true;
    };
    b.set_client_size = [](dlg::window w, dlg::size2 client) {
        fake_desktop::win* d = g_desk->find(w);
        if (d == nullptr) {
            return false;
        }
        // Frame of 10 x 40; a wrapping menu eats menu_wrap of the client height.
        d->outer = {client.width + 10, client.height + 40};
        d->client = {client.width, client.height - d->menu_wrap};
        return true;
    };
    b.set_window_size = [](dlg::window w, dlg::size2 outer) {
        fake_desktop::win* d = g_desk->find(w);
        if (d == nullptr) {
            return false;
        }
        d->outer = outer;
        d->client = {outer.width - 10, outer.height - 40 - d->menu_wrap};
        return true;
    };
    b.edit_set_text = [](dlg::window w, const char* text) {
        g_desk->edit_text[w] = text;
        g_desk->edit_calls.push_back(std::string("set:") + text);
        return true;
    };
    b.edit_insert = [](dlg::window w, std::uint32_t position, const char* text) {
        std::string& t = g_desk->edit_text[w];
        EXPECT_LE(position, t.size());
        t.insert(std::min<std::size_t>(position, t.size()), text);
        g_desk->edit_calls.push_back("insert@" + std::to_string(position) + ":" + text);
        return true;
    };
    return b;
}();

class WindowServices : public ::testing::Test {
protected:
    void SetUp() override {
        g_desk = &desk_;
        previous_ = dlg::set_backend(&k_fake_backend);
    }
    void TearDown() override {
        dlg::set_backend(previous_);
        g_desk = nullptr;
    }
    fake_desktop desk_;
    const dlg::backend* previous_ = nullptr;
};

// ---- filter lists and dialogs ------------------------------------------------

TEST(DialogFilter, BuildsTheZeroSeparatedList) {
    char out[k_dialog_text_size];
    const struct {
        const char* filter;
        std::string expected;
    } cases[] = {
        {"Text|*.txt|All|*.*", std::string("Text\0*.txt\0All\0*.*\0\0", 20)},
        {"", std::string("\0\0", 2)},
        {nullptr, std::string("\0\0", 2)},
        {"A|*.a|", std::string("A\0*.a\0\0\0", 8)},
    };
    for (const auto& c : cases) {
        const std::size_t n = dialog_filter_build(out, sizeof out, c.filter);
        EXPECT_EQ(bytes(out, n), c.expected) << (c.filter != nullptr ? c.filter : "(null)");
    }
    EXPECT_EQ(dialog_filter_build(out, 1, "A|B"), 0u);
}

TEST(DialogFilter, LongFiltersAreCutWithRoomForBothNuls) {
    char out[k_dialog_text_size + 8];
    std::memset(out, 'X', sizeof out);
    const std::string long_filter(300, 'a');
    std::size_t n = dialog_filter_build(out, k_dialog_text_size, long_filter.c_str());
    EXPECT_EQ(n, k_dialog_text_size);
    EXPECT_EQ(out[k_dialog_text_size - 2], '\0');
    EXPECT_EQ(out[k_dialog_text_size - 1], '\0');
    EXPECT_EQ(out[k_dialog_text_size], 'X');  // nothing past the buffer

    // A cut never splits a UTF-8 sequence: 253 bytes + "é" would need 255.
    const std::string accented = std::string(253, 'a') + "\xC3\xA9";
    n = dialog_filter_build(out, k_dialog_text_size, accented.c_str());
    EXPECT_EQ(n, 255u);
    EXPECT_EQ(out[252], 'a');
    EXPECT_EQ(out[253], '\0');
}

TEST(Dialogs, WithoutANativeToolkitEveryDialogFails) {
    char path[k_dialog_path_size] = "keep/me.txt";
    EXPECT_EQ(folder_dialog(path, 0, "Pick", nullptr), k_fail);
    EXPECT_EQ(open_file_dialog(path, 0, "Open", nullptr, "Text|*.txt", "txt"), k_fail);
    EXPECT_EQ(save_file_dialog(path, 0, "Save", "/tmp", "Text|*.txt", "txt"), k_fail);
    EXPECT_STREQ(path, "keep/me.txt");
    window_list list;
    find_windows(list, "Edit", 0);
    EXPECT_EQ(list.count, 0u);
    const packed_string none = 0;
    EXPECT_FALSE(post_file_drop(window_handle{1}, &none, 1));
    EXPECT_FALSE(resize_client(1, 640, 480, 0));
    EXPECT_FALSE(repaint_window(1));
}

TEST_F(WindowServices, DialogsPassTheirRequestAndKeepTheBufferOnCancel) {
    char path[k_dialog_path_size] = "proposed.txt";
    EXPECT_EQ(open_file_dialog(path, 5, "Open", "/data", "Text|*.txt|All|*.*", "txt"), k_fail);
    EXPECT_STREQ(path, "proposed.txt");
    EXPECT_EQ(desk_.last_request.owner, 5u);
    EXPECT_EQ(desk_.last_title, "Open");
    EXPECT_EQ(desk_.last_folder, "/data");
    EXPECT_EQ(desk_.last_extension, "txt");
    EXPECT_EQ(desk_.last_filter, std::string("Text\0*.txt\0All\0*.*\0\0", 20));
    EXPECT_FALSE(desk_.last_request.save);
    EXPECT_TRUE(desk_.last_request.file_must_exist);
    EXPECT_EQ(desk_.last_request.path_size, k_dialog_path_size);

    desk_.accept_dialogs = true;
    EXPECT_EQ(save_file_dialog(path, 5, "Save", nullptr, nullptr, nullptr), k_ok);
    EXPECT_STREQ(path, "/home/user/choice");
    EXPECT_TRUE(desk_.last_request.save);
    EXPECT_FALSE(desk_.last_request.file_must_exist);

    char folder[k_dialog_path_size] = "old";
    desk_.accept_dialogs = false;
    EXPECT_EQ(folder_dialog(folder, 5, "Pick", "/home"), k_fail);
    EXPECT_STREQ(folder, "old");
    desk_.accept_dialogs = true;
    desk_.chosen = "/home/user/folder";
    EXPECT_EQ(folder_dialog(folder, 5, "Pick", "/home"), k_ok);
    EXPECT_STREQ(folder, "/home/user/folder");
}

// ---- window lists and finding windows ------------------------------------------

TEST(WindowList, GrowsByHalfRoundedToEight) {
    const std::pair<u32, u32> steps[] = {{0, 8}, {8, 16}, {16, 24}, {24, 40}, {40, 64}, {1, 8}};
    for (const auto& [from, to] : steps) {
        EXPECT_EQ(window_list_grown_capacity(from), to) << from;
    }
    EXPECT_EQ(window_list_grown_capacity(0xF0000000u), 0u);  // would pass 32 bits

    window_list list;
    std::vector<u32> capacities;
    for (u32 i = 0; i < 100; ++i) {
        ASSERT_TRUE(list.append(1000 + i));
        if (capacities.empty() || capacities.back() != list.capacity) {
            capacities.push_back(list.capacity);
        }
    }
    EXPECT_EQ(capacities, (std::vector<u32>{8, 16, 24, 40, 64, 96, 144}));
    ASSERT_EQ(list.count, 100u);
    for (u32 i = 0; i < 100; ++i) {
        ASSERT_EQ(list.items[i], 1000 + i);
    }

    window_list moved(std::move(list));
    EXPECT_EQ(list.items, nullptr);
    EXPECT_EQ(list.count, 0u);
    EXPECT_EQ(list.capacity, 0u);
    EXPECT_EQ(moved.count, 100u);
    window_list assigned;
    assigned.append(1);
    assigned = std::move(moved);
    EXPECT_EQ(assigned.count, 100u);
    EXPECT_EQ(assigned.items[99], 1099u);
    assigned.free();
    EXPECT_EQ(assigned.items, nullptr);
    EXPECT_EQ(assigned.capacity, 0u);
    EXPECT_EQ(assigned.count, 0u);
}

TEST(WindowList, ClassMatching) {
    const struct {
        const char* searched_upper;
        const char* class_name;
        u32 mode;
        bool match;
    } cases[] = {
        {"EDIT", "Edit", 0, true},      {"EDIT", "EDIT", 0, true},
        {"EDIT", "Edit2", 0, false},    {"EDIT", "RichEdit", 0, false},
        {"DIT", "CREDITVIEW", 1, true}, {"DIT", "CreditView", 1, true},
        {"DIT", "Edit", 0, false},      {"DIT", "Button", 1, false},
        {"", "Anything", 1, true},      {"", "", 0, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(window_class_matches(c.searched_upper, c.class_name, c.mode), c.match)
            << c.searched_upper << " / " << c.class_name << " mode " << c.mode;
    }
}

TEST_F(WindowServices, FindWindowsInEnumerationOrder) {
    desk_.windows = {{1, {"Edit", {}, {}}}, {2, {"CREDITVIEW", {}, {}}}, {3, {"", {}, {}}},
                     {4, {"edit", {}, {}}}, {5, {"Button", {}, {}}},     {6, {"RichEdit", {}, {}}}};
    window_list list;
    list.append(99);  // emptied first
    find_windows(list, "edit", 0);
    ASSERT_EQ(list.count, 2u);
    EXPECT_EQ(list.items[0], 1u);
    EXPECT_EQ(list.items[1], 4u);

    find_windows(list, "dit", 1);
    ASSERT_EQ(list.count, 4u);
    EXPECT_EQ(list.items[0], 1u);
    EXPECT_EQ(list.items[1], 2u);
    EXPECT_EQ(list.items[2], 4u);
    EXPECT_EQ(list.items[3], 6u);

    // Only the first 255 characters of the name are used.
    const std::string long_name = "EDIT" + std::string(400, 'X');
    find_windows(list, long_name.c_str(), 0);
    EXPECT_EQ(list.count, 0u);
}

// ---- dropped files -------------------------------------------------------------

struct packed_paths {
    explicit packed_paths(std::initializer_list<const char*> texts) {
        for (const char* t : texts) {
            handles.push_back(0);
            glyph_key_make(&handles.back(), t);
        }
    }
    ~packed_paths() {
        for (packed_string& h : handles) {
            packed_string_free(&h);
        }
    }
    std::vector<packed_string> handles;
};

std::vector<std::string> read_record(const std::string& record, s32* count) {
    std::vector<std::string> names;
    // An exact-size heap copy, so the address sanitizer sees any overrun.
    std::unique_ptr<char[]> copy(new char[record.size() == 0 ? 1 : record.size()]);
    std::memcpy(copy.get(), record.data(), record.size());
    *count = file_drop_record_read(
        copy.get(), record.size(),
        [](const char* path, void* user) {
            static_cast<std::vector<std::string>*>(user)->push_back(path);
        },
        &names);
    return names;
}

TEST(FileDrop, RecordLayout) {
    packed_paths paths{"C:/a.txt", "", "b"};
    const std::size_t size = file_drop_record_size(paths.handles.data(), 3);
    EXPECT_EQ(size, 21u + 9 + 1 + 2);
    std::vector<char> record(size + 4, 'X');
    ASSERT_EQ(file_drop_record_build(record.data(), size, paths.handles.data(), 3), size);
    const std::string expected =
        std::string("\x14\0\0\0\x08\0\0\0\x08\0\0\0\x01\0\0\0\0\0\0\0", 20) +
        std::string("C:/a.txt\0\0b\0\0", 13);
    EXPECT_EQ(bytes(record.data(), size), expected);
    EXPECT_EQ(record[size], 'X');
    EXPECT_EQ(file_drop_record_build(record.data(), size - 1, paths.handles.data(), 3), 0u);

    // No paths: the header and the list's closing NUL.
    EXPECT_EQ(file_drop_record_size(nullptr, 0), 21u);
}

TEST(FileDrop, RecordRoundTrip) {
    packed_paths paths{"/home/user/one.png", "two", "/x/\xE6\x97\xA5.txt"};
    std::string record(file_drop_record_size(paths.handles.data(), 3), '\0');
    file_drop_record_build(record.data(), record.size(), paths.handles.data(), 3);
    s32 count = 0;
    const auto names = read_record(record, &count);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(names,
              (std::vector<std::string>{"/home/user/one.png", "two", "/x/\xE6\x97\xA5.txt"}));

    // An empty name reads as the end of the list, as with every such record.
    packed_paths gap{"a", "", "b"};
    record.assign(file_drop_record_size(gap.handles.data(), 3), '\0');
    file_drop_record_build(record.data(), record.size(), gap.handles.data(), 3);
    EXPECT_EQ(read_record(record, &count), std::vector<std::string>{"a"});
}

TEST(FileDrop, CorruptRecordsAreRefused) {
    packed_paths paths{"first", "second"};
    std::string good(file_drop_record_size(paths.handles.data(), 2), '\0');
    file_drop_record_build(good.data(), good.size(), paths.handles.data(), 2);

    auto with_u32 = [&](std::size_t at, u32 v) {
        std::string r = good;
        std::memcpy(r.data() + at, &v, 4);
        return r;
    };
    const struct {
        const char* what;
        std::string record;
    } cases[] = {
        {"empty", std::string()},
        {"short header", good.substr(0, 19)},
        {"offset inside the header", with_u32(0, 19)},
        {"offset at the end", with_u32(0, static_cast<u32>(good.size()))},
        {"offset far past the end", with_u32(0, 0xFFFFFFF0u)},
        {"wide names", with_u32(16, 1)},
        {"list not ended", good.substr(0, good.size() - 1)},
        {"name not ended", good.substr(0, 23)},
    };
    for (const auto& c : cases) {
        s32 count = 0;
        const auto names = read_record(c.record, &count);
        EXPECT_EQ(count, -1) << c.what;
        EXPECT_TRUE(names.empty()) << c.what;
    }
    // Every truncation is refused or reads a prefix of the names, never past the end.
    for (std::size_t n = 0; n < good.size(); ++n) {
        s32 count = 0;
        read_record(good.substr(0, n), &count);
        EXPECT_EQ(count, -1) << n;
    }
    EXPECT_EQ(file_drop_record_read(nullptr, 40, nullptr, nullptr), -1);
}

TEST_F(WindowServices, PostFileDropHandsTheRecordToEachWindow) {
    desk_.windows = {{1, {"A", {}, {}}}, {2, {"B", {}, {}}}};
    packed_paths paths{"x.txt", "y.txt"};
    ASSERT_TRUE(post_file_drop(window_handle{1}, paths.handles.data(), 2));
    ASSERT_EQ(desk_.posted.size(), 1u);
    s32 count = 0;
    EXPECT_EQ(read_record(desk_.posted[0].second, &count),
              (std::vector<std::string>{"x.txt", "y.txt"}));

    window_list list;
    list.append(1);
    list.append(7);  // no such window
    list.append(2);
    EXPECT_EQ(post_file_drop(list, paths.handles.data(), 2), 2u);
    ASSERT_EQ(desk_.posted.size(), 3u);
    EXPECT_EQ(desk_.posted[1].first, 1u);
    EXPECT_EQ(desk_.posted[2].first, 2u);
    EXPECT_EQ(desk_.posted[2].second, desk_.posted[0].second);
}

TEST(FileDrop, DeliveryToTheInstalledHandler) {
    struct seen {
        window_handle window = 0;
        std::vector<std::string> paths;
        int calls = 0;
    } s;
    const char* names[] = {"/tmp/a", "/tmp/b"};
    EXPECT_FALSE(file_drop_deliver(3, names, 2));  // nobody listens

    file_drop_handler handler = [](window_handle w, const char* const* paths, u32 count,
                                   void* user) {
        auto* st = static_cast<seen*>(user);
        st->window = w;
        st->paths.assign(paths, paths + count);
        ++st->calls;
    };
    EXPECT_EQ(set_file_drop_handler(handler, &s), nullptr);
    EXPECT_TRUE(file_drop_deliver(3, names, 2));
    EXPECT_EQ(s.window, 3u);
    EXPECT_EQ(s.paths, (std::vector<std::string>{"/tmp/a", "/tmp/b"}));

    packed_paths paths{"/d/one", "/d/two", "/d/three"};
    std::string record(file_drop_record_size(paths.handles.data(), 3), '\0');
    file_drop_record_build(record.data(), record.size(), paths.handles.data(), 3);
    EXPECT_TRUE(file_drop_deliver_record(4, record.data(), record.size()));
    EXPECT_EQ(s.window, 4u);
    EXPECT_EQ(s.paths, (std::vector<std::string>{"/d/one", "/d/two", "/d/three"}));
    EXPECT_FALSE(file_drop_deliver_record(4, record.data(), 10));
    EXPECT_EQ(s.calls, 2);

    EXPECT_EQ(set_file_drop_handler(nullptr, nullptr), handler);
    EXPECT_FALSE(file_drop_deliver_record(4, record.data(), record.size()));
}

// ---- sizes -----------------------------------------------------------------

TEST(ResizeClient, Target) {
    const client_size now{640, 480};
    const struct {
        s32 width, height, bar;
        s32 want_width, want_height;
    } cases[] = {
        {-1, -1, 0, 640, 480},    {800, -1, 0, 800, 480}, {-1, 600, 0, 640, 600},
        {800, 600, 22, 800, 622}, {-1, -1, 22, 640, 502},
    };
    for (const auto& c : cases) {
        const client_size t = resize_client_target(now, c.width, c.height, c.bar);
        EXPECT_EQ(t.width, c.want_width);
        EXPECT_EQ(t.height, c.want_height);
    }
}

TEST_F(WindowServices, ResizeClientGrowsOnceMoreForAWrappingMenu) {
    desk_.windows = {{1, {"Main", {640, 480}, {650, 520}, 0}},
                     {2, {"Status", {300, 20}, {300, 22}, 0}}};
    ASSERT_TRUE(resize_client(1, -1, -1, 0));
    EXPECT_EQ(desk_.find(1)->client.width, 640);
    EXPECT_EQ(desk_.find(1)->client.height, 480);

    desk_.find(1)->menu_wrap = 19;
    ASSERT_TRUE(resize_client(1, 800, 600, 2));
    EXPECT_EQ(desk_.find(1)->client.width, 800);
    EXPECT_EQ(desk_.find(1)->client.height, 622);  // 600 + the status bar's 22
    EXPECT_EQ(desk_.find(2)->outer.height, 22);

    EXPECT_FALSE(resize_client(9, 800, 600, 0));
}

// ---- log window ---------------------------------------------------------------

TEST(LogText, NewlinesAndDoubleByteCharacters) {
    char out[64];
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"a\nb", "a\r\nb"},
        {"\n\n", "\r\n\r\n"},
        {"a\r\nb", "a\r\r\nb"},
        {"\x82\x0A"
         "c",
         "\x82\x0A"
         "c"},                 // a lead byte takes the next byte along
        {"ab\x82", "ab\x82"},  // a lead byte at the end stands alone
    };
    for (const auto& c : cases) {
        const std::size_t n = log_expand_newlines(out, sizeof out, c.in.data(), c.in.size());
        EXPECT_EQ(bytes(out, n), c.out);
        EXPECT_EQ(out[n], '\0');
    }
    // Characters that do not fit are left out whole.
    EXPECT_EQ(log_expand_newlines(out, 4, "a\n", 2), 3u);
    EXPECT_EQ(log_expand_newlines(out, 3, "a\n", 2), 1u);
    EXPECT_EQ(log_expand_newlines(out, 3, "a\x82\x40", 3), 1u);
    EXPECT_STREQ(out, "a");
}

struct log_deleter {
    void operator()(log_window* log) const { log_window::destroy(log); }
};
using log_ptr = std::unique_ptr<log_window, log_deleter>;

std::string log_text(const log_window& log) {
    std::string s(log.capacity(), '\0');
    s.resize(log.copy_text(s.data(), s.size()));
    return s;
}

TEST(LogWindow, CreationLimits) {
    EXPECT_EQ(log_window::create(1, 0), nullptr);
    EXPECT_EQ(log_window::create(1, 1), nullptr);
    log_ptr log(log_window::create(1, 64));
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->trim_amount(), 16u);
    EXPECT_EQ(log->used(), 0u);
    EXPECT_TRUE(log->dirty());
    log_ptr big(log_window::create(1, 0x100000));
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->trim_amount(), 0x20000u);
}

TEST(LogWindow, TrimDropsTheOldestBytes) {
    log_ptr log(log_window::create(0, 64));
    ASSERT_NE(log, nullptr);
    std::string sixty;
    for (int i = 0; i < 60; ++i) {
        sixty.push_back(static_cast<char>('A' + i % 26));
    }
    log->append(sixty.c_str());
    EXPECT_EQ(log->used(), 60u);
    log->append("0123456789");
    EXPECT_EQ(log->used(), 54u);
    EXPECT_EQ(log_text(*log), sixty.substr(16) + "0123456789");
    EXPECT_EQ(log->shown(), 54u);
}

TEST(LogWindow, TextsThatStillDoNotFitAreCut) {
    log_ptr log(log_window::create(0, 64));
    ASSERT_NE(log, nullptr);
    log->append("12345");  // fewer bytes than the trim amount
    const std::string long_text(100, 'z');
    log->append(long_text.c_str());
    EXPECT_EQ(log->used(), 63u);
    EXPECT_EQ(log_text(*log), std::string(63, 'z'));

    // A cut does not split a double-byte character.
    log_ptr small(log_window::create(0, 8));
    ASSERT_NE(small, nullptr);
    small->append_sjis("abcdef\x82\xA0");
    EXPECT_EQ(log_text(*small), "abcdef");
    EXPECT_EQ(small->used(), 6u);
}

TEST(LogWindow, PrintfWritesOnlyTheFormattedText) {
    log_ptr log(log_window::create(0, 1 << 16));
    ASSERT_NE(log, nullptr);
    log->printf_sjis("n=%d\n", 42);
    EXPECT_EQ(log_text(*log), "n=42\r\n");
    EXPECT_EQ(log->used(), 6u);
    log->printf("%s", "\xE3\x81\x82");  // "あ" in UTF-8 becomes Shift-JIS 82 A0
    EXPECT_EQ(log_text(*log), "n=42\r\n\x82\xA0");

    // Longer than the 4,096-byte line: cut at 4,095 bytes.
    log->clear();
    const std::string huge(6000, 'q');
    log->printf("%s", huge.c_str());
    EXPECT_EQ(log->used(), 4095u);
    log->clear();
    log->printf_sjis("%s", huge.c_str());
    EXPECT_EQ(log->used(), 4095u);
}

TEST_F(WindowServices, RefreshShowsNewTextAndResetsAfterATrim) {
    log_ptr log(log_window::create(7, 32));
    ASSERT_NE(log, nullptr);
    log->append("hello ");
    log->append("world\n");
    EXPECT_EQ(desk_.edit_text[7], "hello world\r\n");
    EXPECT_EQ(desk_.edit_calls,
              (std::vector<std::string>{"insert@0:hello ", "insert@6:world\r\n"}));
    EXPECT_FALSE(log->dirty());
    log->refresh();  // nothing new
    EXPECT_EQ(desk_.edit_calls.size(), 2u);

    // 13 + 20 + 1 reaches 32: the oldest 8 bytes go, and the control is reset.
    log->append("abcdefghijklmnopqrst");
    EXPECT_EQ(log_text(*log), "rld\r\nabcdefghijklmnopqrst");
    EXPECT_EQ(desk_.edit_text[7], log_text(*log));
    EXPECT_EQ(desk_.edit_calls.back().rfind("set:", 0), 0u);
    log->append("!");
    EXPECT_EQ(desk_.edit_text[7], log_text(*log));

    log->clear();
    EXPECT_EQ(desk_.edit_text[7], "");
    EXPECT_EQ(log->used(), 0u);
    log->append("again");
    EXPECT_EQ(desk_.edit_text[7], "again");
}

TEST(LogWindow, ManyThreadsAppend) {
    log_ptr log(log_window::create(0, 1000));
    ASSERT_NE(log, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&log, t] {
            for (int i = 0; i < 300; ++i) {
                log->printf("t%d line %d\n", t, i);
            }
        });
    }
    for (std::thread& th : threads) {
        th.join();
    }
    const std::string text = log_text(*log);
    EXPECT_EQ(text.size(), log->used());
    EXPECT_LT(log->used(), 1000u);
    EXPECT_EQ(log->shown(), log->used());
}

}  // namespace
}  // namespace vmk
