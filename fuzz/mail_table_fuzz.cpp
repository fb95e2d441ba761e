// libFuzzer target for mail tables.
//
// The input is a mail file. It is checked as the loader checks it; when it
// is accepted every accessor of every record (up to 64) is asked, in
// Japanese and in English (the body joined and wrapped within its buffers),
// and every text handed out must end inside the input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "src/file/file_mail.h"
#include "src/file/file_services.h"

using fuzz::check;
using vmk::u32;

namespace {

// A text must start inside the image and end there.
void check_text(const char* text, const std::vector<std::uint8_t>& image) {
    if (text == nullptr) {
        return;
    }
    const auto* p = reinterpret_cast<const std::uint8_t*>(text);
    if (p >= image.data() && p < image.data() + image.size()) {
        check(std::memchr(p, 0, image.data() + image.size() - p) != nullptr);
    }
}

// A mail object fed with the input as its finished load.
class fed_mail final : public CFileMail {
public:
    explicit fed_mail(std::vector<std::uint8_t>& image) : CFileMail("fuzz/mail%s.bin") {
        flags.fetch_or(FILE_FOREIGN_BUFFER);
        data = image.data();
        size = static_cast<u32>(image.size());
        status.store(FILE_STATUS_OK);
        OnLoaded(size, FILE_STATUS_OK, 0);
        flags.fetch_or(FILE_LOADED);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> image(data, data + size);
    fed_mail mail(image);
    if (!mail.IsReady()) {
        return 0;
    }
    const u32 records = mail.GetRecordCount() < 64 ? mail.GetRecordCount() : 64;
    for (u32 language : {0u, 3u}) {
        file_set_text_language(language);
        for (u32 r = 0; r <= records; ++r) {
            check_text(mail.GetText0(r), image);
            for (u32 word : {1u, 4u, 5u, 8u, 9u}) {
                check_text(mail.GetText(word, r), image);
            }
            for (u32 v = 0; v < 4; ++v) {
                check_text(mail.GetVariantA(r, v), image);
                check_text(mail.GetVariantB(r, v), image);
            }
            (void)mail.GetValue(r);
            (void)mail.GetData7(r);
            (void)mail.GetValues(r);
            const u32 lines = mail.GetLineCount(r);
            for (u32 l = 0; l <= lines && l < 64; ++l) {
                const char* line = mail.GetLine(r, l);
                check(line == nullptr || std::strlen(line) < k_mail_wrap_bytes);
                check_text(static_cast<const char*>(mail.GetField(2, r, l)), image);
            }
        }
    }
    file_set_text_language(3);
    return 0;
}
