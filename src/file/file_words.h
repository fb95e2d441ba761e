// Word tables of the content tables: a cell's text compared exactly (case
// included) with a fixed list of words, each standing for a number.
#pragma once

#include <cstddef>
#include <cstring>

#include "engine/core/types.h"

struct file_word {
    const char* text;
    vmk::s32 value;
};

// The value of the word equal to `text`; false (and `*value` untouched) for
// null text or text that is none of the words.
template <std::size_t N>
bool file_find_word(const char* text, const file_word (&words)[N], vmk::s32* value) {
    if (text == nullptr) {
        return false;
    }
    for (const file_word& w : words) {
        if (std::strcmp(text, w.text) == 0) {
            *value = w.value;
            return true;
        }
    }
    return false;
}

// Index of the first word that `text` begins with, or -1.
template <std::size_t N>
vmk::s32 file_find_prefix(const char* text, const char* const (&words)[N]) {
    if (text == nullptr) {
        return -1;
    }
    for (std::size_t i = 0; i < N; ++i) {
        if (std::strncmp(text, words[i], std::strlen(words[i])) == 0) {
            return static_cast<vmk::s32>(i);
        }
    }
    return -1;
}
