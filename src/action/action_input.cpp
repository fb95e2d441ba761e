// The input-context poll of the action manager, and pad-state access.

#include "src/action/action_input.h"

#include "src/action/action_manager.h"
#include "src/action/action_service.h"
#include "src/action/action_state.h"
#include "src/msg/msg_service.h"
#include "src/sequence/sequence_service.h"

namespace action {

const vmk::s16 k_poll_list[k_poll_count] = {
    72,  295, 109, 311, 401, 112, 192, 94,  353, 154, 81,  171, 41,  96,  97,  304,
    299, 305, 261, 262, 301, 302, 320, 291, 160, 318, 345, 87,  283, 288, 111, 105,
    110, 89,  159, 203, 199, 314, 257, 258, 331, 398, 397, 71,  172, 322, 286, 198,
    215, 216, 287, 142, 144, 145, 146, 90,  297, 161, 224, 259, 316,
};

namespace {

vmk::s32 ask(CActionBase* a) {
    heap_scope heap(a->m_heap_category);
    return a->GetInputContext();
}

// The talk window (type 84) is live and answers 0.
bool window_talk_idle(CActionManager& m) {
    CActionBase* talk = m.GetAction(k_type_window_talk);
    return talk != nullptr && ask(talk) == 0;
}

}  // namespace

input::input_context PollInputContext(CActionManager& m, const input::input_context& initial) {
    // 1-2. The poll list: the latest answer wins, 47 ends the scan.
    input::input_context out = initial;
    bool found47 = false;
    for (vmk::s16 id : k_poll_list) {
        CActionBase* a = m.GetAction(id);
        if (a == nullptr) {
            continue;
        }
        const vmk::s32 c = ask(a);
        if (c != k_context_none) {
            out = {c, c};
            if (c == k_context_field) {
                found47 = true;
                break;
            }
        }
    }
    // 3. The message action, while the talk window is idle and no message
    // waits. 4. A secondary context of its own then skips the minigames (when
    // the condition fails, the minigame scan follows at once).
    bool found = found47;
    bool minigames = true;
    if (!found47) {
        CActionBase* message = m.GetAction(k_type_message);
        if (window_talk_idle(m) && message != nullptr &&
            msg::seam().message_pending(message) == 0) {
            found = true;
            vmk::s32 c = ask(message);
            if (c == k_context_none) {
                c = 0;
            }
            out = {c, c};
            minigames = out.second == k_context_field || out.second == 0;
        }
    } else {
        minigames = out.second == k_context_field || out.second == 0;
    }
    // 5. The first answering minigame sets the secondary context (and the
    // primary one when nothing was found).
    if (minigames) {
        for (vmk::s32 id = k_minigame_first; id <= k_minigame_last; ++id) {
            CActionBase* a = m.GetAction(id);
            if (a == nullptr) {
                continue;
            }
            const vmk::s32 c = ask(a);
            if (c == k_context_none || (id == k_type_minigame_skip_zero && c == 0)) {
                continue;
            }
            out.second = c;
            if (!found) {
                out.first = c;
            }
            break;
        }
    }
    // 6. The snowball game decides alone.
    if (CActionBase* snowball = m.GetAction(k_type_snowball); snowball != nullptr) {
        const vmk::s32 c =
            classes_seam().snowball_playing(snowball) ? k_context_snowball : k_context_field;
        out = {c, c};
    }
    // 7. Sequences that force context 46.
    seq::service& sequence = seq::seam();
    if (sequence.sequence_type_attr(sequence.sequence_type(), k_sequence_attr_forced_context) !=
        0) {
        if (found) {
            out.second = k_context_forced;
        } else {
            out = {k_context_forced, k_context_forced};
        }
    }
    // 8. The talk context while the talk window is idle.
    if (!found47 && out.second == k_context_talk && window_talk_idle(m)) {
        out = {k_context_talk, k_context_talk};
    }
    return out;
}

SixaxisPadState* GetPadState(CSixaxisListenerBase* listener) {
    return listener != nullptr ? input::seam().pad_state(listener) : nullptr;
}

}  // namespace action
