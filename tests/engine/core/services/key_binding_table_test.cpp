// The binding tables: the default assignments' invariants, the name lookups,
// the binding value parser and input.ini (round trip, damaged and outdated
// files, sensitivities).

#include "engine/core/services/key_binding_table.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "engine/core/services/key_binding_defaults.h"
#include "tests/engine/file/file_layer_fixture.h"
#include "tests/pc/saved_env.h"
#include "tests/platform/debug_capture.h"

namespace {

namespace data = vmk::input_data;

// No list uses a pad button twice: input.ini keys a binding by its pad button.
constexpr bool no_pad_button_twice() {
    for (const auto& list : data::k_default_lists) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            for (std::size_t j = i + 1; j < list.size(); ++j) {
                if (list[i].pad_button == list[j].pad_button) {
                    return false;
                }
            }
        }
    }
    return true;
}
static_assert(no_pad_button_twice());

constexpr bool codes_in_range() {
    for (const auto& list : data::k_default_lists) {
        for (const auto& r : list) {
            if (r.pad_button < 0 || r.pad_button > 23 || r.action < 0 ||
                r.action >= data::k_action_count ||
                !((r.key >= 1 && r.key <= 264) || r.key == data::k_key_none)) {
                return false;
            }
        }
    }
    return true;
}
static_assert(codes_in_range());

const char* const k_folders[2] = {"Orvi", "Vornak5"};

