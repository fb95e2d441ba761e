#include <gtest/gtest.h>

#include <map>
#include <set>
#include <typeinfo>

#include "src/action/action_draw.h"
#include "src/action/action_service.h"
#include "src/action/action_small.h"
#include "src/action/action_type_table.h"
#include "src/effect/effect_service.h"
#include "src/msg/msg_service.h"
#include "src/pause/pause_service.h"
#include "src/render/render_service.h"
#include "src/save_data/save_data_service.h"
#include "src/system_utility/system_utility.h"
#include "tests/src/action/manager_fixture.h"

namespace {

using acttest::g_log;
using Strings = std::vector<std::string>;

class fake_screen : public pause_screen::screen {
public:
    explicit fake_screen(int* alive) : alive_(alive) { ++*alive_; }
    ~fake_screen() override { --*alive_; }
    void Open(vmk::s32 mode, vmk::s32, vmk::s32) override {
        g_log.add("screen:open" + std::to_string(mode));
    }
    void Close() override { g_log.add("screen:close"); }
    void Update() override { g_log.add("screen:update"); }
    void Draw() override { g_log.add("screen:draw"); }
    vmk::s32 State() override { return 7; }

private:
    int* alive_;
};

// Records every call of the small actions into the seams of the effects,
// the renderer's lights, the pause screens, the message system, the save menu
// and the save data; the save menu's progress is scripted per test.
class fake_service final : public effect::service,
                           public render::service,
                           public pause_screen::service,
                           public msg::service,
                           public action::classes,
                           public save_data::service {
public:
    bool screen_filter_exists() override { return filter; }
    void screen_filter_begin_frame() override { g_log.add("filter:begin"); }
    void screen_filter_end_after_camera() override { g_log.add("filter:end_cam"); }
    void screen_filter_end_after_visible() override { g_log.add("filter:end_vis"); }
    void screen_filter_setup_draw() override { g_log.add("filter:setup_draw"); }
    void light_frame_begin() override { g_log.add("light:begin"); }
    void light_frame_end() override { g_log.add("light:end"); }
    pause_screen::screen* make_screen(vmk::s32) override { return new fake_screen(&screens_alive); }
    void talk_menu_opened(CActionBase*) override { g_log.add("talk:menu"); }
    void talk_menu_closed(CActionBase*) override { g_log.add("talk:close"); }
    void count_menu_open(vmk::s32 v) override { g_log.add("ccc:menu" + std::to_string(v)); }
    void count_fighter_stop(vmk::s32 v) override { g_log.add("ccc:stop" + std::to_string(v)); }
    bool save_menu_opened(CActionBase*) override { return opened; }
    void save_menu_open(CActionBase*, vmk::s32 mode) override {
        g_log.add("menu:open" + std::to_string(mode));
        opened = true;
    }
    bool save_menu_finished(CActionBase*) override { return finished; }
    bool save_menu_slot_chosen(CActionBase*) override { return true; }
    vmk::s32 save_menu_selected_slot(CActionBase*) override { return 3; }
    void save_menu_close(CActionBase*) override { g_log.add("menu:close"); }
    void set_scenario_position() override { g_log.add("save:position"); }
    void save(vmk::s32 slot) override { g_log.add("save:slot" + std::to_string(slot)); }
    void save_third() override { g_log.add("save:third"); }

    bool filter = true;
    bool opened = false;
    bool finished = false;
    int screens_alive = 0;

    void install(bool on) {
        effect::install_seam(on ? this : nullptr);
        render::install_seam(on ? this : nullptr);
        pause_screen::install_seam(on ? this : nullptr);
        msg::install_seam(on ? this : nullptr);
        action::install_classes_seam(on ? this : nullptr);
        save_data::install_seam(on ? this : nullptr);
    }
};

class SmallTest : public acttest::ActionTest {
protected:
    void SetUp() override {
        acttest::ActionTest::SetUp();
        service_.install(true);
    }
    void TearDown() override {
        acttest::ActionTest::TearDown();
        service_.install(false);
    }
    CActionBase* create(vmk::s32 id, CActionBase* parent = nullptr) {
        return m().CreateActionById(id, parent);
    }
    // Only the calls of the fakes (not the probes).
    static Strings service_calls() {
        Strings out;
        for (std::string& e : g_log.take()) {
            if (e.rfind("filter:", 0) == 0 || e.rfind("light:", 0) == 0 ||
                e.rfind("screen:", 0) == 0 || e.rfind("talk:", 0) == 0 || e.rfind("ccc:", 0) == 0 ||
                e.rfind("menu:", 0) == 0 || e.rfind("save:", 0) == 0) {
                out.push_back(e);
            }
        }
        return out;
    }

