// CFileModelLit: a model file with a light of its own, whose model is drawn
// into an off-screen target (number 60) under that light and shown as a 2D
// quad: the rotating preview of an item.
//
// The quad is 512 x 256 units of the 1280 x 720 layout screen whatever the
// rectangle's size; only its centre follows the rectangle. A model whose
// bounding radius is 0 (or not a number) is drawn at scale 1.
//
// Threads: construction and destruction on the main thread; the previews on
// a draw thread, touching only its render context, matrix stack and lights.
#pragma once

#include "engine/core/types.h"
#include "src/file/gfx/file_model.h"
#include "src/ui/ui_service.h"

// The preview's render target.
inline constexpr vmk::s32 k_preview_target = 60;

// The four corners of the preview quad for the rectangle (x, y, width,
// height) on a screen of screen_width x screen_height pixels: top left,
// bottom left, bottom right, top right, white, with their texture
// coordinates.
void preview_quad(float x, float y, float width, float height, float screen_width,
                  float screen_height, ui::vertex_2d out[4]);

class CFileModelLit : public CFileModel {
public:
    // Model kind 7, textures from the file's folder, built on load with
    // creation flags 16; registers its light.
    CFileModelLit(const char* path, int heap);
    // Removes the light when the light manager exists.
    ~CFileModelLit() override;

    // RenderPreview when the model exists. `rotation` is a quaternion.
    void DrawPreview(float x, float y, float width, float height, const float rotation[4]);
    // Model on the target cleared to opaque black, in colour only (the
    // target keeps the cleared alpha), lit by light set 0 at (0, 24, -76).
    void RenderPreview(float x, float y, float width, float height, const float rotation[4]);
    // The same on a target cleared to 0, all four channels written, lit by
    // light set 1 at (0, 0, -100).
    void RenderPreviewClear(float x, float y, float width, float height, const float rotation[4]);

    vmk::s32 light_id = -1;
    vmk::u16 word = 0;

private:
    void Render(float x, float y, float width, float height, const float rotation[4], bool clear);
};