// The file layer started, the roaming folder its only user folder.
class Bindings : public vmk::testing::FileLayer {
protected:
    void SetUp() override {
        FileLayer::SetUp();
        env_.save({"XDG_CONFIG_HOME"});
        folder_ = root_ + "/user";
        ::setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
    }
    void TearDown() override {
        CKeyBindingTable::Destroy();
        CKeyBindingTable::SetLanguage("");
        env_.restore();
        FileLayer::TearDown();
    }
    std::string path() const { return folder_ + "/Orvi/Vornak5/input.ini"; }
    void write(const std::string& text) {
        std::filesystem::create_directories(folder_ + "/Orvi/Vornak5");
        std::ofstream(path(), std::ios::binary) << text;
    }
    std::string read() const {
        std::ifstream in(path(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    CKeyBindingTable& make() {
        CKeyBindingTable::Destroy();
        CKeyBindingTable::Create();
        CKeyBindingTable::Get()->Setup(k_folders, 2);
        return *CKeyBindingTable::Get();
    }
    // The key of an action in a context's current bindings (-1 when absent).
    static vmk::s32 key_of(const CKeyBindingTable& t, vmk::s32 context, const char* action) {
        const vmk::s32 a = t.FindActionByName(action);
        for (const CInputBinding& b : t.CurrentBindings().at(context).list) {
            if (b.action == a) {
                return b.key;
            }
        }
        return -1;
    }
    // The whole file written by the defaults, for damaging one line of it.
    std::string defaults_text() {
        make();
        CKeyBindingTable::Destroy();
        return read();
    }

    testing_support::debug_capture log_;
    std::string folder_;

private:
    pc_test::saved_env env_;
};

TEST_F(Bindings, DefaultListsAndScreenRows) {
    CKeyBindingTable& t = make();
    const auto& d = t.DefaultBindings();
    ASSERT_EQ(d.size(), 65u);
    EXPECT_EQ(d[1].list.size(), 24u);
    const CInputBinding* attack = nullptr;
    for (const CInputBinding& b : d[1].list) {
        if (b.action == t.FindActionByName("Battle_Normal_Attack")) {
            attack = &b;
        }
    }
    ASSERT_NE(attack, nullptr);
    EXPECT_EQ(attack->key, 1);
    EXPECT_EQ(attack->pad_button, 2);
    int pad_only = 0;
    for (const CInputBinding& b : d[17].list) {
        pad_only += b.key == 300 ? 1 : 0;
    }
    EXPECT_EQ(pad_only, 8);
    EXPECT_EQ(d[63].list.size(), 2u);
    EXPECT_EQ(d[52].id, 0);
    EXPECT_EQ(d[52].list.size(), d[0].list.size());
    EXPECT_EQ(d[53].id, 0);
    EXPECT_TRUE(d[53].list.empty());

    for (int variant = 0; variant < 2; ++variant) {
        const auto& rows = t.ScreenRows(variant);
        ASSERT_EQ(rows.size(), 65u);
        for (vmk::s32 c = 0; c <= 46; ++c) {
            EXPECT_EQ(rows[c].id, c);
            for (const BindingScreenRow& r : rows[c].rows) {
                if (c == 0 && r.action == t.FindActionByName("R1_And_Cross")) {
                    continue;
                }
                bool found = false;
                for (const CInputBinding& b : d[c].list) {
                    found = found || b.action == r.action;
                }
                EXPECT_TRUE(found) << "context " << c << " row " << t.GetActionName(r.action);
            }
        }
        for (vmk::s32 c = 47; c < 65; ++c) {
            ASSERT_EQ(rows[c].rows.size(), 1u);
            EXPECT_EQ(rows[c].id, 0);
            EXPECT_EQ(rows[c].rows[0].action, 155);
        }
    }
    EXPECT_EQ(t.ScreenRows(0)[0].rows[0].rebindable, 0);
    EXPECT_EQ(t.ScreenRows(1)[0].rows[0].rebindable, 1);
    EXPECT_EQ(t.ScreenRows(0)[17].rows.size(), 14u);
    EXPECT_EQ(t.ScreenRows(1)[17].rows.size(), 6u);
    EXPECT_EQ(t.ScreenRows(1)[19].rows.size() + 4, t.ScreenRows(0)[19].rows.size());
}

TEST_F(Bindings, CaptionsFollowTheLanguage) {
    const struct {
        const char* language;
        vmk::s32 blackjack_ls_left;
        vmk::s32 mahjong_ls_up;
    } cases[] = {{"japanese", 412, 413}, {"tchinese", 334, 159}, {"english", 334, 150}};
    for (const auto& c : cases) {
        CKeyBindingTable::SetLanguage(c.language);
        CKeyBindingTable& t = make();
        auto caption = [&t](vmk::s32 context, const char* action) {
            for (const BindingScreenRow& r : t.ScreenRows(0)[context].rows) {
                if (r.action == t.FindActionByName(action)) {
                    return r.caption;
                }
            }
            return -1;
        };
        EXPECT_EQ(caption(9, "Button_LS_Left"), c.blackjack_ls_left) << c.language;
        EXPECT_EQ(caption(25, "Button_LS_Up"), c.mahjong_ls_up) << c.language;
    }
}

TEST_F(Bindings, NameLookupsAnswerTheirFallbacks) {
    CKeyBindingTable& t = make();
    EXPECT_EQ(t.FindContextByName("Debug_Menu"), 48);
    EXPECT_EQ(t.FindContextByName("debug_menu"), 49);
    EXPECT_EQ(t.FindContextByName("IF8 (2D)"), 44);
    EXPECT_EQ(t.FindContextByName("IF8 (3D)"), 46);
    EXPECT_STREQ(t.GetContextName(64), "Press_Events");
    EXPECT_STREQ(t.GetContextName(65), "None");
    EXPECT_STREQ(t.GetContextName(-1), "None");
    EXPECT_EQ(t.FindActionByName("R1_And_Cross"), 188);
    EXPECT_EQ(t.FindActionByName("None"), 153);
    EXPECT_EQ(t.FindActionByName(""), 153);
    EXPECT_EQ(t.FindActionByName("Toogle_Command"), 64);
    EXPECT_EQ(t.FindPadButtonByName("BUTTON_RS_RIGHT"), 23);
    EXPECT_EQ(t.FindPadButtonByName("BUTTON_NONE"), 255);
    EXPECT_EQ(t.FindPadButtonByName("BUTTON_X"), 255);
    EXPECT_EQ(t.GetActionName(189), nullptr);
}

TEST(BindingValue, Parser) {
    const struct {
        const char* text;
        bool ok;
        vmk::s32 pad, key;
    } cases[] = {
        {"16,87,5", true, 16, 87},
        {"16,87x", false, 0, 0},
        {"16, 87", false, 0, 0},
        {",87", true, 0, 87},
        {"33,87", false, 0, 0},
        {"32,87", true, 32, 87},
        {"1,264", true, 1, 264},
        {"1,300", true, 1, 300},
        {"1,265", false, 0, 0},
        {"1,299", false, 0, 0},
        {"-1,87", false, 0, 0},
        {"12", false, 0, 0},
        {"", false, 0, 0},
        {"99999999999999,1", false, 0, 0},
        {"0000000000000000000016,87", true, 16, 87},
    };
    for (const auto& c : cases) {
        vmk::s32 pad = -1, key = -1;
        EXPECT_EQ(parse_binding_value(c.text, &pad, &key), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(pad, c.pad) << c.text;
            EXPECT_EQ(key, c.key) << c.text;
        }
    }
}

TEST_F(Bindings, NewFileHoldsTheDefaultsAndRoundTrips) {
    CKeyBindingTable& t = make();
    const std::string text = read();
    EXPECT_NE(text.find("[Version]\r\nVersionNumber=4\r\n"), std::string::npos);
    EXPECT_NE(text.find("Move_Forward=\"16,87\"\r\n"), std::string::npos);
    EXPECT_NE(text.find("Battle_Normal_Attack=\"2,1\""), std::string::npos);
    EXPECT_NE(text.find("Turn_Camera_Up=\"20,259\""), std::string::npos);
    EXPECT_NE(text.find("[Shop]\r\n"), std::string::npos);
    EXPECT_EQ(t.GetControllerSensitivity(), 50);

    // Rebind Combat's Move_Forward to the up arrow and read it back.
    std::vector<ContextBindings> edited = t.CurrentBindings();
    for (CInputBinding& b : edited[1].list) {
        if (b.action == t.FindActionByName("Move_Forward")) {
            b.key = 38;
        }
    }
    t.SaveBindings(edited);
    EXPECT_EQ(key_of(t, 1, "Move_Forward"), 38);
    CKeyBindingTable& again = make();
    EXPECT_EQ(key_of(again, 1, "Move_Forward"), 38);
    EXPECT_EQ(key_of(again, 1, "Move_Back"), 'S');
    EXPECT_EQ(key_of(again, 17, "Button_Cross"), 300);
}

TEST_F(Bindings, FilesThatAreReplacedByTheDefaults) {
    const std::string good = defaults_text();
    auto with = [&good](const std::string& from, const std::string& to) {
        std::string t = good;
        const std::size_t at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? t : t.replace(at, from.size(), to);
    };
    const struct {
        const char* name;
        std::string text;
        bool replaced;
        const char* check;
    } cases[] = {
        {"as written", with("Move_Forward=\"16,87\"", "Move_Forward=\"16,38\""), false, ""},
        {"BOM and unquoted", "\xEF\xBB\xBF" + with("Move_Forward=\"16,87\"", "Move_Forward=16,38"),
         false, ""},
        {"LF only",
         [&] {
             std::string t = with("Move_Forward=\"16,87\"", "Move_Forward=\"16,38\"");
             std::string out;
             for (char c : t) {
                 if (c != '\r') {
                     out += c;
                 }
             }
             return out;
         }(),
         false, ""},
        {"version 3", with("VersionNumber=4", "VersionNumber=3"), true, "version is not 4"},
        {"no version", with("VersionNumber=4", "Other=4"), true, "version is not 4"},
        {"one number", with("Move_Forward=\"16,87\"", "Move_Forward=\"12\""), true,
         "damaged binding value"},
        {"line gone", with("Move_Forward=\"16,87\"", ""), true, "missing binding"},
    };
    for (const auto& c : cases) {
        CKeyBindingTable::Destroy();
        write(c.text);
        log_.clear();
        CKeyBindingTable& t = make();
        EXPECT_EQ(key_of(t, 1, "Move_Forward"), c.replaced ? 'W' : 38) << c.name;
        EXPECT_EQ(t.GetMouseSensitivity(), 50) << c.name;
        int refusals = 0;
        for (const std::string& line : log_.texts()) {
            refusals += line.find("input.ini refused") != std::string::npos ? 1 : 0;
            if (c.replaced) {
                EXPECT_NE(line.find(c.check), std::string::npos) << c.name << ": " << line;
                EXPECT_NE(line.find(path()), std::string::npos) << c.name;
            }
        }
        EXPECT_EQ(refusals, c.replaced ? 1 : 0) << c.name;
        if (c.replaced) {
            EXPECT_NE(read().find("Move_Forward=\"16,87\""), std::string::npos) << c.name;
        }
    }
}

TEST_F(Bindings, OnlyRebindableContextsAreRead) {
    std::string text = defaults_text();
    text += "[UI]\r\nButton_Cross=\"0,81\"\r\n";
    write(text);
    CKeyBindingTable& t = make();
    EXPECT_EQ(key_of(t, 47, "Button_Cross"), 'E');
}

TEST_F(Bindings, SensitivitiesAreClampedWhenRead) {
    const struct {
        const char* value;
        vmk::s32 read;
    } cases[] = {{"150", 100}, {"-5", 0}, {"101", 100}, {"0", 0}, {"1", 1}, {nullptr, 50}};
    const std::string good = defaults_text();
    for (const auto& c : cases) {
        CKeyBindingTable::Destroy();
        std::string t = good;
        const std::string line = "Controller_Sensitivity=50\r\n";
        t.replace(
            t.find(line), line.size(),
            c.value != nullptr ? "Controller_Sensitivity=" + std::string(c.value) + "\r\n" : "");
        write(t);
        EXPECT_EQ(make().GetControllerSensitivity(), c.read) << (c.value ? c.value : "missing");
    }
}

}  // namespace
