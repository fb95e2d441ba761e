#include "src/sound/voice_ids.h"

#include <cstring>
#include <iterator>

#include "src/file/file_ability.h"
#include "src/sequence/sequence_service.h"
#include "src/sound/cue_sheets.h"
#include "src/sound/se_functions.h"
#include "src/sound/sound_def.h"

namespace snd {

namespace {

// Compiled-in names of the voice sheets' cues and of the voice kinds.
// clang-format off
constexpr const char* k_surface[] = {
    "default", "floor_tile", "floor_tile_out", "floor_concrete", "floor_concrete_out",
    "floor_linoleum", "floor_stone", "floor_marble", "floor_wood", "floor_carpet",
    "floor_carpet_long", "floor_asphalt", "floor_metal", "floor_flooring", "floor_dirt",
    "floor_gravel", "floor_sea", "floor_grass", "floor_tatami", "floor_vinyl", "floor_brick",
    "floor_wire", "floor_metallic_mesh", "floor_fur", "floor_sand", "floor_linoleum_wet",
    "floor_lawn", "floor_bath", "floor_bed", "floor_dirt_soft", "floor_point_block",
    "floor_tatami_no_shoes", "floor_flooring_no_shoes", "floor_carpet_no_shoes",
    "floor_cushion_no_shoes", "floor_red_clay", "floor_river", "floor_water_hole", "floor_oil",
    "floor_snow_ground", "floor_snow_tile", "floor_snow", "wall_concrete", "wall_tree",
    "wall_wallpaper", "wall_wire", "wall_metal", "wall_cloth", "wall_shoji", "wall_fusuma",
    "wall_glass", "wall_brick", "wall_plastic", "wall_tile", "wall_multi", "wall_bush",
    "wall_rock", "wall_snow", "wall_arms", "wet_surface", "water_down", "splash_adv",
};
constexpr const char* k_arena[] = {
    "start01_common", "start02_common", "start03_common", "after_qorm", "provoke", "elapse0030",
    "elapse0060", "elapse0120", "elapse0180", "elapse0240", "elapse0300", "elapse0360",
    "init_status_good", "init_status_normal", "init_status_bad", "alive02_kk", "alive03_kk",
    "alive04_kk", "alive05_kk", "alive06_kk", "alive07_kk", "alive01_hd", "alive10_hd",
    "alive30_hd", "alive50_hd", "alive80_hd", "seize_down", "down", "down_yoroke", "seize_st",
    "seize_walk", "seize_off", "ranking01", "ranking02", "ranking03", "ranking04", "ranking05",
    "ranking06", "ranking07", "ranking08", "ranking09", "ranking10", "ranking11", "ranking12",
    "ranking13", "ranking14", "ranking15", "ranking16", "ranking17", "ranking18", "ranking19",
    "ranking20", "down_tag", "call_torva", "call_dellmor", "call_borquen", "call_vaskort",
    "start01_arena", "start02_arena", "start03_arena", "start01_legend", "start02_legend",
    "start03_legend", "start01_maximum", "start02_maximum", "start03_maximum", "start01_twin",
    "start02_twin", "start03_twin", "start01_weapon", "start02_weapon", "start03_weapon",
    "start01_street", "start02_street", "start03_street", "style00", "style01", "style02",
    "style03", "style04", "style05", "style06", "style07", "style08", "style09", "vs_player",
    "sway_left", "sway_right", "no_damage", "join", "join_last", "bomb_in", "repair_kit_in",
    "player_hp_very_low", "enemy_hp_very_low", "each_hp_low", "each_hp_low_early",
    "enemy_hp_very_low_early", "audience_very_high", "audience_high", "audience_normal",
    "audience_low", "audience_very_low", "down_attack", "finish_blow_success",
    "finish_blow_failure", "no_damage_shift", "guard_player", "guard_enemy", "hit_heavy_right",
    "hit_heavy_left", "hit_light", "seize_miss_often", "throw_often", "hit_to_player",
    "say_nothing", "rank_torva", "rank_borquen", "rank_dellmor", "rank_vaskort", "rank_fighter05",
    "rank_fighter06", "rank_fighter07", "rank_fighter08", "rank_fighter09", "rank_fighter10",
    "rank_fighter11", "rank_fighter12", "rank_fighter13", "rank_fighter14", "rank_fighter15",
    "rank_fighter16", "rank_fighter17", "rank_fighter18", "rank_fighter19", "rank_fighter20",
    "rank_fighter21", "rank_fighter22", "rank_fighter23", "rank_fighter24", "rank_fighter25",
    "rank_fighter26", "rank_fighter27", "rank_fighter28", "rank_fighter29", "rank_fighter30",
    "rank_fighter31", "rank_fighter32", "rank_fighter33", "rank_fighter34", "rank_fighter35",
    "rank_fighter36", "rank_fighter37", "rank_fighter38", "rank_fighter39", "rank_fighter40",
    "rank_fighter41", "rank_fighter42", "rank_fighter43", "rank_fighter44", "rank_fighter45",
    "rank_fighter46", "rank_fighter47", "rank_fighter48", "rank_fighter49", "rank_fighter50",
    "rank_fighter51", "rank_fighter52", "rank_fighter53", "rank_fighter54", "cry_torva",
    "cry_borquen", "cry_dellmor", "cry_vaskort", "cry_fighter05", "cry_fighter06",
    "cry_fighter07", "cry_fighter08", "cry_fighter09", "cry_fighter10", "cry_fighter11",
    "cry_fighter12", "cry_fighter13", "cry_fighter14", "cry_fighter15", "cry_fighter16",
    "cry_fighter17", "cry_fighter18", "cry_fighter19", "cry_fighter20", "cry_fighter21",
    "cry_fighter22", "cry_fighter23", "cry_fighter24", "cry_fighter25", "cry_fighter26",
    "cry_fighter27", "cry_fighter28", "cry_fighter29", "cry_fighter30", "cry_fighter31",
    "cry_fighter32", "cry_fighter33", "cry_fighter34", "cry_fighter35", "cry_fighter36",
    "cry_fighter37", "cry_fighter38", "cry_fighter39", "cry_fighter40", "cry_fighter41",
    "cry_fighter42", "cry_fighter43", "cry_fighter44", "cry_fighter45", "cry_fighter46",
    "cry_fighter47", "cry_fighter48", "cry_fighter49", "cry_fighter50", "cry_fighter51",
    "cry_fighter52", "cry_fighter53", "cry_fighter54", "scream_torva", "scream_dellmor",
    "scream_borquen", "scream_vaskort", "heat_area_damage", "hit_bomb_to_enemy",
    "hit_bomb_to_player", "fly_damage", "rise_attack_hit", "use_weapon_flexibly",
    "hit_hajikikaeshi", "hit_ukenagashi", "hit_toraotoshi", "attack_reversal", "throw_reversal",
    "sway_to_back", "finish_blow_success_weapon_a", "finish_blow_success_weapon_d",
    "finish_blow_success_weapon_g", "finish_blow_success_weapon_t",
    "finish_blow_success_weapon_v", "finish_blow_success_weapon_x",
    "finish_blow_success_weapon_m", "finish_blow_success_weapon_i",
    "finish_blow_success_weapon_b", "finish_blow_success_weapon_e",
    "finish_blow_success_weapon_sho", "start_limited_berserk", "king_of_kings",
    "hundred_death_match", "break_out", "heat_bomber", "side_attack_player", "side_attack_enemy",
    "seesaw_game", "finish_blow_failure_often", "red_heat_gain", "heat_gain",
    "cry_attack_from_behind", "attack_from_behind", "seize_player_from_behind",
    "seize_off_player_from_behind", "draw_hit", "draw_hit_after", "wall_bound", "torva_special",
    "borquen_throw", "dellmor_air_strike", "vaskort_tackle_hit", "vaskort_seize", "down_cancel",
    "down_reversal", "sway_back", "sway_forward", "drop_kick_hit", "drop_kick_failure", "tame",
    "tame_hit", "qorm_start", "qorm_damage_small", "qorm_damage_big", "qorm_damage_by_enemy",
    "qorm_input_failure", "fight", "win", "lose", "throw", "cancel", "sway_karano",
    "fence_broken", "fence_broken_all", "fly_damage_utsumuse", "guard_player_weapon",
    "seize_miss",
};
constexpr const char* k_cues_06[] = {
    "konbini01", "konbini02", "karaoke", "bar02", "kissa", "radio", "bar01", "brand", "bar03",
    "es", "sushi", "duboraya", "warai", "ryotei", "fukuya", "izakaya", "venue01", "venue02",
    "daikoku", "ambitious", "ohsyo",
};
constexpr const char* k_cues_07[] = {
    "default", "atk_p_low", "atk_p_high", "atk_k_low", "atk_k_high",
};
constexpr const char* k_cues_08[] = {
    "strong", "weak", "escape",
};
constexpr const char* k_cues_09[] = {
    "arrive", "phone_call",
};
constexpr const char* k_cues_10[] = {
    "gomen_a", "gomen_b",
};
constexpr const char* k_cues_11[] = {
    "010_e9500_look_temaneki", "011_e9505_look_temaneki", "020_e9510_look_booing",
    "021_e9510_look_booing", "030_e9520_look_chohatsu", "031_e9520_look_chohatsu",
    "032_e9520_look_chohatsu", "040_e9530_look_odoshi", "041_e9530_look_odoshi",
    "050_e9540_look_kobushi", "051_e9540_look_kobushi", "052_e9540_look_kobushi",
    "060_e9550_look_ikaku", "061_e9550_look_ikaku", "070_e9670_challenge01",
    "071_e9670_challenge01", "080_e9680_challenge02", "081_e9680_challenge02",
    "082_e9680_challenge02", "090_e9700_look_tabako", "091_e9700_look_tabako",
    "100_e9720_stand_tosenbo", "101_e9720_stand_tosenbo", "110_e9740_stand_tsukitobashi",
    "111_e9740_stand_tsukitobashi", "112_e9740_stand_tsukitobashi", "120_e9760_kenka_ichamon_a",
    "121_e9760_kenka_ichamon", "122_e9760_kenka_ichamon", "130_e9790_tamuro_chohatsu",
    "131_e9790_tamuro_chohatsu", "132_e9790_tamuro_chohatsu_a", "133_e9790_tamuro_chohatsu_b",
    "140_e9800_tamuro_yubisashi", "141_e9800_tamuro_yubisashi", "142_e9800_tamuro_yubisashi",
    "143_e9800_tamuro_yubisashi_a", "144_e9800_tamuro_yubisashi_b", "150_e9810_tamuro_angry",
    "151_e9810_tamuro_angry", "152_e9810_tamuro_angry_a", "153_e9810_tamuro_angry_b",
    "160_e9830_kata_tsukitobashi", "170_e9840_kata_angry", "171_e9840_kata_angry",
    "a31120_chase_btled", "a31130_chase_btlst",
};
constexpr const char* k_cues_12[] = {
    "yoroke_s", "yoroke_m", "yoroke_l",
};
constexpr const char* k_cues_13[] = {
    "dummy",
};
constexpr const char* k_cues_14[] = {
    "common_cmn", "area_adultstreet", "area_champion", "area_coma", "area_foreigntown",
    "area_motel", "area_tower", "area_gate", "food_common", "food_matsuya", "food_pront",
    "game_common", "game_gamecenter", "game_karaoke", "game_golf", "game_pachinko",
    "game_batting", "game_bowling", "shop_common", "shop_conveni", "shop_donki", "adult_common",
    "adult_showpub", "adult_caba", "area_riverside", "area_ousebridge", "area_iwaobridge",
    "area_riverside_osk", "area_midsquare", "area_tvtower", "area_ohdouri_park",
};
constexpr const char* k_cues_15[] = {
    "late", "wait", "yoroke_s", "yoroke_m", "yoroke_l", "udekumi", "shopout", "call", "hungry",
    "tired", "bored", "ask", "tension_up", "want", "btl01", "btl02",
};
constexpr const char* k_cues_16[] = {
    "response", "forced", "find_enemy", "tackle", "avoid", "last_jump", "surrounded",
};
constexpr const char* k_cues_17[] = {
    "nod1", "nod2", "nod3", "nod4", "nod5", "negate1", "negate2", "call1", "call2", "wonder",
    "disappointed", "question", "angry", "notice", "regret", "laugh", "cry", "greeting1",
    "greeting2", "apology", "thank", "scream", "hang_up", "phone", "yoroke_s", "yoroke_m",
    "yoroke_l", "shopstart", "shopend", "shopapology", "btl_call", "vic_call",
};
constexpr const char* k_cues_18[] = {
    "nrm",
};
constexpr const char* k_cues_19[] = {
    "btl", "vic",
};
constexpr const char* k_cues_20[] = {
    "attack_s", "attack_xs", "attack_l", "attack_xl", "throw", "damage_head_s", "damage_body_s",
    "damage_head_l", "damage_body_l", "damage_xl", "dead", "stand", "hold", "provo", "ease",
    "start", "pain", "combi_holding", "combi_atk", "surprise", "strong", "cheerup", "angry",
    "fear", "escape", "fine_breath", "weaken_s", "weaken_l", "late", "accept", "struck",
    "release", "hangeki", "provoke", "surprisal", "sway", "pickup", "enemydown", "bossdown",
    "idle", "snow_mountain_call1", "snow_mountain_call2",
};
constexpr const char* k_cues_21[] = {
    "follow", "escape", "attack1", "jump", "damage", "attack2", "chase_fail", "holding", "yoroke",
};
constexpr const char* k_cues_22[] = {
    "start", "wait", "restart", "moving", "yoroke_s", "yoroke_m", "yoroke_l",
};
constexpr const char* k_cues_23[] = {
    "yorokesmall", "yorokemiddle",
};
constexpr const char* k_cues_24[] = {
    "sorry",
};
constexpr const char* k_cues_25[] = {
    "speed", "rpm_brake", "skid", "turbo",
};
constexpr const char* k_cues_26[] = {
    "e_car_run", "skid", "turbo",
};
constexpr const char* k_cues_27[] = {
    "fine_breath", "weaken_s", "weaken_l", "late", "accept", "struck", "release",
};
constexpr const char* k_cues_28[] = {
    "btl_praise", "btl_booing", "btl_surprise", "btl_worry", "btl_speech", "btl_phonecall",
};
constexpr const char* k_cues_29[] = {
    "react_s", "react_m", "react_l",
};
constexpr const char* k_cues_30[] = {
    "start", "stop", "horn",
};
constexpr const char* k_cues_31[] = {
    "btl", "vic",
};
constexpr const char* k_cues_32[] = {
    "default",
};
constexpr const char* k_cues_33[] = {
    "default",
};
constexpr const char* k_cues_34[] = {
    "010_breakin", "011_breakin", "020_notice", "021_notice", "030_ambush", "031_ambush",
};
constexpr const char* k_cues_35[] = {
    "btl", "vic",
};
constexpr const char* k_cues_36[] = {
    "s001", "s002", "s003", "s004", "s005", "s006", "s007", "s008", "s009", "s010", "s011",
    "s012", "s013", "s014", "s015", "s016", "s017", "s018", "s019", "s020", "s021", "s022",
};
constexpr const char* k_cues_37[] = {
    "start_torva", "start_dellmor", "start_borquen", "start_vaskort", "start_melisu", "start",
    "attack_s", "attack_l", "miss_m", "miss_l_01", "miss_l_02", "miss_l_03", "miss_l_04",
    "miss_l_05", "miss_l_06", "return_s", "return_l", "attack_good", "attack_bad",
    "attack_charge", "attack_fine", "tired01", "tired02", "lose_to_next", "win_to_next", "win",
    "lose", "attack_ai",
};
constexpr const char* k_cues_38[] = {
    "shot_start", "shot_success", "shot_miss", "end_all", "shot_start_torva", "shot_suc_torva",
    "shot_miss_torva",
};
constexpr const char* k_cues_39[] = {
    "first", "select_song", "select_diffic", "game_start", "renda", "50combo", "100combo",
    "150combo", "200combo", "many_combo", "full_combo", "result", "full_clear", "norm_clear",
    "cmn_good", "cmn_bad", "first_don", "select_song_don", "select_diffic_don", "game_start_don",
    "full_combo_don", "finish_1st",
};
constexpr const char* k_cues_41[] = {
    "delicious", "tasteless", "comment01", "comment02", "comment03", "comment04", "drink01",
    "drink02",
};
constexpr const char* k_cues_42[] = {
    "kona", "l_kata", "m_kata", "normal", "m_yawa", "l_yawa", "eat_end", "success", "miss",
    "finish", "shopstart", "shopend",
};
constexpr const char* k_cues_43[] = {
    "start01", "start02", "start03", "win", "lose", "damage_s", "damage_m", "damage_l", "pausing",
    "sp_pause01", "sp_pause02_01", "sp_pause02_02", "sp_pause02", "sp_pause03", "sp_pause04",
    "sp_pause05_01", "sp_pause05_02", "sp_pause05_03", "sp_pause05_04", "sp_pause05_05",
    "sp_pause05_06", "sp_pause05_07", "sp_pause05_08", "sp_pause05", "sp_pause06",
    "sp_pause07_01", "sp_pause07_02", "sp_pause07_03", "sp_pause07_04", "sp_pause07",
    "sp_pause08", "sp_skill01", "sp_skill02", "sp_skill03", "sp_skill04", "sp_skill05",
    "sp_skill06", "sp_skill07", "etc01", "etc02",
};
constexpr const char* k_cues_44[] = {
    "brake", "deadend", "aligne", "near_dest", "jammed", "too_late", "goal", "apology",
};
constexpr const char* k_cues_45[] = {
    "driving", "provo", "deadheat", "passing", "passed", "unsettled", "accele", "win", "lose",
    "start", "provo_player", "provo_02",
};
constexpr const char* k_cues_46[] = {
    "start", "bat_homerun", "bat_hit", "bat_foul", "sway", "edge", "hit01", "hit02", "hit03",
    "hit04", "heateye", "foul", "swing", "pitching01", "pitching02", "pre_pitch01", "pre_pitch02",
    "pre_pitch03", "action", "win01", "win02", "win03", "lose01", "lose02", "lose03", "heatswing",
};
constexpr const char* k_cues_47[] = {
    "0001", "0002", "0003", "0004",
};
constexpr const char* k_cues_48[] = {
    "fine", "good_answer", "bad_answer", "call", "direct", "bad_drive", "good_drive", "brake",
};
constexpr const char* k_cues_49[] = {
    "danger",
};
constexpr const char* k_cues_50[] = {
    "melo01", "hurry01", "melo02", "hurry02",
};
constexpr const char* k_cues_51[] = {
    "default",
};
constexpr const char* k_cues_52[] = {
    "default",
};
constexpr const char* k_cues_53[] = {
    "hello", "goodbye", "start", "bet_hit", "bet_no_hit", "win", "lose", "dealer_throw", "no_bet",
    "bet_finish", "no_more_bet", "bet",
};
constexpr const char* k_cues_54[] = {
    "step_default",
};
constexpr const char* k_cues_56[] = {
    "default",
};
constexpr const char* k_cues_57[] = {
    "default00", "default01", "default02",
};
constexpr const char* k_cues_58[] = {
    "start", "stop", "horn",
};
constexpr const char* k_cues_59[] = {
    "start", "stop", "horn",
};
constexpr const char* k_cues_60[] = {
    "start", "stop", "horn",
};
constexpr const char* k_cues_62[] = {
    "fine_breath", "weaken_s", "weaken_l", "late", "accept", "struck", "release",
};
constexpr const char* k_cues_63[] = {
    "donburi_max", "donburi_min", "hashi_yakiniku_max", "hashi_yakiniku_min", "hashi_max",
    "hashi_min", "spoon_max", "spoon_min", "hamburger_max", "hamburger_min", "susi_max",
    "susi_min", "noodle_max", "noodle_min", "drink_shot_max", "drink_shot_min", "drink_beer_max",
    "drink_beer_min", "ice", "drink_shake", "onigiri_max", "onigiri_min", "drink_juice_max",
    "drink_juice_min",
};
struct sheet_names {
    const char* name;
    const char* const* cues;
    int count;
};
constexpr sheet_names k_sheets[k_voice_sheets] = {
    {"step_walk", k_surface, static_cast<int>(std::size(k_surface))},
    {"step_run", k_surface, static_cast<int>(std::size(k_surface))},
    {"step_down", k_surface, static_cast<int>(std::size(k_surface))},
    {"step_bullet", k_surface, static_cast<int>(std::size(k_surface))},
    {"step_dancer", k_surface, static_cast<int>(std::size(k_surface))},
    {"step_common", k_surface, static_cast<int>(std::size(k_surface))},
    {"haichi", k_cues_06, static_cast<int>(std::size(k_cues_06))},
    {"battle_se", k_cues_07, static_cast<int>(std::size(k_cues_07))},
    {"btl_voice", k_cues_08, static_cast<int>(std::size(k_cues_08))},
    {"btl_help", k_cues_09, static_cast<int>(std::size(k_cues_09))},
    {"btl_loser", k_cues_10, static_cast<int>(std::size(k_cues_10))},
    {"btl_enc", k_cues_11, static_cast<int>(std::size(k_cues_11))},
    {"adv_common_voice", k_cues_12, static_cast<int>(std::size(k_cues_12))},
    {"stage", k_cues_13, static_cast<int>(std::size(k_cues_13))},
    {"gaya", k_cues_14, static_cast<int>(std::size(k_cues_14))},
    {"stalker", k_cues_15, static_cast<int>(std::size(k_cues_15))},
    {"snowmobile_voice", k_cues_16, static_cast<int>(std::size(k_cues_16))},
    {"talk", k_cues_17, static_cast<int>(std::size(k_cues_17))},
    {"enc01_revile", k_cues_18, static_cast<int>(std::size(k_cues_18))},
    {"enc02_dec", k_cues_19, static_cast<int>(std::size(k_cues_19))},
    {"fighter", k_cues_20, static_cast<int>(std::size(k_cues_20))},
    {"chaser", k_cues_21, static_cast<int>(std::size(k_cues_21))},
    {"navi", k_cues_22, static_cast<int>(std::size(k_cues_22))},
    {"reaction", k_cues_23, static_cast<int>(std::size(k_cues_23))},
    {"enc10_loser", k_cues_24, static_cast<int>(std::size(k_cues_24))},
    {"sidest_taxi_race_p_engine", k_cues_25, static_cast<int>(std::size(k_cues_25))},
    {"sidest_taxi_race_e_engine", k_cues_26, static_cast<int>(std::size(k_cues_26))},
    {"sidest_yukiyama_yuki", k_cues_27, static_cast<int>(std::size(k_cues_27))},
    {"btlgaya", k_cues_28, static_cast<int>(std::size(k_cues_28))},
    {"adv_player", k_cues_29, static_cast<int>(std::size(k_cues_29))},
    {"vehicle_car", k_cues_30, static_cast<int>(std::size(k_cues_30))},
    {"enc00_call", k_cues_31, static_cast<int>(std::size(k_cues_31))},
    {"bullet_hit", k_cues_32, static_cast<int>(std::size(k_cues_32))},
    {"weakpoint_hit", k_cues_33, static_cast<int>(std::size(k_cues_33))},
    {"btllong_enc", k_cues_34, static_cast<int>(std::size(k_cues_34))},
    {"enc03_lost", k_cues_35, static_cast<int>(std::size(k_cues_35))},
    {"tsukkomi_voice", k_cues_36, static_cast<int>(std::size(k_cues_36))},
    {"hockey_voice", k_cues_37, static_cast<int>(std::size(k_cues_37))},
    {"snapbooth_voice", k_cues_38, static_cast<int>(std::size(k_cues_38))},
    {"taiko_voice", k_cues_39, static_cast<int>(std::size(k_cues_39))},
    {"arena", k_arena, static_cast<int>(std::size(k_arena))},
    {"eat", k_cues_41, static_cast<int>(std::size(k_cues_41))},
    {"ramen_voice", k_cues_42, static_cast<int>(std::size(k_cues_42))},
    {"dancer", k_cues_43, static_cast<int>(std::size(k_cues_43))},
    {"taxi_city", k_cues_44, static_cast<int>(std::size(k_cues_44))},
    {"taxi_racer", k_cues_45, static_cast<int>(std::size(k_cues_45))},
    {"baseball", k_cues_46, static_cast<int>(std::size(k_cues_46))},
    {"minig_golf_training_voice", k_cues_47, static_cast<int>(std::size(k_cues_47))},
    {"taxi_talker", k_cues_48, static_cast<int>(std::size(k_cues_48))},
    {"taxi_walker", k_cues_49, static_cast<int>(std::size(k_cues_49))},
    {"signal", k_cues_50, static_cast<int>(std::size(k_cues_50))},
    {"gohoubi_billiard", k_cues_51, static_cast<int>(std::size(k_cues_51))},
    {"gohoubi_darts", k_cues_52, static_cast<int>(std::size(k_cues_52))},
    {"roulette_voice", k_cues_53, static_cast<int>(std::size(k_cues_53))},
    {"scene", k_cues_54, static_cast<int>(std::size(k_cues_54))},
    {"step_sp", k_surface, static_cast<int>(std::size(k_surface))},
    {"slip", k_cues_56, static_cast<int>(std::size(k_cues_56))},
    {"champagne", k_cues_57, static_cast<int>(std::size(k_cues_57))},
    {"vehicle_train", k_cues_58, static_cast<int>(std::size(k_cues_58))},
    {"vehicle_bus", k_cues_59, static_cast<int>(std::size(k_cues_59))},
    {"vehicle", k_cues_60, static_cast<int>(std::size(k_cues_60))},
    {"c3_670", k_surface, static_cast<int>(std::size(k_surface))},
    {"sidest_yukiyama", k_cues_62, static_cast<int>(std::size(k_cues_62))},
    {"food", k_cues_63, static_cast<int>(std::size(k_cues_63))},
    {"step", k_surface, static_cast<int>(std::size(k_surface))},
};
constexpr const char* k_kinds[] = {
    "torva", "dellmor", "borquen", "vaskort", "melisu", "knt_m_young_s", "knt_m_young_m",
    "knt_m_young_l", "osk_m_young_s", "osk_m_young_m", "osk_m_young_l", "hkt_m_young_m",
    "hkt_m_young_l", "ngy_m_young_m", "knt_m_gang_s", "knt_m_gang_m", "knt_m_gang_l",
    "osk_m_gang_s", "osk_m_gang_m", "osk_m_gang_l", "hkt_m_gang_m", "hkt_m_gang_l",
    "ngy_m_gang_m", "knt_m_ippan30s", "knt_m_ippan40s", "osk_m_ippan30s", "osk_m_ippan40s",
    "hkt_m_ippan30s", "hkt_m_ippan40s", "ngy_m_ippan30s", "knt_m_vornak30s", "knt_m_vornak40s",
    "knt_m_vornak_l", "knt_m_vornak_big", "osk_m_vornak30s", "osk_m_vornak40s", "osk_m_vornak_l",
    "osk_m_vornak_big", "hkt_m_vornak30s", "hkt_m_vornak40s", "hkt_m_vornak_l",
    "hkt_m_vornak_big", "ngy_m_vornak40s", "cmn_m_silent_jap01", "cmn_m_silent_jap02",
    "cmn_m_silent_asia01", "cmn_m_silent_old01", "cmn_m_silent_old02", "knt_f_ippan01",
    "knt_f_ippan02", "knt_f_ippan03", "osk_f_ippan01", "osk_f_ippan02", "hkt_f_ippan01",
    "ngy_f_ippan01", "knt_f_young01", "osk_f_young01", "hkt_f_young01", "knt_f_gal01",
    "osk_f_gal01", "hkt_f_gal01", "knt_f_sexy01", "knt_f_sexy02", "osk_f_sexy01", "hkt_f_sexy01",
    "knt_f_obasan01", "osk_f_obasan01", "osk_f_obasan02", "hkt_f_obasan01", "chara069",
    "chara070", "chara071", "chara072", "chara073", "chara074", "chara075", "chara076",
    "chara077", "chara078", "chara079", "chara080", "chara081", "chara082", "chara083",
    "chara084", "chara085", "chara086", "chara087", "chara088", "bar_master", "chara090",
    "caba_boy", "chara092", "mama", "chara094", "chara095", "chara096", "chara097", "chara098",
    "chara099", "chara100", "chara101", "cmn_m_silent_usa", "chara103", "chara104", "chara105",
    "chara106", "chara107", "chara108", "chara109", "chara110", "chara111", "chara112",
    "chara113", "tvhost", "chara115", "chara116", "chara117", "fennor", "chara119", "chara120",
    "chara121", "chara122", "chara123", "chara124", "chara125", "chara126", "chara127",
    "chara128", "chara129", "chara130", "chara131", "male_knt", "female_knt", "male_hkt",
    "female_hkt", "male_osk", "female_osk", "male_ngy", "female_ngy", "chara140", "chara141",
    "chara142", "chara143", "chara144", "chara145", "chara146", "chara147", "w_torva", "w_melisu",
    "male_cmn", "female_cmn", "sneaker_melisu", "leather_shoes", "boots", "sneaker_common",
    "snow", "pellid", "osaka", "sapporo", "nagoya", "fukuoka", "deer", "bear", "oroshi",
    "chara165", "rabbit", "fox", "marten", "boke", "knt_m_child01", "knt_f_child01",
    "baseballkid", "chara173", "chs_police", "yamakasa1", "live_nrm", "live_high", "live_low",
    "chara179", "zombie_male", "none", "step", "default", "cochin", "chara185", "chara186",
    "chara187", "chara188", "chara189", "chara190", "chara191", "chara192", "chara193",
    "chara194", "chara195", "chara196", "chara197", "taxi_ippan01", "taxi_ippan02",
    "taxi_ippan03", "taxi_ippan04", "taxi_ippan05", "victim01", "victim02", "victim03",
    "yamakasa2", "chara207", "chara208", "chara209", "chara210", "dan_f_a_boss_osk",
    "dan_f_a_norm", "dan_f_a_osk", "dan_f_b_boss_norm", "dan_f_b_norm", "dan_f_b_osk",
    "dan_f_c_boss_norm", "dan_f_c_norm", "dan_f_c_osk", "dan_m_norm", "dan_m_kansai", "chara222",
    "other00", "other01", "other02", "other03", "other04", "other05", "chara229", "chara230",
    "chara231", "chara232", "chara233", "chara234", "chara235", "chara236", "chara237",
    "chara238", "chara239", "chara240", "chara241", "chara242", "chara243", "korea_ippan_30s",
    "korea_ippan_40s", "china_ippan_30s", "china_ippan_40s", "korea_ippan_woman_01",
    "korea_ippan_woman_02", "china_ippan_woman_01", "china_ippan_woman_02", "normal_boy",
    "normal_girl", "kanto_old_woman", "shotgun", "usen", "eeyan_host", "random", "live", "type01",
    "type02", "type03", "bus", "bike", "truck", "car", "car01", "car02", "special", "train",
    "other16", "other17", "other18", "other19", "other20", "other21", "other22", "other23",
    "other24", "other25", "tsubo", "gun", "other06", "other07", "other08", "other09", "other10",
    "other11", "other12", "other13", "other14", "chara292", "chara293", "chara294", "chara295",
    "chara296", "chara297", "chara298", "chara299", "ms_zel_knt", "ms_zel_spr", "ms_zel_osk",
    "ms_zel_ngy", "ms_zel_hkt", "mouton_boots", "pumps", "chara307", "other15", "male_spr",
    "female_spr", "chara311", "chara312", "chara313", "man01", "man02", "man03", "barefoot",
};
// clang-format on

static_assert(std::size(k_kinds) == k_voice_kinds);

constexpr char k_hash_prefix[] = "#";
constexpr char k_voice_prefix[] = "voice::eid_";  // after lower-casing
constexpr char k_kind_prefix[] = "voice_kind::eID_";

const CFileActionSetSound* g_action_sounds = nullptr;

bool starts_with(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool valid_sheet(int sheet) { return sheet >= 0 && sheet < k_voice_sheets; }

// The run's cue-sheet list (made and dropped with the SE manager).
audio_port_manager* ports() { return g_audio_port_manager; }

// The first entry loaded for (kind, sheet) or holding the kind's target sheet.
cue_sheet* entry_for_kind(audio_port_manager& m, vmk::s32 kind, int sheet) {
    const int target = voice_target_sheet(kind, sheet);
    for (int i = 0; i < m.count(); ++i) {
        cue_sheet* e = m.at(i);
        if ((e->voice_kind == kind && e->voice_sheet == sheet) ||
            (target != -1 && e->sheet == target)) {
            return e;
        }
    }
    return nullptr;
}

}  // namespace

// ---- names ----

const char* voice_sheet_name(int sheet) {
    return valid_sheet(sheet) ? k_sheets[sheet].name : nullptr;
}

int voice_sheet_cue_names(int sheet) { return valid_sheet(sheet) ? k_sheets[sheet].count : 0; }

const char* voice_sheet_cue_name(int sheet, int cue) {
    return cue >= 0 && cue < voice_sheet_cue_names(sheet) ? k_sheets[sheet].cues[cue] : nullptr;
}

const char* voice_kind_name(vmk::s32 kind) {
    return kind >= 0 && kind < k_voice_kinds ? k_kinds[kind] : nullptr;
}

vmk::s32 voice_id_from_name(const char* name) {
    if (name == nullptr) {
        return -1;
    }
    const std::size_t length = strnlen(name, k_voice_name_max);
    if (length >= static_cast<std::size_t>(k_voice_name_max)) {
        return -1;
    }
    char copy[k_voice_name_max];
    for (std::size_t i = 0; i <= length; ++i) {
        const char c = name[i];
        copy[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    const char* rest = nullptr;
    if (starts_with(copy, k_hash_prefix)) {
        rest = copy + std::strlen(k_hash_prefix);
    } else if (starts_with(copy, k_voice_prefix)) {
        rest = copy + std::strlen(k_voice_prefix);
    } else {
        return -1;
    }
    const int sheet = voice_sheet_from_prefix(rest);
    if (sheet == -1) {
        return -1;
    }
    return voice_id_from_sheet_cue_name(sheet, rest + std::strlen(k_sheets[sheet].name) + 1);
}

int voice_sheet_from_prefix(const char* text) {
    if (text == nullptr) {
        return -1;
    }
    for (int s = 0; s < k_voice_sheets; ++s) {
        const std::size_t n = std::strlen(k_sheets[s].name);
        if (std::strncmp(text, k_sheets[s].name, n) == 0 && text[n] == '_') {
            return s;
        }
    }
    return -1;
}

vmk::s32 voice_id_from_sheet_cue_name(int sheet, const char* cue_name) {
    if (!valid_sheet(sheet) || cue_name == nullptr) {
        return -1;
    }
    // Cues past the table's count do not parse; a count larger than the
    // compiled list does not extend it.
    const vmk::u32 cues = sound_def().cue_count(static_cast<vmk::u32>(sheet));
    const int n = static_cast<vmk::u32>(k_sheets[sheet].count) < cues ? k_sheets[sheet].count
                                                                      : static_cast<int>(cues);
    for (int i = 0; i < n; ++i) {
        if (std::strcmp(k_sheets[sheet].cues[i], cue_name) == 0) {
            return static_cast<vmk::s32>(static_cast<vmk::u32>(sheet) << 16 |
                                         static_cast<vmk::u32>(i));
        }
    }
    return -1;
}

vmk::s32 voice_kind_from_name(const char* name) {
    if (name == nullptr) {
        return k_voice_kind_none;
    }
    if (starts_with(name, k_kind_prefix)) {
        name += std::strlen(k_kind_prefix);
    }
    for (int k = 0; k < k_voice_kinds; ++k) {
        if (std::strcmp(k_kinds[k], name) == 0) {
            return k;
        }
    }
    return k_voice_kind_none;
}

vmk::s32 voice_kind_from_prefix(const char* text) {
    if (text == nullptr) {
        return k_voice_kind_none;
    }
    for (int k = 0; k < k_voice_kinds; ++k) {
        if (starts_with(text, k_kinds[k])) {
            return k;
        }
    }
    return k_voice_kind_none;
}

vmk::s32 voice_set_ref(vmk::s32* field, const char* name) {
    const vmk::s32 id = voice_id_from_name(name);
    if (field != nullptr) {
        *field = static_cast<vmk::s32>(static_cast<vmk::u32>(id) | k_voice_ref_mark);
    }
    return id;
}

// ---- variations ----

vmk::s32 voice_variation(vmk::s32 kind, int sheet, int cue) {
    if (kind == k_voice_kind_none || sheet < 0 || cue < 0) {
        return -1;
    }
    return sound_def().variation(kind, static_cast<vmk::u32>(sheet), static_cast<vmk::u32>(cue));
}

vmk::s32 voice_variation_at(vmk::s32 kind, int sheet, int cue, int n) {
    const vmk::s32 v = voice_variation(kind, sheet, cue);
    return v == -1 || n < 0 ? -1 : sound_def().variation_candidate(v, static_cast<vmk::u32>(n));
}

vmk::u32 voice_random_list_length(vmk::s32 list) {
    return list < 0 ? 0 : sound_def().random_list(list).count;
}

vmk::s32 voice_random_list_of(vmk::s32 kind, int sheet, int cue) {
    const auto v = static_cast<vmk::u32>(voice_variation(kind, sheet, cue));
    return (v >> 16) == k_variation_random ? static_cast<vmk::s32>(v & 0xFFFFu) : -1;
}

bool voice_has_cue(vmk::s32 kind, int sheet, int cue) {
    const vmk::s32 v = voice_variation(kind, sheet, cue);
    const auto high = static_cast<vmk::u32>(v) >> 16;
    if (v == -1 || high == k_variation_none) {
        return false;
    }
    if (high == k_variation_random) {
        return voice_random_list_length(static_cast<vmk::s32>(v & 0xFFFF)) != 0;
    }
    return true;
}

bool voice_has_cue(vmk::s32 kind, vmk::s32 voice_id) {
    const auto id = static_cast<vmk::u32>(voice_id);
    const int sheet = id > 0xFFFEFFFFu ? -1 : static_cast<int>(id >> 16);
    const int cue = (id & 0xFFFFu) == 0xFFFFu ? -1 : static_cast<int>(id & 0xFFFFu);
    return voice_has_cue(kind, sheet, cue);
}

int voice_target_sheet(vmk::s32 kind, int sheet) {
    if (!valid_sheet(sheet)) {
        return -1;
    }
    const vmk::u32 cues = sound_def().cue_count(static_cast<vmk::u32>(sheet));
    for (vmk::u32 c = 0; c < cues; ++c) {
        const vmk::s32 v = voice_variation_at(kind, sheet, static_cast<int>(c), 0);
        if (v != -1) {
            const vmk::u32 high = static_cast<vmk::u32>(v) >> 16;
            return high == k_variation_none ? -1 : static_cast<int>(high);
        }
    }
    return -1;
}

int voice_target_sheet_for(vmk::s32 kind, int sheet) {
    return voice_target_sheet(kind >= 0 && kind <= 4 ? kind : k_voice_kind_none, sheet);
}

// ---- speakers ----

vmk::s32 voice_city_kind() {
    const vmk::s32 stage = seq::seam().stage_id();
    return stage >= 0 && stage <= 4 ? k_voice_city_first + stage : k_voice_kind_none;
}

vmk::s32 voice_chara_kind() {
    const vmk::s32 chara = seq::seam().get_chara();
    return chara >= 0 && chara <= 4 ? chara : k_voice_kind_none;
}

vmk::s32 voice_speaker_kind(vmk::s32 kind, vmk::s32 voice_id) {
    return voice_has_cue(kind, voice_id) ? kind : k_voice_kind_default;
}

vmk::u32 voice_play_city(vmk::s32 voice_id, const vmk::vec4& position) {
    return se_play_kind_at(nullptr, voice_speaker_kind(voice_city_kind(), voice_id), voice_id,
                           position);
}

vmk::u32 voice_play_chara(vmk::s32 voice_id) {
    return se_play_kind(nullptr, voice_speaker_kind(voice_chara_kind(), voice_id), voice_id);
}

void voice_install_action_sounds(const CFileActionSetSound* table) { g_action_sounds = table; }

vmk::s32 voice_cue_from_text(vmk::s32 kind, const char* action_set) {
    if (g_action_sounds == nullptr || action_set == nullptr) {
        return -1;
    }
    const char* text = g_action_sounds->Find(action_set);
    if (text == nullptr || text[0] != '#') {
        return -1;
    }
    return se_resolve_kind(kind, voice_id_from_name(text));
}

// ---- cue sheets of voices ----

bool voice_sheet_loaded_for_kind(vmk::s32 kind, int sheet, bool fallback) {
    audio_port_manager* m = ports();
    if (m == nullptr) {
        return true;
    }
    const cue_sheet* e = entry_for_kind(*m, kind, sheet);
    if (e == nullptr) {
        return fallback;
    }
    const cue_sheet* live = m->entry_of(e->handle);
    return live == nullptr || live->state == k_sheet_state_loaded;
}

bool voice_sheet_ready(vmk::s32 kind, int sheet) {
    audio_port_manager* m = ports();
    if (m == nullptr) {
        return false;
    }
    if (voice_sheet_loaded_for_kind(kind, sheet, false)) {
        return true;
    }
    // A kind without voices in the sheet has nothing that could load.
    const int target = voice_target_sheet(kind, sheet);
    return target != -1 && m->can_load(target, voice_sheet_bank(sheet));
}

bool voice_sheet_ready_city(int sheet) {
    return voice_sheet_ready(voice_city_kind(), sheet) ||
           voice_sheet_ready(k_voice_kind_default, sheet);
}

void voice_sheet_release(vmk::s32 kind, int sheet) {
    audio_port_manager* m = ports();
    if (m == nullptr) {
        return;
    }
    for (int i = 0; i < m->count(); ++i) {
        const cue_sheet* e = m->at(i);
        if (e->voice_kind == kind && e->voice_sheet == sheet) {
            if (m->entry_of(e->handle) != nullptr) {
                m->release_sheet(e->sheet, -1);
            }
            return;
        }
    }
}

vmk::s32 voice_sheet_bank(int sheet) {
    const char* name = voice_sheet_name(sheet);
    return name != nullptr ? sound_def().row_find(name) : -1;
}

}  // namespace snd
