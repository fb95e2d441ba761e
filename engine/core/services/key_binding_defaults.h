// The default key and pad-button assignments of every input context, and the
// names of the contexts, actions and pad buttons.
//
// Each default list holds records {key code, pad button code, action code}:
// in that context the key and the pad button both stand for the action. Key
// codes are Windows virtual-key codes (1, 2, 4 the left, right and middle
// mouse buttons; 259-262 the mouse moving up, down, left, right; 300 none).
// Within one list no pad button appears twice. Contexts 49, 50, 52, 56, 58
// and 61 take the list of context 0; 51, 53, 54, 55, 57, 59, 60 and 62 have
// an empty one.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "engine/core/types.h"

namespace vmk::input_data {

struct binding_row {
    s32 key;
    s32 pad_button;
    s32 action;
};

inline constexpr s32 k_context_count = 65;
inline constexpr s32 k_action_count = 189;
inline constexpr s32 k_key_none = 300;

inline constexpr std::array<std::string_view, k_context_count> k_context_names = {
    "Adventure",
    "Combat",
    "Chase",
    "Cabaret",
    "Tintiro",
    "Chohan",
    "Oichokabu",
    "KoiKoi",
    "Poker",
    "Blackjack",
    "Roulette",
    "SurvivalRoulette",
    "RouletteDealer",
    "Baccarat",
    "Air_Hockey",
    "Battingcenter",
    "Brennhart",
    "Taiko_1P",
    "Taiko_2P",
    "MoxtelFigter_1P",
    "MoxtelFigter_2P",
    "Snap_Circle",
    "ClawSnatch",
    "Golf",
    "Shogi",
    "Mahjong",
    "Karaoke",
    "Darts",
    "Billard",
    "Bowling",
    "Fishing_River",
    "Fishing_Sea",
    "Drive_Taxi",
    "Drive_Race",
    "HanzekiNoodles",
    "Snowmobile",
    "Hunter_And_Killer",
    "Winter_Combat",
    "Cost_Of_A_Swing",
    "Cochins_Cup",
    "Aurelle_League",
    "Handshake",
    "Street_Battle",
    "Comedy_Team",
    "IF8 (2D)",
    "MelisuIF8",
    "IF8 (3D)",
    "UI",
    "Debug_Menu",
    "Current",
    "PressAnyButton",
    "Karaoke_UI",
    "SuperFinish",
    "Shop",
    "Massage",
    "QuelbyQuelby",
    "Fishing",
    "Shooting",
    "Pachinko",
    "SurvivalTag",
    "TableTenis",
    "BoatChase",
    "Cabaiku",
    "Running_Girl",
    "Press_Events",
};

inline constexpr std::array<std::string_view, k_action_count> k_action_names = {
    "Move_Forward",
    "Move_Back",
    "Move_Right",
    "Move_Left",
    "Turn_Camera_Up",
    "Turn_Camera_Down",
    "Turn_Camera_Right",
    "Turn_Camera_Left",
    "Display_Main_Menu",
    "Pause_Game",
    "Confirm",
    "Confirm_Alternative",
    "Cancel",
    "Cancel_Alternative",
    "Run",
    "Use_Phone_Camera",
    "Phone_Camera_Zoom_In",
    "Phone_Camera_Zoom_Out",
    "Phone_Camera_Apply_Filter",
    "Phone_Camera_View_Gallery",
    "Phone_Camera_Take_Shot",
    "Phone_Camera_End",
    "Phone_Camera_Switch_Camera",
    "Phone_Camera_Change_Expression_1",
    "Phone_Camera_Change_Expression_2",
    "Phone_Camera_Change_Expression_3",
    "Phone_Camera_Change_Expression_4",
    "Rotate_Right",
    "Rotate_Left",
    "View_Map",
    "View_Controls",
    "First_Person_View",
    "Menu_Sort_Items",
    "Menu_Discard_Item",
    "Battle_Normal_Attack",
    "Battle_Heavy_Attack",
    "Battle_Rush_Combo",
    "Battle_Drop_Weapon",
    "Battle_Guard",
    "Battle_Pull_Weapon_Up",
    "Battle_Pull_Weapon_Right",
    "Battle_Pull_Weapon_Left",
    "Battle_Hide_Weapon",
    "Battle_Fight_Stance",
    "Battle_Extreme_Heat",
    "Battle_Center_Camera",
    "Battle_Dodge",
    "Up",
    "Down",
    "Left",
    "Right",
    "Up_Alt",
    "Down_Alt",
    "Left_Alt",
    "Right_Alt",
    "Return",
    "Switch_Page_Right",
    "Switch_Page_Left",
    "Throw",
    "Use_Item",
    "View_Hands",
    "Take_Back",
    "Super_Take_Back",
    "View_Details",
    "Toogle_Command",
    "Check_Discard",
    "View_Tutorial",
    "Swing_Bat",
    "Begin_Shot",
    "Cancel_Shot",
    "Press_1",
    "Press_2",
    "Press_3",
    "Press_4",
    "Move_Crane",
    "Insert",
    "Reset",
    "Begin",
    "Rules",
    "Increase",
    "Decrease",
    "Minigame_Jump",
    "Minigame_Crouch",
    "Minigame_Move_Right",
    "Minigame_Move_Left",
    "Minigame_Punch",
    "Minigame_Kick",
    "Minigame_Guard",
    "Minigame_PunchKick",
    "Minigame_KickGuard",
    "Minigame_PunchGuard",
    "Minigame_PunchKickGuard",
    "Minigame_InsertCoins",
    "Minigame_VOn_Forward",
    "Minigame_VOn_Backward",
    "Minigame_VOn_Left",
    "Minigame_VOn_Right",
    "Minigame_VOn_Turn_Camera_Right",
    "Minigame_VOn_Turn_Camera_Left",
    "Minigame_LeftLever_Up",
    "Minigame_LeftLever_Down",
    "Minigame_LeftLever_Left",
    "Minigame_LeftLever_Right",
    "Minigame_RightLever_Up",
    "Minigame_RightLever_Down",
    "Minigame_RightLever_Left",
    "Minigame_RightLever_Right",
    "Minigame_LeftLever_Up_alt",
    "Minigame_LeftLever_Down_alt",
    "Minigame_LeftLever_Left_alt",
    "Minigame_LeftLever_Right_alt",
    "Minigame_RightLever_Up_alt",
    "Minigame_RightLever_Down_alt",
    "Minigame_RightLever_Left_alt",
    "Minigame_RightLever_Right_alt",
    "Dash",
    "Dash_alt",
    "Dash_L",
    "Dash_R",
    "Right_Weapon",
    "Left_Weapon",
    "Jump",
    "Cancel_Jump",
    "Start",
    "Move_Coursor_Up",
    "Move_Coursor_Down",
    "Move_Coursor_Left",
    "Move_Coursor_Right",
    "Skill_1",
    "Skill_2",
    "Skill_3",
    "Skill_4",
    "Select_Option_1",
    "Select_Option_2",
    "Select_Option_3",
    "Reset_Selection",
    "Equipment",
    "Select_Nearby_Unit",
    "Move_Unit",
    "Rise_Spirit",
    "Go_To_Selected_Unit",
    "Select_Unit_Right",
    "Select_Unit_Left",
    "Increase_Cursor_Speed",
    "Zoom_Special_Skill_Display",
    "Minigame_View_Guide",
    "Minigame_Fever_Mode",
    "Minigame_Assist_Table",
    "Read_Email",
    "Minigame_Mash_To_Indulge",
    "Minigame_Snap_to_Next_Equipment",
    "Minigame_Snap_to_Previous_Equipment",
    "Reset_Camera",
    "None",
    "Action",
    "Button_Cross",
    "Button_Circle",
    "Button_Triangle",
    "Button_Square",
    "Button_Options",
    "Button_Touchpad",
    "Button_R1",
    "Button_R2",
    "Button_R3",
    "Button_L1",
    "Button_L2",
    "Button_L3",
    "Button_DPad_Up",
    "Button_DPad_Down",
    "Button_DPad_Left",
    "Button_DPad_Right",
    "Button_LS_Up",
    "Button_LS_Down",
    "Button_LS_Left",
    "Button_LS_Right",
    "Button_RS_Up",
    "Button_RS_Down",
    "Button_RS_Left",
    "Button_RS_Right",
    "Button_LS_All",
    "Button_RS_All",
    "Button_DPad_All",
    "Button_Alt_LS_Up",
    "Button_Alt_LS_Down",
    "Button_Alt_LS_Left",
    "Button_Alt_LS_Right",
    "Button_Alt_DPad_Left",
    "Button_Alt_DPad_Right",
    "R1_And_Cross",
};

struct pad_button_name {
    s32 code;
    std::string_view name;
};
inline constexpr std::array<pad_button_name, 25> k_pad_button_names = {{
    {0, "BUTTON_R_DOWN"},      {1, "BUTTON_R_RIGHT"},    {2, "BUTTON_R_LEFT"},
    {3, "BUTTON_R_UP"},        {4, "BUTTON_L2"},         {5, "BUTTON_R2"},
    {6, "BUTTON_L1"},          {7, "BUTTON_R1"},         {8, "BUTTON_START"},
    {9, "BUTTON_SELECT"},      {10, "BUTTON_L3"},        {11, "BUTTON_R3"},
    {12, "BUTTON_DPAD_UP"},    {13, "BUTTON_DPAD_DOWN"}, {14, "BUTTON_DPAD_LEFT"},
    {15, "BUTTON_DPAD_RIGHT"}, {16, "BUTTON_LS_UP"},     {17, "BUTTON_LS_DOWN"},
    {18, "BUTTON_LS_LEFT"},    {19, "BUTTON_LS_RIGHT"},  {20, "BUTTON_RS_UP"},
    {21, "BUTTON_RS_DOWN"},    {22, "BUTTON_RS_LEFT"},   {23, "BUTTON_RS_RIGHT"},
    {255, "BUTTON_NONE"},
}};

// 0 "Adventure"
inline constexpr binding_row k_list_0[] = {
    {87, 16, 171},  // Button_LS_Up = W / LS_UP
    {83, 17, 172},  // Button_LS_Down = S / LS_DOWN
    {65, 18, 173},  // Button_LS_Left = A / LS_LEFT
    {68, 19, 174},  // Button_LS_Right = D / LS_RIGHT
    {259, 20, 4},   // Turn_Camera_Up = 259 / RS_UP
    {260, 21, 5},   // Turn_Camera_Down = 260 / RS_DOWN
    {261, 22, 7},   // Turn_Camera_Left = 261 / RS_LEFT
    {262, 23, 6},   // Turn_Camera_Right = 262 / RS_RIGHT
    {70, 11, 163},  // Button_R3 = F / R3
    {82, 4, 165},   // Button_L2 = R / L2
    {160, 7, 161},  // Button_R1 = LShift / R1
    {69, 0, 155},   // Button_Cross = E / R_DOWN
    {27, 8, 159},   // Button_Options = Esc / START
    {9, 9, 160},    // Button_Touchpad = Tab / SELECT
};
// 1 "Combat"
inline constexpr binding_row k_list_1[] = {
    {87, 16, 0},    // Move_Forward = W / LS_UP
    {83, 17, 1},    // Move_Back = S / LS_DOWN
    {65, 18, 3},    // Move_Left = A / LS_LEFT
    {68, 19, 2},    // Move_Right = D / LS_RIGHT
    {259, 20, 4},   // Turn_Camera_Up = 259 / RS_UP
    {260, 21, 5},   // Turn_Camera_Down = 260 / RS_DOWN
    {261, 22, 7},   // Turn_Camera_Left = 261 / RS_LEFT
    {262, 23, 6},   // Turn_Camera_Right = 262 / RS_RIGHT
    {49, 12, 39},   // Battle_Pull_Weapon_Up = 1 / DPAD_UP
    {50, 14, 41},   // Battle_Pull_Weapon_Left = 2 / DPAD_LEFT
    {51, 15, 40},   // Battle_Pull_Weapon_Right = 3 / DPAD_RIGHT
    {192, 13, 42},  // Battle_Hide_Weapon = OEM3 / DPAD_DOWN
    {82, 4, 45},    // Battle_Center_Camera = R / L2
    {160, 6, 38},   // Battle_Guard = LShift / L1
    {4, 7, 43},     // Battle_Fight_Stance = MMB / R1
    {32, 0, 46},    // Battle_Dodge = Space / R_DOWN
    {2, 3, 35},     // Battle_Heavy_Attack = RMB / R_UP
    {69, 1, 37},    // Battle_Drop_Weapon = E / R_RIGHT
    {1, 2, 34},     // Battle_Normal_Attack = LMB / R_LEFT
    {27, 8, 8},     // Display_Main_Menu = Esc / START
    {9, 9, 29},     // View_Map = Tab / SELECT
    {81, 5, 44},    // Battle_Extreme_Heat = Q / R2
    {67, 11, 163},  // Button_R3 = C / R3
    {90, 10, 166},  // Button_L3 = Z / L3
};
// 2 "Chase"
inline constexpr binding_row k_list_2[] = {
    {87, 16, 171},  // Button_LS_Up = W / LS_UP
    {83, 17, 172},  // Button_LS_Down = S / LS_DOWN
    {65, 18, 173},  // Button_LS_Left = A / LS_LEFT
    {68, 19, 174},  // Button_LS_Right = D / LS_RIGHT
    {1, 2, 158},    // Button_Square = LMB / R_LEFT
    {32, 0, 155},   // Button_Cross = Space / R_DOWN
    {2, 3, 157},    // Button_Triangle = RMB / R_UP
    {259, 20, 4},   // Turn_Camera_Up = 259 / RS_UP
    {260, 21, 5},   // Turn_Camera_Down = 260 / RS_DOWN
    {261, 22, 7},   // Turn_Camera_Left = 261 / RS_LEFT
    {262, 23, 6},   // Turn_Camera_Right = 262 / RS_RIGHT
    {81, 6, 164},   // Button_L1 = Q / L1
    {69, 7, 161},   // Button_R1 = E / R1
    {70, 1, 156},   // Button_Circle = F / R_RIGHT
    {160, 5, 162},  // Button_R2 = LShift / R2
    {9, 9, 160},    // Button_Touchpad = Tab / SELECT
    {84, 8, 159},   // Button_Options = T / START
};
// 3 "Cabaret"
inline constexpr binding_row k_list_3[] = {
    {9, 9, 160},   // Button_Touchpad = Tab / SELECT
    {84, 8, 159},  // Button_Options = T / START
    {72, 6, 164},  // Button_L1 = H / L1
    {65, 2, 158},  // Button_Square = A / R_LEFT
    {87, 3, 157},  // Button_Triangle = W / R_UP
    {68, 1, 156},  // Button_Circle = D / R_RIGHT
    {259, 16, 4},  // Turn_Camera_Up = 259 / LS_UP
    {260, 17, 5},  // Turn_Camera_Down = 260 / LS_DOWN
    {261, 18, 7},  // Turn_Camera_Left = 261 / LS_LEFT
    {262, 19, 6},  // Turn_Camera_Right = 262 / LS_RIGHT
    {69, 0, 155},  // Button_Cross = E / R_DOWN
};
// 4 "Tintiro"
inline constexpr binding_row k_list_4[] = {
    {9, 9, 160},    // Button_Touchpad = Tab / SELECT
    {84, 8, 159},   // Button_Options = T / START
    {69, 0, 155},   // Button_Cross = E / R_DOWN
    {72, 2, 158},   // Button_Square = H / R_LEFT
    {27, 1, 156},   // Button_Circle = Esc / R_RIGHT
    {90, 3, 157},   // Button_Triangle = Z / R_UP
    {88, 7, 161},   // Button_R1 = X / R1
    {87, 16, 171},  // Button_LS_Up = W / LS_UP
    {83, 17, 172},  // Button_LS_Down = S / LS_DOWN
    {65, 18, 173},  // Button_LS_Left = A / LS_LEFT
    {68, 19, 174},  // Button_LS_Right = D / LS_RIGHT
    {38, 12, 167},  // Button_DPad_Up = Up / DPAD_UP
    {40, 13, 168},  // Button_DPad_Down = Down / DPAD_DOWN
    {37, 14, 169},  // Button_DPad_Left = Left / DPAD_LEFT
    {39, 15, 170},  // Button_DPad_Right = Right / DPAD_RIGHT
};
// 5 "Chohan"
inline constexpr binding_row k_list_5[] = {
    {9, 9, 160},    // Button_Touchpad = Tab / SELECT
    {84, 8, 159},   // Button_Options = T / START
    {69, 0, 155},   // Button_Cross = E / R_DOWN
    {72, 2, 158},   // Button_Square = H / R_LEFT
    {27, 1, 156},   // Button_Circle = Esc / R_RIGHT
    {90, 3, 157},   // Button_Triangle = Z / R_UP
    {87, 16, 171},  // Button_LS_Up = W / LS_UP
    {83, 17, 172},  // Button_LS_Down = S / LS_DOWN
    {65, 18, 173},  // Button_LS_Left = A / LS_LEFT
    {68, 19, 174},  // Button_LS_Right = D / LS_RIGHT
    {38, 12, 167},  // Button_DPad_Up = Up / DPAD_UP
    {40, 13, 168},  // Button_DPad_Down = Down / DPAD_DOWN
    {37, 14, 169},  // Button_DPad_Left = Left / DPAD_LEFT
    {39, 15, 170},  // Button_DPad_Right = Right / DPAD_RIGHT
};
// 6 "Oichokabu"
inline constexpr binding_row k_list_6[] = {
    {9, 9, 160},    // Button_Touchpad = Tab / SELECT
    {84, 8, 159},   // Button_Options = T / START
    {69, 0, 155},   // Button_Cross = E / R_DOWN
    {27, 1, 156},   // Button_Circle = Esc / R_RIGHT
    {90, 3, 157},   // Button_Triangle = Z / R_UP
    {87, 16, 171},  // Button_LS_Up = W / LS_UP
    {83, 17, 172},  // Button_LS_Down = S / LS_DOWN
    {65, 18, 173},  // Button_LS_Left = A / LS_LEFT
    {68, 19, 174},  // Button_LS_Right = D / LS_RIGHT
    {38, 12, 167},  // Button_DPad_Up = Up / DPAD_UP
    {40, 13, 168},  // Button_DPad_Down = Down / DPAD_DOWN
    {37, 14, 169},  // Button_DPad_Left = Left / DPAD_LEFT
    {39, 15, 170},  // Button_DPad_Right = Right / DPAD_RIGHT
};
// 7 "KoiKoi"
inline constexpr binding_row k_list_7[] = {
    {9, 9, 160},    // Button_Touchpad = Tab / SELECT
    {84, 8, 159},   // Button_Options = T / START
    {69, 0, 155},   // Button_Cross = E / R_DOWN
    {27, 1, 156},   // Button_Circle = Esc / R_RIGHT
    {72, 3, 157},   // Button_Triangle = H / R_UP
    {87, 16, 171},  // Button_LS_Up = W / LS_UP
    {83, 17, 172},  // Button_LS_Down = S / LS_DOWN
    {65, 18, 173},  // Button_LS_Left = A / LS_LEFT
    {68, 19, 174},  // Button_LS_Right = D / LS_RIGHT
    {38, 12, 167},  // Button_DPad_Up = Up / DPAD_UP
    {40, 13, 168},  // Button_DPad_Down = Down / DPAD_DOWN
    {37, 14, 169},  // Button_DPad_Left = Left / DPAD_LEFT
    {39, 15, 170},  // Button_DPad_Right = Right / DPAD_RIGHT
    {81, 2, 158},   // Button_Square = Q / R_LEFT
};
// 8 "Poker"
inline constexpr binding_row k_list_8[] = {
    {9, 9, 160},    // Button_Touchpad = Tab / SELECT
    {2, 1, 156},    // Button_Circle = RMB / R_RIGHT
    {84, 8, 159},   // Button_Options = T / START
    {87, 16, 171},  // Button_LS_Up = W / LS_UP
    {83, 17, 172},  // Button_LS_Down = S / LS_DOWN
    {65, 18, 173},  // Button_LS_Left = A / LS_LEFT
    {68, 19, 174},  // Button_LS_Right = D / LS_RIGHT
    {38, 12, 167},  // Button_DPad_Up = Up / DPAD_UP
    {40, 13, 168},  // Button_DPad_Down = Down / DPAD_DOWN
    {37, 14, 169},  // Button_DPad_Left = Left / DPAD_LEFT
    {39, 15, 170},  // Button_DPad_Right = Right / DPAD_RIGHT
    {69, 0, 155},   // Button_Cross = E / R_DOWN
    {90, 3, 157},   // Button_Triangle = Z / R_UP
    {72, 2, 158},   // Button_Square = H / R_LEFT
};
// 9 "Blackjack"
inline constexpr binding_row k_list_9[] = {
    {9, 9, 160},    // Button_Touchpad = Tab / SELECT
    {2, 1, 156},    // Button_Circle = RMB / R_RIGHT
    {84, 8, 159},   // Button_Options = T / START
    {87, 16, 171},  // Button_LS_Up = W / LS_UP
    {83, 17, 172},  // Button_LS_Down = S / LS_DOWN
    {65, 18, 173},  // Button_LS_Left = A / LS_LEFT
    {68, 19, 174},  // Button_LS_Right = D / LS_RIGHT
    {38, 12, 167},  // Button_DPad_Up = Up / DPAD_UP
    {40, 13, 168},  // Button_DPad_Down = Down / DPAD_DOWN
    {37, 14, 169},  // Button_DPad_Left = Left / DPAD_LEFT
    {39, 15, 170},  // Button_DPad_Right = Right / DPAD_RIGHT
    {69, 0, 155},   // Button_Cross = E / R_DOWN
    {90, 3, 157},   // Button_Triangle = Z / R_UP
    {72, 2, 158},   // Button_Square = H / R_LEFT
    {65, 6, 164},   // Button_L1 = A / L1
    {68, 7, 161},   // Button_R1 = D / R1
};
// 10 "Roulette"
inline constexpr binding_row k_list_10[] = {
    {9, 9, 160},    // Button_Touchpad = Tab / SELECT
    {27, 1, 156},   // Button_Circle = Esc / R_RIGHT
    {84, 8, 159},   // Button_Options = T / START
    {87, 16, 171},  // Button_LS_Up = W / LS_UP
    {83, 17, 172},  // Button_LS_Down = S / LS_DOWN
    {65, 18, 173},  // Button_LS_Left = A / LS_LEFT
    {68, 19, 174},  // Button_LS_Right = D / LS_RIGHT
    {38, 12, 167},  // Button_DPad_Up = Up / DPAD_UP
    {40, 13, 168},  // Button_DPad_Down = Down / DPAD_DOWN
    {37, 14, 169},  // Button_DPad_Left = Left / DPAD_LEFT
    {39, 15, 170},  // Button_DPad_Right = Right / DPAD_RIGHT
    {69, 0, 155},   // Button_Cross = E / R_DOWN
    {90, 3, 157},   // Button_Triangle = Z / R_UP
    {72, 2, 158},   // Button_Square = H / R_LEFT
    {82, 7, 161},   // Button_R1 = R / R1
    {67, 4, 165},   // Button_L2 = C / L2
    {88, 5, 162},   // Button_R2 = X / R2
    {81, 6, 164},   // Button_L1 = Q / L1
};
// 11 "SurvivalRoulette"
inline constexpr binding_row k_list_11[] = {
    {9, 9, 160},    // Button_Touchpad = Tab / SELECT
    {84, 8, 159},   // Button_Options = T / START
    {67, 4, 165},   // Button_L2 = C / L2
    {69, 0, 155},   // Button_Cross = E / R_DOWN
    {27, 1, 156},   // Button_Circle = Esc / R_RIGHT
    {160, 7, 161},  // Button_R1 = LShift / R1
};
// 12 "RouletteDealer"
inline constexpr binding_row k_list_12[] = {
    {9, 9, 160},   // Button_Touchpad = Tab / SELECT
    {84, 8, 159},  // Button_Options = T / START
    {67, 4, 165},  // Button_L2 = C / L2
    {69, 0, 155},  // Button_Cross = E / R_DOWN
    {27, 1, 156},  // Button_Circle = Esc / R_RIGHT
};
// 13 "Baccarat"
inline constexpr binding_row k_list_13[] = {
    {9, 9, 160},     // Button_Touchpad = Tab / SELECT
    {84, 8, 159},    // Button_Options = T / START
    {69, 0, 155},    // Button_Cross = E / R_DOWN
    {70, 3, 157},    // Button_Triangle = F / R_UP
    {72, 2, 158},    // Button_Square = H / R_LEFT
    {27, 1, 156},    // Button_Circle = Esc / R_RIGHT
    {65, 18, 173},   // Button_LS_Left = A / LS_LEFT
    {68, 19, 174},   // Button_LS_Right = D / LS_RIGHT
    {87, 16, 171},   // Button_LS_Up = W / LS_UP
    {83, 17, 172},   // Button_LS_Down = S / LS_DOWN
    {38, 12, 167},   // Button_DPad_Up = Up / DPAD_UP
    {40, 13, 168},   // Button_DPad_Down = Down / DPAD_DOWN
    {37, 14, 169},   // Button_DPad_Left = Left / DPAD_LEFT
    {39, 15, 170},   // Button_DPad_Right = Right / DPAD_RIGHT
    {90, 7, 161},    // Button_R1 = Z / R1
    {67, 6, 164},    // Button_L1 = C / L1
    {259, 20, 175},  // Button_RS_Up = 259 / RS_UP
    {260, 21, 176},  // Button_RS_Down = 260 / RS_DOWN
};
// 14 "Air_Hockey"
inline constexpr binding_row k_list_14[] = {
    {9, 9, 160},     // Button_Touchpad = Tab / SELECT
    {84, 8, 159},    // Button_Options = T / START
    {1, 1, 156},     // Button_Circle = LMB / R_RIGHT
    {32, 4, 165},    // Button_L2 = Space / L2
    {160, 5, 162},   // Button_R2 = LShift / R2
    {2, 3, 157},     // Button_Triangle = RMB / R_UP
    {259, 16, 171},  // Button_LS_Up = 259 / LS_UP
    {260, 17, 172},  // Button_LS_Down = 260 / LS_DOWN
    {261, 18, 173},  // Button_LS_Left = 261 / LS_LEFT
    {262, 19, 174},  // Button_LS_Right = 262 / LS_RIGHT
};
// 15 "Battingcenter"
inline constexpr binding_row k_list_15[] = {
    {259, 16, 171},  // Button_LS_Up = 259 / LS_UP
    {260, 17, 172},  // Button_LS_Down = 260 / LS_DOWN
    {261, 18, 173},  // Button_LS_Left = 261 / LS_LEFT
    {262, 19, 174},  // Button_LS_Right = 262 / LS_RIGHT
    {9, 9, 160},     // Button_Touchpad = Tab / SELECT
    {84, 8, 159},    // Button_Options = T / START
    {1, 0, 155},     // Button_Cross = LMB / R_DOWN
    {90, 7, 161},    // Button_R1 = Z / R1
};
// 16 "Brennhart"
inline constexpr binding_row k_list_16[] = {
    {9, 9, 160},    // Button_Touchpad = Tab / SELECT
    {84, 8, 159},   // Button_Options = T / START
    {87, 16, 171},  // Button_LS_Up = W / LS_UP
    {83, 17, 172},  // Button_LS_Down = S / LS_DOWN
    {65, 18, 173},  // Button_LS_Left = A / LS_LEFT
    {68, 19, 174},  // Button_LS_Right = D / LS_RIGHT
    {32, 0, 155},   // Button_Cross = Space / R_DOWN
};
// 17 "Taiko_1P"
inline constexpr binding_row k_list_17[] = {
    {9, 9, 160},     // Button_Touchpad = Tab / SELECT
    {84, 8, 159},    // Button_Options = T / START
    {65, 6, 164},    // Button_L1 = A / L1
    {300, 4, 165},   // Button_L2 = none / L2
    {76, 7, 161},    // Button_R1 = L / R1
    {300, 5, 162},   // Button_R2 = none / R2
    {83, 12, 167},   // Button_DPad_Up = S / DPAD_UP
    {300, 13, 168},  // Button_DPad_Down = none / DPAD_DOWN
    {300, 14, 169},  // Button_DPad_Left = none / DPAD_LEFT
    {300, 15, 170},  // Button_DPad_Right = none / DPAD_RIGHT
    {75, 1, 156},    // Button_Circle = K / R_RIGHT
    {300, 0, 155},   // Button_Cross = none / R_DOWN
    {300, 3, 157},   // Button_Triangle = none / R_UP
    {300, 2, 158},   // Button_Square = none / R_LEFT
};
// 18 "Taiko_2P"
inline constexpr binding_row k_list_18[] = {
    {9, 9, 160},     // Button_Touchpad = Tab / SELECT
    {84, 8, 159},    // Button_Options = T / START
    {65, 6, 164},    // Button_L1 = A / L1
    {300, 4, 165},   // Button_L2 = none / L2
    {76, 7, 161},    // Button_R1 = L / R1
    {300, 5, 162},   // Button_R2 = none / R2
    {83, 12, 167},   // Button_DPad_Up = S / DPAD_UP
    {300, 13, 168},  // Button_DPad_Down = none / DPAD_DOWN
    {300, 14, 169},  // Button_DPad_Left = none / DPAD_LEFT
    {300, 15, 170},  // Button_DPad_Right = none / DPAD_RIGHT
    {75, 1, 156},    // Button_Circle = K / R_RIGHT
    {300, 0, 155},   // Button_Cross = none / R_DOWN
    {300, 3, 157},   // Button_Triangle = none / R_UP
    {300, 2, 158},   // Button_Square = none / R_LEFT
};
// 19 "MoxtelFigter_1P"
inline constexpr binding_row k_list_19[] = {
    {9, 9, 160},     // Button_Touchpad = Tab / SELECT
    {69, 8, 159},    // Button_Options = E / START
    {87, 16, 171},   // Button_LS_Up = W / LS_UP
    {83, 17, 172},   // Button_LS_Down = S / LS_DOWN
    {65, 18, 173},   // Button_LS_Left = A / LS_LEFT
    {68, 19, 174},   // Button_LS_Right = D / LS_RIGHT
    {300, 12, 167},  // Button_DPad_Up = none / DPAD_UP
    {300, 13, 168},  // Button_DPad_Down = none / DPAD_DOWN
    {300, 14, 169},  // Button_DPad_Left = none / DPAD_LEFT
    {300, 15, 170},  // Button_DPad_Right = none / DPAD_RIGHT
    {74, 0, 155},    // Button_Cross = J / R_DOWN
    {76, 2, 158},    // Button_Square = L / R_LEFT
    {75, 1, 156},    // Button_Circle = K / R_RIGHT
    {186, 3, 157},   // Button_Triangle = OEM1 / R_UP
    {72, 7, 161},    // Button_R1 = H / R1
    {85, 5, 162},    // Button_R2 = U / R2
    {73, 6, 164},    // Button_L1 = I / L1
    {79, 4, 165},    // Button_L2 = O / L2
};
// 20 "MoxtelFigter_2P"
inline constexpr binding_row k_list_20[] = {
    {9, 9, 160},     // Button_Touchpad = Tab / SELECT
    {69, 8, 159},    // Button_Options = E / START
    {87, 16, 171},   // Button_LS_Up = W / LS_UP
    {83, 17, 172},   // Button_LS_Down = S / LS_DOWN
    {65, 18, 173},   // Button_LS_Left = A / LS_LEFT
    {68, 19, 174},   // Button_LS_Right = D / LS_RIGHT
    {300, 12, 167},  // Button_DPad_Up = none / DPAD_UP
    {300, 13, 168},  // Button_DPad_Down = none / DPAD_DOWN
    {300, 14, 169},  // Button_DPad_Left = none / DPAD_LEFT
    {300, 15, 170},  // Button_DPad_Right = none / DPAD_RIGHT
    {74, 0, 155},    // Button_Cross = J / R_DOWN
    {76, 2, 158},    // Button_Square = L / R_LEFT
    {75, 1, 156},    // Button_Circle = K / R_RIGHT
    {186, 3, 157},   // Button_Triangle = OEM1 / R_UP
    {72, 7, 161},    // Button_R1 = H / R1
    {85, 5, 162},    // Button_R2 = U / R2
    {73, 6, 164},    // Button_L1 = I / L1
    {79, 4, 165},    // Button_L2 = O / L2
};
// 21 "Snap_Circle"
inline constexpr binding_row k_list_21[] = {
    {9, 9, 160},   // Button_Touchpad = Tab / SELECT
    {84, 8, 159},  // Button_Options = T / START
    {40, 0, 155},  // Button_Cross = Down / R_DOWN
    {38, 3, 157},  // Button_Triangle = Up / R_UP
    {39, 1, 156},  // Button_Circle = Right / R_RIGHT
    {37, 2, 158},  // Button_Square = Left / R_LEFT
};
// 22 "ClawSnatch"
inline constexpr binding_row k_list_22[] = {
    {9, 9, 160},    // Button_Touchpad = Tab / SELECT
    {84, 8, 159},   // Button_Options = T / START
    {65, 18, 173},  // Button_LS_Left = A / LS_LEFT
    {68, 19, 174},  // Button_LS_Right = D / LS_RIGHT
    {81, 2, 158},   // Button_Square = Q / R_LEFT
    {69, 0, 155},   // Button_Cross = E / R_DOWN
    {27, 1, 156},   // Button_Circle = Esc / R_RIGHT
};
// 23 "Golf"
inline constexpr binding_row k_list_23[] = {
    {9, 9, 160},    // Button_Touchpad = Tab / SELECT
    {84, 8, 159},   // Button_Options = T / START
    {69, 0, 155},   // Button_Cross = E / R_DOWN
    {38, 12, 167},  // Button_DPad_Up = Up / DPAD_UP
    {40, 13, 168},  // Button_DPad_Down = Down / DPAD_DOWN
    {37, 14, 169},  // Button_DPad_Left = Left / DPAD_LEFT
    {39, 15, 170},  // Button_DPad_Right = Right / DPAD_RIGHT
};
// 24 "Shogi"
inline constexpr binding_row k_list_24[] = {
    {9, 9, 160},    // Button_Touchpad = Tab / SELECT
    {2, 1, 156},    // Button_Circle = RMB / R_RIGHT
    {84, 8, 159},   // Button_Options = T / START
    {72, 6, 164},   // Button_L1 = H / L1
    {90, 3, 157},   // Button_Triangle = Z / R_UP
    {69, 0, 155},   // Button_Cross = E / R_DOWN
    {81, 2, 158},   // Button_Square = Q / R_LEFT
    {82, 7, 161},   // Button_R1 = R / R1
    {38, 12, 167},  // Button_DPad_Up = Up / DPAD_UP
    {40, 13, 168},  // Button_DPad_Down = Down / DPAD_DOWN
    {37, 14, 169},  // Button_DPad_Left = Left / DPAD_LEFT
    {39, 15, 170},  // Button_DPad_Right = Right / DPAD_RIGHT
    {87, 16, 171},  // Button_LS_Up = W / LS_UP
    {83, 17, 172},  // Button_LS_Down = S / LS_DOWN
    {65, 18, 173},  // Button_LS_Left = A / LS_LEFT
    {68, 19, 174},  // Button_LS_Right = D / LS_RIGHT
};
// 25 "Mahjong"
inline constexpr binding_row k_list_25[] = {
    {9, 9, 160},    // Button_Touchpad = Tab / SELECT
    {27, 1, 156},   // Button_Circle = Esc / R_RIGHT
    {84, 8, 159},   // Button_Options = T / START
    {87, 16, 171},  // Button_LS_Up = W / LS_UP
    {65, 18, 173},  // Button_LS_Left = A / LS_LEFT
    {68, 19, 174},  // Button_LS_Right = D / LS_RIGHT
    {83, 17, 172},  // Button_LS_Down = S / LS_DOWN
    {38, 12, 167},  // Button_DPad_Up = Up / DPAD_UP
    {37, 14, 169},  // Button_DPad_Left = Left / DPAD_LEFT
    {39, 15, 170},  // Button_DPad_Right = Right / DPAD_RIGHT
    {40, 13, 168},  // Button_DPad_Down = Down / DPAD_DOWN
    {69, 0, 155},   // Button_Cross = E / R_DOWN
    {81, 2, 158},   // Button_Square = Q / R_LEFT
    {72, 3, 157},   // Button_Triangle = H / R_UP
    {90, 6, 164},   // Button_L1 = Z / L1
};
// 26 "Karaoke"
inline constexpr binding_row k_list_26[] = {
    {9, 9, 160},    // Button_Touchpad = Tab / SELECT
    {84, 8, 159},   // Button_Options = T / START
    {38, 3, 157},   // Button_Triangle = Up / R_UP
    {40, 0, 155},   // Button_Cross = Down / R_DOWN
    {37, 2, 158},   // Button_Square = Left / R_LEFT
    {39, 1, 156},   // Button_Circle = Right / R_RIGHT
    {65, 18, 173},  // Button_LS_Left = A / LS_LEFT
    {68, 19, 174},  // Button_LS_Right = D / LS_RIGHT
    {90, 14, 169},  // Button_DPad_Left = Z / DPAD_LEFT
    {67, 15, 170},  // Button_DPad_Right = C / DPAD_RIGHT
};
// 27 "Darts"
inline constexpr binding_row k_list_27[] = {
    {9, 9, 160},     // Button_Touchpad = Tab / SELECT
    {84, 8, 159},    // Button_Options = T / START
    {259, 16, 171},  // Button_LS_Up = 259 / LS_UP
    {260, 17, 172},  // Button_LS_Down = 260 / LS_DOWN
    {261, 18, 173},  // Button_LS_Left = 261 / LS_LEFT
    {262, 19, 174},  // Button_LS_Right = 262 / LS_RIGHT
    {1, 11, 163},    // Button_R3 = LMB / R3
    {72, 3, 157},    // Button_Triangle = H / R_UP
    {69, 0, 155},    // Button_Cross = E / R_DOWN
    {27, 1, 156},    // Button_Circle = Esc / R_RIGHT
    {81, 2, 158},    // Button_Square = Q / R_LEFT
    {300, 21, 176},  // Button_RS_Down = none / RS_DOWN
};
// 28 "Billard"
inline constexpr binding_row k_list_28[] = {
    {9, 9, 160},     // Button_Touchpad = Tab / SELECT
    {84, 8, 159},    // Button_Options = T / START
    {87, 16, 171},   // Button_LS_Up = W / LS_UP
    {83, 17, 172},   // Button_LS_Down = S / LS_DOWN
    {65, 18, 173},   // Button_LS_Left = A / LS_LEFT
    {68, 19, 174},   // Button_LS_Right = D / LS_RIGHT
    {38, 12, 167},   // Button_DPad_Up = Up / DPAD_UP
    {40, 13, 168},   // Button_DPad_Down = Down / DPAD_DOWN
    {37, 14, 169},   // Button_DPad_Left = Left / DPAD_LEFT
    {39, 15, 170},   // Button_DPad_Right = Right / DPAD_RIGHT
    {259, 20, 175},  // Button_RS_Up = 259 / RS_UP
    {260, 21, 176},  // Button_RS_Down = 260 / RS_DOWN
    {261, 22, 177},  // Button_RS_Left = 261 / RS_LEFT
    {262, 23, 178},  // Button_RS_Right = 262 / RS_RIGHT
    {1, 0, 155},     // Button_Cross = LMB / R_DOWN
    {27, 1, 156},    // Button_Circle = Esc / R_RIGHT
    {72, 3, 157},    // Button_Triangle = H / R_UP
    {69, 7, 161},    // Button_R1 = E / R1
    {81, 6, 164},    // Button_L1 = Q / L1
    {67, 4, 165},    // Button_L2 = C / L2
    {70, 2, 158},    // Button_Square = F / R_LEFT
};
// 29 "Bowling"
inline constexpr binding_row k_list_29[] = {
    {9, 9, 160},    // Button_Touchpad = Tab / SELECT
    {84, 8, 159},   // Button_Options = T / START
    {69, 0, 155},   // Button_Cross = E / R_DOWN
    {81, 1, 156},   // Button_Circle = Q / R_RIGHT
    {87, 12, 167},  // Button_DPad_Up = W / DPAD_UP
    {83, 13, 168},  // Button_DPad_Down = S / DPAD_DOWN
    {65, 14, 169},  // Button_DPad_Left = A / DPAD_LEFT
    {68, 15, 170},  // Button_DPad_Right = D / DPAD_RIGHT
    {37, 18, 173},  // Button_LS_Left = Left / LS_LEFT
    {39, 19, 174},  // Button_LS_Right = Right / LS_RIGHT
    {32, 2, 158},   // Button_Square = Space / R_LEFT
};
// 30 "Fishing_River"
inline constexpr binding_row k_list_30[] = {
    {9, 9, 160},     // Button_Touchpad = Tab / SELECT
    {84, 8, 159},    // Button_Options = T / START
    {27, 1, 156},    // Button_Circle = Esc / R_RIGHT
    {69, 0, 155},    // Button_Cross = E / R_DOWN
    {300, 16, 171},  // Button_LS_Up = none / LS_UP
    {300, 17, 172},  // Button_LS_Down = none / LS_DOWN
    {87, 12, 167},   // Button_DPad_Up = W / DPAD_UP
    {83, 13, 168},   // Button_DPad_Down = S / DPAD_DOWN
};
// 31 "Fishing_Sea"
inline constexpr binding_row k_list_31[] = {
    {9, 9, 160},     // Button_Touchpad = Tab / SELECT
    {84, 8, 159},    // Button_Options = T / START
    {27, 1, 156},    // Button_Circle = Esc / R_RIGHT
    {69, 0, 155},    // Button_Cross = E / R_DOWN
    {2, 6, 164},     // Button_L1 = RMB / L1
    {81, 4, 165},    // Button_L2 = Q / L2
    {1, 7, 161},     // Button_R1 = LMB / R1
    {82, 5, 162},    // Button_R2 = R / R2
    {259, 16, 171},  // Button_LS_Up = 259 / LS_UP
    {260, 17, 172},  // Button_LS_Down = 260 / LS_DOWN
    {261, 18, 173},  // Button_LS_Left = 261 / LS_LEFT
    {262, 19, 174},  // Button_LS_Right = 262 / LS_RIGHT
    {38, 12, 167},   // Button_DPad_Up = Up / DPAD_UP
    {40, 13, 168},   // Button_DPad_Down = Down / DPAD_DOWN
};
// 32 "Drive_Taxi"
inline constexpr binding_row k_list_32[] = {
    {9, 9, 160},    // Button_Touchpad = Tab / SELECT
    {84, 8, 159},   // Button_Options = T / START
    {259, 20, 4},   // Turn_Camera_Up = 259 / RS_UP
    {260, 21, 5},   // Turn_Camera_Down = 260 / RS_DOWN
    {261, 22, 7},   // Turn_Camera_Left = 261 / RS_LEFT
    {262, 23, 6},   // Turn_Camera_Right = 262 / RS_RIGHT
    {49, 3, 157},   // Button_Triangle = 1 / R_UP
    {50, 1, 156},   // Button_Circle = 2 / R_RIGHT
    {51, 2, 158},   // Button_Square = 3 / R_LEFT
    {87, 5, 162},   // Button_R2 = W / R2
    {83, 4, 165},   // Button_L2 = S / L2
    {65, 18, 173},  // Button_LS_Left = A / LS_LEFT
    {68, 19, 174},  // Button_LS_Right = D / LS_RIGHT
    {67, 6, 164},   // Button_L1 = C / L1
    {8, 7, 161},    // Button_R1 = Backspace / R1
    {81, 14, 169},  // Button_DPad_Left = Q / DPAD_LEFT
    {69, 15, 170},  // Button_DPad_Right = E / DPAD_RIGHT
    {70, 10, 166},  // Button_L3 = F / L3
};
// 33 "Drive_Race"
inline constexpr binding_row k_list_33[] = {
    {9, 9, 160},    // Button_Touchpad = Tab / SELECT
    {84, 8, 159},   // Button_Options = T / START
    {87, 5, 162},   // Button_R2 = W / R2
    {83, 4, 165},   // Button_L2 = S / L2
    {65, 18, 173},  // Button_LS_Left = A / LS_LEFT
    {68, 19, 174},  // Button_LS_Right = D / LS_RIGHT
    {67, 6, 164},   // Button_L1 = C / L1
    {81, 14, 169},  // Button_DPad_Left = Q / DPAD_LEFT
    {69, 15, 170},  // Button_DPad_Right = E / DPAD_RIGHT
    {70, 10, 166},  // Button_L3 = F / L3
    {160, 0, 155},  // Button_Cross = LShift / R_DOWN
    {86, 2, 158},   // Button_Square = V / R_LEFT
    {32, 1, 156},   // Button_Circle = Space / R_RIGHT
    {82, 3, 157},   // Button_Triangle = R / R_UP
};
// 34 "HanzekiNoodles"
inline constexpr binding_row k_list_34[] = {
    {9, 9, 160},   // Button_Touchpad = Tab / SELECT
    {84, 8, 159},  // Button_Options = T / START
    {81, 2, 158},  // Button_Square = Q / R_LEFT
    {87, 3, 157},  // Button_Triangle = W / R_UP
    {69, 0, 155},  // Button_Cross = E / R_DOWN
    {82, 1, 156},  // Button_Circle = R / R_RIGHT
};
// 35 "Snowmobile"
inline constexpr binding_row k_list_35[] = {
    {9, 9, 160},    // Button_Touchpad = Tab / SELECT
    {84, 8, 159},   // Button_Options = T / START
    {87, 5, 162},   // Button_R2 = W / R2
    {83, 4, 165},   // Button_L2 = S / L2
    {65, 18, 173},  // Button_LS_Left = A / LS_LEFT
    {68, 19, 174},  // Button_LS_Right = D / LS_RIGHT
    {160, 2, 158},  // Button_Square = LShift / R_LEFT
    {32, 1, 156},   // Button_Circle = Space / R_RIGHT
};
// 36 "Hunter_And_Killer"
inline constexpr binding_row k_list_36[] = {
    {9, 9, 160},     // Button_Touchpad = Tab / SELECT
    {27, 8, 159},    // Button_Options = Esc / START
    {67, 1, 156},    // Button_Circle = C / R_RIGHT
    {69, 0, 155},    // Button_Cross = E / R_DOWN
    {1, 2, 158},     // Button_Square = LMB / R_LEFT
    {86, 3, 157},    // Button_Triangle = V / R_UP
    {162, 7, 161},   // Button_R1 = LCtrl / R1
    {82, 5, 162},    // Button_R2 = R / R2
    {259, 20, 175},  // Button_RS_Up = 259 / RS_UP
    {260, 21, 176},  // Button_RS_Down = 260 / RS_DOWN
    {261, 22, 177},  // Button_RS_Left = 261 / RS_LEFT
    {262, 23, 178},  // Button_RS_Right = 262 / RS_RIGHT
    {81, 4, 165},    // Button_L2 = Q / L2
    {49, 12, 167},   // Button_DPad_Up = 1 / DPAD_UP
    {50, 13, 168},   // Button_DPad_Down = 2 / DPAD_DOWN
    {2, 6, 164},     // Button_L1 = RMB / L1
    {71, 14, 169},   // Button_DPad_Left = G / DPAD_LEFT
    {87, 16, 171},   // Button_LS_Up = W / LS_UP
    {83, 17, 172},   // Button_LS_Down = S / LS_DOWN
    {65, 18, 173},   // Button_LS_Left = A / LS_LEFT
    {68, 19, 174},   // Button_LS_Right = D / LS_RIGHT
};
// 37 "Winter_Combat"
inline constexpr binding_row k_list_37[] = {
    {9, 9, 160},     // Button_Touchpad = Tab / SELECT
    {84, 8, 159},    // Button_Options = T / START
    {87, 16, 171},   // Button_LS_Up = W / LS_UP
    {83, 17, 172},   // Button_LS_Down = S / LS_DOWN
    {65, 18, 173},   // Button_LS_Left = A / LS_LEFT
    {68, 19, 174},   // Button_LS_Right = D / LS_RIGHT
    {70, 3, 157},    // Button_Triangle = F / R_UP
    {1, 2, 158},     // Button_Square = LMB / R_LEFT
    {2, 1, 156},     // Button_Circle = RMB / R_RIGHT
    {259, 20, 175},  // Button_RS_Up = 259 / RS_UP
    {260, 21, 176},  // Button_RS_Down = 260 / RS_DOWN
    {261, 22, 177},  // Button_RS_Left = 261 / RS_LEFT
    {262, 23, 178},  // Button_RS_Right = 262 / RS_RIGHT
    {160, 0, 155},   // Button_Cross = LShift / R_DOWN
    {81, 14, 169},   // Button_DPad_Left = Q / DPAD_LEFT
    {69, 15, 170},   // Button_DPad_Right = E / DPAD_RIGHT
    {89, 4, 165},    // Button_L2 = Y / L2
    {72, 7, 161},    // Button_R1 = H / R1
    {85, 6, 164},    // Button_L1 = U / L1
    {162, 5, 162},   // Button_R2 = LCtrl / R2
};
// 38 "Cost_Of_A_Swing"
inline constexpr binding_row k_list_38[] = {
    {9, 9, 160},     // Button_Touchpad = Tab / SELECT
    {84, 8, 159},    // Button_Options = T / START
    {160, 6, 164},   // Button_L1 = LShift / L1
    {32, 7, 161},    // Button_R1 = Space / R1
    {259, 16, 171},  // Button_LS_Up = 259 / LS_UP
    {260, 17, 172},  // Button_LS_Down = 260 / LS_DOWN
    {261, 18, 173},  // Button_LS_Left = 261 / LS_LEFT
    {262, 19, 174},  // Button_LS_Right = 262 / LS_RIGHT
    {38, 12, 167},   // Button_DPad_Up = Up / DPAD_UP
    {40, 13, 168},   // Button_DPad_Down = Down / DPAD_DOWN
    {37, 14, 169},   // Button_DPad_Left = Left / DPAD_LEFT
    {39, 15, 170},   // Button_DPad_Right = Right / DPAD_RIGHT
    {87, 3, 157},    // Button_Triangle = W / R_UP
    {68, 1, 156},    // Button_Circle = D / R_RIGHT
    {83, 0, 155},    // Button_Cross = S / R_DOWN
    {65, 2, 158},    // Button_Square = A / R_LEFT
};
// 39 "Cochins_Cup"
inline constexpr binding_row k_list_39[] = {
    {9, 9, 160},   // Button_Touchpad = Tab / SELECT
    {84, 8, 159},  // Button_Options = T / START
    {69, 0, 155},  // Button_Cross = E / R_DOWN
    {27, 1, 156},  // Button_Circle = Esc / R_RIGHT
};
// 40 "Aurelle_League"
inline constexpr binding_row k_list_40[] = {
    {9, 9, 160},    // Button_Touchpad = Tab / SELECT
    {84, 8, 159},   // Button_Options = T / START
    {72, 4, 165},   // Button_L2 = H / L2
    {65, 2, 158},   // Button_Square = A / R_LEFT
    {87, 3, 157},   // Button_Triangle = W / R_UP
    {83, 0, 155},   // Button_Cross = S / R_DOWN
    {68, 1, 156},   // Button_Circle = D / R_RIGHT
    {38, 12, 167},  // Button_DPad_Up = Up / DPAD_UP
    {40, 13, 168},  // Button_DPad_Down = Down / DPAD_DOWN
    {37, 14, 169},  // Button_DPad_Left = Left / DPAD_LEFT
    {39, 15, 170},  // Button_DPad_Right = Right / DPAD_RIGHT
    {32, 6, 164},   // Button_L1 = Space / L1
};
// 41 "Handshake"
inline constexpr binding_row k_list_41[] = {
    {9, 9, 160},    // Button_Touchpad = Tab / SELECT
    {84, 8, 159},   // Button_Options = T / START
    {87, 12, 167},  // Button_DPad_Up = W / DPAD_UP
    {83, 13, 168},  // Button_DPad_Down = S / DPAD_DOWN
    {65, 14, 169},  // Button_DPad_Left = A / DPAD_LEFT
    {68, 15, 170},  // Button_DPad_Right = D / DPAD_RIGHT
    {1, 2, 158},    // Button_Square = LMB / R_LEFT
    {2, 6, 164},    // Button_L1 = RMB / L1
};
// 42 "Street_Battle"
inline constexpr binding_row k_list_42[] = {
    {9, 9, 160},    // Button_Touchpad = Tab / SELECT
    {84, 8, 159},   // Button_Options = T / START
    {72, 4, 165},   // Button_L2 = H / L2
    {65, 2, 158},   // Button_Square = A / R_LEFT
    {87, 3, 157},   // Button_Triangle = W / R_UP
    {83, 0, 155},   // Button_Cross = S / R_DOWN
    {68, 1, 156},   // Button_Circle = D / R_RIGHT
    {38, 12, 167},  // Button_DPad_Up = Up / DPAD_UP
    {40, 13, 168},  // Button_DPad_Down = Down / DPAD_DOWN
    {37, 14, 169},  // Button_DPad_Left = Left / DPAD_LEFT
    {39, 15, 170},  // Button_DPad_Right = Right / DPAD_RIGHT
    {32, 6, 164},   // Button_L1 = Space / L1
};
// 43 "Comedy_Team"
inline constexpr binding_row k_list_43[] = {
    {9, 9, 160},   // Button_Touchpad = Tab / SELECT
    {84, 8, 159},  // Button_Options = T / START
    {37, 2, 158},  // Button_Square = Left / R_LEFT
    {38, 3, 157},  // Button_Triangle = Up / R_UP
    {39, 1, 156},  // Button_Circle = Right / R_RIGHT
};
// 44 "IF8 (2D)"
inline constexpr binding_row k_list_44[] = {
    {9, 9, 160},    // Button_Touchpad = Tab / SELECT
    {84, 8, 159},   // Button_Options = T / START
    {87, 16, 171},  // Button_LS_Up = W / LS_UP
    {65, 18, 173},  // Button_LS_Left = A / LS_LEFT
    {83, 17, 172},  // Button_LS_Down = S / LS_DOWN
    {68, 19, 174},  // Button_LS_Right = D / LS_RIGHT
    {160, 6, 164},  // Button_L1 = LShift / L1
    {4, 7, 161},    // Button_R1 = MMB / R1
    {32, 0, 155},   // Button_Cross = Space / R_DOWN
    {69, 1, 156},   // Button_Circle = E / R_RIGHT
    {1, 2, 158},    // Button_Square = LMB / R_LEFT
    {2, 3, 157},    // Button_Triangle = RMB / R_UP
};
// 45 "MelisuIF8"
inline constexpr binding_row k_list_45[] = {
    {9, 9, 160},    // Button_Touchpad = Tab / SELECT
    {84, 8, 159},   // Button_Options = T / START
    {87, 16, 171},  // Button_LS_Up = W / LS_UP
    {65, 18, 173},  // Button_LS_Left = A / LS_LEFT
    {83, 17, 172},  // Button_LS_Down = S / LS_DOWN
    {68, 19, 174},  // Button_LS_Right = D / LS_RIGHT
    {2, 3, 157},    // Button_Triangle = RMB / R_UP
    {1, 2, 158},    // Button_Square = LMB / R_LEFT
    {160, 6, 164},  // Button_L1 = LShift / L1
};
// 46 "IF8 (3D)"
inline constexpr binding_row k_list_46[] = {
    {9, 9, 160},   // Button_Touchpad = Tab / SELECT
    {84, 8, 159},  // Button_Options = T / START
    {87, 16, 0},   // Move_Forward = W / LS_UP
    {83, 17, 1},   // Move_Back = S / LS_DOWN
    {65, 18, 3},   // Move_Left = A / LS_LEFT
    {68, 19, 2},   // Move_Right = D / LS_RIGHT
    {259, 20, 4},  // Turn_Camera_Up = 259 / RS_UP
    {260, 21, 5},  // Turn_Camera_Down = 260 / RS_DOWN
    {261, 22, 7},  // Turn_Camera_Left = 261 / RS_LEFT
    {262, 23, 6},  // Turn_Camera_Right = 262 / RS_RIGHT
    {82, 4, 45},   // Battle_Center_Camera = R / L2
    {160, 6, 38},  // Battle_Guard = LShift / L1
    {4, 7, 43},    // Battle_Fight_Stance = MMB / R1
    {32, 0, 46},   // Battle_Dodge = Space / R_DOWN
    {2, 3, 35},    // Battle_Heavy_Attack = RMB / R_UP
    {69, 1, 37},   // Battle_Drop_Weapon = E / R_RIGHT
    {1, 2, 34},    // Battle_Normal_Attack = LMB / R_LEFT
    {81, 5, 44},   // Battle_Extreme_Heat = Q / R2
};
// 47 "UI"
inline constexpr binding_row k_list_47[] = {
    {9, 9, 160},     // Button_Touchpad = Tab / SELECT
    {84, 8, 159},    // Button_Options = T / START
    {69, 0, 155},    // Button_Cross = E / R_DOWN
    {88, 3, 157},    // Button_Triangle = X / R_UP
    {27, 1, 156},    // Button_Circle = Esc / R_RIGHT
    {32, 2, 158},    // Button_Square = Space / R_LEFT
    {38, 16, 171},   // Button_LS_Up = Up / LS_UP
    {40, 17, 172},   // Button_LS_Down = Down / LS_DOWN
    {37, 18, 173},   // Button_LS_Left = Left / LS_LEFT
    {39, 19, 174},   // Button_LS_Right = Right / LS_RIGHT
    {73, 20, 175},   // Button_RS_Up = I / RS_UP
    {75, 21, 176},   // Button_RS_Down = K / RS_DOWN
    {74, 22, 177},   // Button_RS_Left = J / RS_LEFT
    {76, 23, 178},   // Button_RS_Right = L / RS_RIGHT
    {87, 12, 167},   // Button_DPad_Up = W / DPAD_UP
    {83, 13, 168},   // Button_DPad_Down = S / DPAD_DOWN
    {65, 14, 169},   // Button_DPad_Left = A / DPAD_LEFT
    {68, 15, 170},   // Button_DPad_Right = D / DPAD_RIGHT
    {90, 6, 164},    // Button_L1 = Z / L1
    {49, 4, 165},    // Button_L2 = 1 / L2
    {160, 10, 166},  // Button_L3 = LShift / L3
    {67, 7, 161},    // Button_R1 = C / R1
    {51, 5, 162},    // Button_R2 = 3 / R2
    {70, 11, 163},   // Button_R3 = F / R3
};
// 48 "Debug_Menu"
inline constexpr binding_row k_list_48[] = {
    {69, 0, 10},   // Confirm = E / R_DOWN
    {81, 1, 12},   // Cancel = Q / R_RIGHT
    {70, 3, 59},   // Use_Item = F / R_UP
    {82, 2, 60},   // View_Hands = R / R_LEFT
    {87, 16, 0},   // Move_Forward = W / LS_UP
    {83, 17, 1},   // Move_Back = S / LS_DOWN
    {65, 18, 3},   // Move_Left = A / LS_LEFT
    {68, 19, 2},   // Move_Right = D / LS_RIGHT
    {104, 20, 4},  // Turn_Camera_Up = Num8 / RS_UP
    {101, 21, 5},  // Turn_Camera_Down = Num5 / RS_DOWN
    {100, 22, 7},  // Turn_Camera_Left = Num4 / RS_LEFT
    {102, 23, 6},  // Turn_Camera_Right = Num6 / RS_RIGHT
    {38, 12, 15},  // Use_Phone_Camera = Up / DPAD_UP
    {40, 13, 48},  // Down = Down / DPAD_DOWN
    {37, 14, 49},  // Left = Left / DPAD_LEFT
    {39, 15, 50},  // Right = Right / DPAD_RIGHT
    {27, 8, 8},    // Display_Main_Menu = Esc / START
    {9, 9, 29},    // View_Map = Tab / SELECT
    {32, 11, 31},  // First_Person_View = Space / R3
    {67, 7, 63},   // View_Details = C / R1
    {90, 6, 62},   // Super_Take_Back = Z / L1
    {84, 5, 143},  // Increase_Cursor_Speed = T / R2
    {71, 4, 144},  // Zoom_Special_Skill_Display = G / L2
};
// 63 "Running_Girl"
inline constexpr binding_row k_list_63[] = {
    {1, 6, 164},  // Button_L1 = LMB / L1
    {2, 7, 161},  // Button_R1 = RMB / R1
};
// 64 "Press_Events"
inline constexpr binding_row k_list_64[] = {
    {2, 0, 155},  // Button_Cross = RMB / R_DOWN
    {1, 1, 156},  // Button_Circle = LMB / R_RIGHT
};

// The default list of each context (element i for context i).
inline constexpr std::array<std::span<const binding_row>, k_context_count> k_default_lists = {
    k_list_0,
    k_list_1,
    k_list_2,
    k_list_3,
    k_list_4,
    k_list_5,
    k_list_6,
    k_list_7,
    k_list_8,
    k_list_9,
    k_list_10,
    k_list_11,
    k_list_12,
    k_list_13,
    k_list_14,
    k_list_15,
    k_list_16,
    k_list_17,
    k_list_18,
    k_list_19,
    k_list_20,
    k_list_21,
    k_list_22,
    k_list_23,
    k_list_24,
    k_list_25,
    k_list_26,
    k_list_27,
    k_list_28,
    k_list_29,
    k_list_30,
    k_list_31,
    k_list_32,
    k_list_33,
    k_list_34,
    k_list_35,
    k_list_36,
    k_list_37,
    k_list_38,
    k_list_39,
    k_list_40,
    k_list_41,
    k_list_42,
    k_list_43,
    k_list_44,
    k_list_45,
    k_list_46,
    k_list_47,
    k_list_48,
    k_list_0,
    k_list_0,
    std::span<const binding_row>{},
    k_list_0,
    std::span<const binding_row>{},
    std::span<const binding_row>{},
    std::span<const binding_row>{},
    k_list_0,
    std::span<const binding_row>{},
    k_list_0,
    std::span<const binding_row>{},
    std::span<const binding_row>{},
    k_list_0,
    std::span<const binding_row>{},
    k_list_63,
    k_list_64,
};

}  // namespace vmk::input_data