    fake_service service_;
};

TEST_F(SmallTest, FactoryBuildsTheRealClasses) {
    const std::map<vmk::s32, const std::type_info*> classes = {
        {1, &typeid(CActionSequenceRoot)},      {43, &typeid(CCCRoot)},
        {88, &typeid(CActionSaveRequest)},      {133, &typeid(CActionLightFrameBegin)},
        {134, &typeid(CActionLightFrameEnd)},   {195, &typeid(CActionScreenFilterBegin)},
        {196, &typeid(CActionScreenFilterEnd)}, {227, &typeid(CActionPlaceholder227)},
        {275, &typeid(CActionPlaceholder275)},  {284, &typeid(CActionPauseHost284)},
        {285, &typeid(CActionPauseHost285)},    {357, &typeid(CActionScreenFill)},
    };
    for (const auto& [id, type] : classes) {
        CActionBase* a = create(id);
        ASSERT_NE(a, nullptr) << id;
        EXPECT_EQ(typeid(*a), *type) << id;
        EXPECT_TRUE(action::type_has_class(id)) << id;
    }
    EXPECT_EQ(m().GetAction(195)->m_group_mask.load(), 0x8409u);
    EXPECT_EQ(m().GetAction(196)->m_group_mask.load(), 0x8409u);
    EXPECT_EQ(m().GetAction(284)->m_group_mask.load(), 0x9001u);
    EXPECT_EQ(m().GetAction(88)->m_group_mask.load(), 0x9003u);
    // The message system's root comes from the message heap, logged as its own.
    const CActionBase* ccc_root = m().GetAction(43);
    mem_area_info area{};
    ASSERT_TRUE(mem_get_area_info(k_heap_msg, 0, area));
    EXPECT_TRUE(static_cast<const void*>(ccc_root) >= area.start &&
                static_cast<const void*>(ccc_root) < area.end);
    mem_log_entry logged{};
    ASSERT_TRUE(mem_log_find(ccc_root, logged));
    EXPECT_STREQ(logged.file, "src\\msg\\ccc");
    EXPECT_EQ(logged.line, 1922u);
}

TEST_F(SmallTest, FrameBracketsRunFirstAndLast) {
    acttest::make("middle", 20, 15);
    create(action::k_type_filter_end);
    create(action::k_type_light_frame_end);
    create(action::k_type_filter_begin);
    create(action::k_type_light_frame_begin);
    m().UpdateExecAfterCamera();
    g_log.take();
    passes();
    EXPECT_EQ(g_log.take(), (Strings{"filter:begin", "light:begin", "middle:cam", "filter:end_cam",
                                     "middle:col", "middle:vis", "filter:end_vis", "light:end"}));
    // No filter work while time stands still or without the filter manager.
    m().m_step = 0;
    m().UpdateExecAfterCamera();
    EXPECT_EQ(service_calls(), (Strings{"light:begin", "filter:end_cam"}));
    m().m_step = 1;
    service_.filter = false;
    passes();
    EXPECT_EQ(service_calls(), (Strings{"light:begin", "light:end"}));
}

TEST_F(SmallTest, PauseHostRunsItsScreenWhileOpen) {
    auto* host = static_cast<CActionPauseHostBase*>(create(action::k_type_pause_host_284));
    create(action::k_type_message_action);
    EXPECT_EQ(service_.screens_alive, 1);
    m().UpdateExecAfterCamera();  // first frame: its draw entry on pass 25
    EXPECT_EQ(m().PersistentPassCount(25), 1u);
    g_log.take();
    m().UpdateExecAfterCollision();
    action::draw_pass(25);
    EXPECT_TRUE(service_calls().empty());  // closed: no update, no draw

    host->Open(1, 0, 0);
    EXPECT_EQ(service_calls(), (Strings{"screen:open1", "talk:menu", "ccc:menu0", "ccc:stop1"}));
    EXPECT_EQ(host->GetMenuState(), 7);
    m().UpdateExecAfterCollision();
    m().PreparePassLists();
    action::draw_pass(25);
    EXPECT_EQ(service_calls(), (Strings{"screen:update", "screen:draw"}));

    host->Close();
    EXPECT_EQ(service_calls(), (Strings{"screen:close", "talk:close", "ccc:menu1", "ccc:stop0"}));
    EXPECT_EQ(m().GetAction(action::k_type_pause_host_284), nullptr);  // mode 1 ends the host
    m().RunDeletions();
    EXPECT_EQ(service_.screens_alive, 0);
}

TEST_F(SmallTest, PauseHostOpenedInAnotherModeOutlivesItsClose) {
    auto* host = static_cast<CActionPauseHostBase*>(create(action::k_type_pause_host_285));
    host->Open(2, 0, 0);
    host->Close();
    EXPECT_EQ(service_calls(), (Strings{"screen:open2", "screen:close"}));
    EXPECT_EQ(m().GetAction(action::k_type_pause_host_285), host);
    EXPECT_EQ(host->MenuQuery16(), 0);
    EXPECT_EQ(host->MenuQuery17(), 1);
}

TEST_F(SmallTest, SaveRequestMakesTheMenuWaitsAndSavesOnce) {
    auto* request = static_cast<CActionSaveRequest*>(create(action::k_type_save_request));
    create(action::k_type_message_action);
    request->Open(2, 0, 0);
    EXPECT_EQ(request->GetMenuState(), 0);
    EXPECT_EQ(service_calls(), (Strings{"ccc:menu0", "ccc:stop1"}));

    m().UpdateExecAfterCamera();
    m().UpdateExecAfterCollision();  // frame 1: the menu is made under the root
    EXPECT_NE(m().GetAction(action::k_type_save_menu), nullptr);
    EXPECT_TRUE(service_calls().empty());
    m().UpdateExecAfterCollision();  // frame 2: opened (mode 5: no hideout view)
    EXPECT_EQ(service_calls(), (Strings{"save:position", "menu:open5"}));
    m().UpdateExecAfterCollision();  // waiting for the menu
    EXPECT_TRUE(service_calls().empty());
    service_.finished = true;
    m().UpdateExecAfterCollision();
    EXPECT_EQ(service_calls(), (Strings{"save:slot3", "ccc:menu1", "ccc:stop0", "menu:close"}));
    EXPECT_EQ(m().GetAction(action::k_type_save_request), nullptr);
    m().UpdateExecAfterCollision();
    EXPECT_TRUE(service_calls().empty());
}

TEST_F(SmallTest, SaveRequestOfKindThreeSavesWithoutAMenu) {
    create(action::k_type_hideout_view);
    auto* request = static_cast<CActionSaveRequest*>(create(action::k_type_save_request));
    request->Open(3, 0, 0);
    m().UpdateExecAfterCamera();
    m().UpdateExecAfterCollision();
    EXPECT_EQ(service_calls(), (Strings{"save:third"}));
    EXPECT_EQ(m().GetAction(action::k_type_save_menu), nullptr);
    EXPECT_EQ(request->GetMenuState(), 1);  // closed: kind 0, still live
    EXPECT_EQ(m().GetAction(action::k_type_save_request), request);
}

TEST_F(SmallTest, OverlayHoldsTheSystemPauseUnlessThePromptIsUp) {
    system_utility::reset_system_flags();
    action::on_overlay_activated(true);
    EXPECT_TRUE(action::overlay_active());
    EXPECT_EQ(system_utility::current_system_flags() & system_utility::k_system_pause,
              system_utility::k_system_pause);
    action::on_overlay_activated(false);
    EXPECT_FALSE(action::overlay_active());
    EXPECT_EQ(system_utility::current_system_flags() & system_utility::k_system_pause, 0u);

    create(action::k_type_always_runs);
    action::on_overlay_activated(true);
    EXPECT_EQ(system_utility::current_system_flags() & system_utility::k_system_pause, 0u);
    action::on_overlay_activated(false);
    system_utility::reset_system_flags();
}

}  // namespace
