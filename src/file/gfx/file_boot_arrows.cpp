#include "src/file/gfx/file_boot_arrows.h"

#include "engine/core/format.h"
#include "src/file/file_texture_simple.h"
#include "src/file/gfx/file_model.h"

const boot_arrow_names k_boot_arrow_files[k_boot_arrow_pairs] = {
    {"arrow_kaiwa01.gmd", "2d_qv_arrow_kaiwa.dds"},
    {"arrow_kaiwa02.gmd", "2d_qv_arrow_kaiwa.dds"},
    {"arrow_buki01.gmd", "2d_jm_arrow_buki01.dds"},
    {"arrow_buki02.gmd", "2d_jm_arrow_buki02.dds"},
    {"arrow_najimi_bf.gmd", "2d_qv_arrow_kaiwa_najimi_bf.dds"},
    {"arrow_najimi_af.gmd", "2d_qv_arrow_kaiwa_najimi_af.dds"},
    {"arrow_kaiwa_shinan.gmd", "2d_cf_arrow_kaiwa_shinan.dds"},
    {"yuki_exclamation_mark.gmd", "2d_jm_yuki_exclamation_mark.dds"},
    {"yuki_question.gmd", "2d_jm_yuki_question.dds"},
    {"arrow_taxi.gmd", "2d_jm_arrow_taxi.dds"},
};

CFileBootArrows::CFileBootArrows() {
    char path[FILE_PATH_BYTES];
    for (vmk::u32 i = 0; i < k_boot_arrow_pairs; ++i) {
        vmk::str_nprintf(path, sizeof path, "data/boot/%s", k_boot_arrow_files[i].texture);
        textures[i] = new CFileTextureSimple(path, 2, 7, 1, 0);
        vmk::str_nprintf(path, sizeof path, "data/boot/%s", k_boot_arrow_files[i].model);
        models[i] = new CFileModel(path, 2, 7, nullptr, true, 0, 0, 0, 16, nullptr);
    }
}

CFileBootArrows::~CFileBootArrows() {
    for (vmk::u32 i = 0; i < k_boot_arrow_pairs; ++i) {
        CFileBase* const pair[2] = {textures[i], models[i]};
        for (CFileBase* file : pair) {
            if (file == nullptr) {
                continue;
            }
            if (!file->IsLoaded()) {
                file->Wait();
            }
            delete file;
        }
        textures[i] = nullptr;
        models[i] = nullptr;
    }
}
