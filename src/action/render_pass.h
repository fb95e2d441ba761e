// The render passes the action manager owns, one per pass id 0-25. The draw
// phase calls the passes of the frame's pass set in order; a pass draws the
// entries in its current list. Pass 24 draws the repeat pass's fade band
// first and keeps the fade's offset for the entries it draws.
#pragma once

#include "engine/core/types.h"

class CRenderPass {
public:
    explicit CRenderPass(vmk::s32 id) : m_id(id) {}
    virtual ~CRenderPass() = default;
    CRenderPass(const CRenderPass&) = delete;
    CRenderPass& operator=(const CRenderPass&) = delete;

    virtual void Draw();
    vmk::s32 Id() const { return m_id; }

    vmk::s32 m_id;
};

class CRenderPassRepeatFade final : public CRenderPass {
public:
    CRenderPassRepeatFade() : CRenderPass(k_id) {}
    void Draw() override;

    static constexpr vmk::s32 k_id = 24;
    float m_fade_offset = 0.0f;
};
