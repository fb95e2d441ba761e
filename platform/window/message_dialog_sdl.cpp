// The message dialog over SDL2's message box.
#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/window/message_dialog.h"

namespace platform::window {
namespace {

void set_why(char* why, std::size_t why_size, const char* text) {
    if (why != nullptr && why_size != 0) {
        std::snprintf(why, why_size, "%s", text != nullptr ? text : "");
    }
}

// The box draws each LF as a line break and a CR as a glyph: CR LF becomes LF.
void append_lines(std::string& out, const char* text) {
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '\r' && p[1] == '\n') {
            continue;
        }
        out += *p;
    }
}

bool screen_driver(const char* driver) {
    return driver[0] != '\0' && std::strcmp(driver, "dummy") != 0 &&
           std::strcmp(driver, "offscreen") != 0;
}

dialog_outcome sdl_dialog(const dialog_request& request, dialog_reply* reply, char* why,
                          std::size_t why_size) {
    if (!system_backend_open() || !screen_driver(system_driver_name())) {
        set_why(why, why_size, "no display");
        return dialog_outcome::unavailable;
    }
    std::string text;
    append_lines(text, request.text != nullptr ? request.text : "");
    if (request.input != nullptr) {
        text += "\n\n";
        if (request.label != nullptr && request.label[0] != '\0') {
            append_lines(text, request.label);
            text += '\n';
        }
        append_lines(text, request.input);
    }

    SDL_MessageBoxButtonData buttons[k_dialog_max_buttons]{};
    for (std::size_t i = 0; i < request.button_count; ++i) {
        buttons[i].buttonid = request.buttons[i].id;
        buttons[i].text = request.buttons[i].text != nullptr ? request.buttons[i].text : "";
        if (i == request.default_button) {
            buttons[i].flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
        }
        if (request.escape_button >= 0 && i == static_cast<std::size_t>(request.escape_button)) {
            buttons[i].flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
        }
    }
    Uint32 flags = SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT;
    switch (request.icon) {
        case dialog_icon::error:
            flags |= SDL_MESSAGEBOX_ERROR;
            break;
        case dialog_icon::warning:
            flags |= SDL_MESSAGEBOX_WARNING;
            break;
        case dialog_icon::question:
        case dialog_icon::information:
            flags |= SDL_MESSAGEBOX_INFORMATION;
            break;
        case dialog_icon::none:
            break;
    }
    // Window handles of the system window are SDL window ids.
    SDL_Window* owner = request.owner != k_no_window && request.owner <= 0xffffffffu
                            ? SDL_GetWindowFromID(static_cast<Uint32>(request.owner))
                            : nullptr;
    if (owner != nullptr && request.foreground) {
        SDL_RaiseWindow(owner);
    }
    SDL_MessageBoxData data{};
    data.flags = flags;
    data.window = owner;
    data.title = request.caption != nullptr ? request.caption : "";
    data.message = text.c_str();
    data.numbuttons = static_cast<int>(request.button_count);
    data.buttons = buttons;

    int pressed = -1;
    if (SDL_ShowMessageBox(&data, &pressed) != 0) {
        set_why(why, why_size, SDL_GetError());
        return dialog_outcome::unavailable;
    }
    if (pressed < 0) {
        return dialog_outcome::closed;  // closed without a button
    }
    reply->button = pressed;
    return dialog_outcome::pressed;
}

std::atomic<dialog_function> g_dialog{&sdl_dialog};

}  // namespace

dialog_function set_dialog_backend(dialog_function f) {
    const dialog_function previous =
        g_dialog.exchange(f != nullptr ? f : &sdl_dialog, std::memory_order_acq_rel);
    return previous == &sdl_dialog ? nullptr : previous;
}

dialog_outcome show_dialog(const dialog_request& request, dialog_reply* reply, char* why,
                           std::size_t why_size) {
    set_why(why, why_size, "");
    if (reply == nullptr || request.buttons == nullptr || request.button_count == 0 ||
        request.button_count > k_dialog_max_buttons ||
        request.default_button >= request.button_count ||
        (request.escape_button >= 0 &&
         static_cast<std::size_t>(request.escape_button) >= request.button_count)) {
        set_why(why, why_size, "malformed dialog request");
        return dialog_outcome::unavailable;
    }
    const dialog_function f = g_dialog.load(std::memory_order_acquire);
    const dialog_outcome outcome = f(request, reply, why, why_size);
    if (outcome != dialog_outcome::pressed) {
        return outcome;
    }
    // Only a button of the request can have been pressed.
    for (std::size_t i = 0; i < request.button_count; ++i) {
        if (request.buttons[i].id == reply->button) {
            return outcome;
        }
    }
    return dialog_outcome::closed;
}

}  // namespace platform::window
