#include "src/file/file_services.h"

#include <atomic>

namespace {

CFileServices g_default_services;
std::atomic<CFileServices*> g_services{&g_default_services};
std::atomic<vmk::u32> g_language{3};

}  // namespace

const char* CFileServices::GetLanguageSuffix() {
    return file_language_suffix(file_text_language());
}

CFileServices* file_services() { return g_services.load(std::memory_order_acquire); }

CFileServices* file_set_services(CFileServices* services) {
    return g_services.exchange(services != nullptr ? services : &g_default_services,
                               std::memory_order_acq_rel);
}

bool file_services_installed() { return file_services() != &g_default_services; }

void file_set_text_language(vmk::u32 language) {
    g_language.store(language > 3 ? 3 : language, std::memory_order_relaxed);
}

vmk::u32 file_text_language() { return g_language.load(std::memory_order_relaxed); }

const char* file_language_suffix(vmk::u32 language) {
    static const char* const k_suffixes[4] = {"_ja", "_zh", "_ko", "_en"};
    return k_suffixes[language > 3 ? 3 : language];
}
