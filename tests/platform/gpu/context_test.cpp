// Context state, command lists, bindings, draw checks and the trace.
#include <gtest/gtest.h>

#include <functional>

#include "gpu_fixture.h"

namespace {

using namespace gpu_test;

class Context : public gpu_fixture {
protected:
    void SetUp() override {
        gpu_fixture::SetUp();
        const bytes vs = vertex_blob(), ps = pixel_blob();
        ASSERT_EQ(device->CreateVertexShader(vs.data(), vs.size(), nullptr, vs_.put()), S_OK);
        ASSERT_EQ(device->CreatePixelShader(ps.data(), ps.size(), nullptr, ps_.put()), S_OK);
        ASSERT_EQ(device->CreateInputLayout(k_layout, 2, vs.data(), vs.size(), layout_.put()),
                  S_OK);
        vb_ = buffer(64, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER);
        ASSERT_EQ(device->CreateDeferredContext(0, deferred_.put()), S_OK);
    }
    // A complete draw set-up on `c` with a target of the given size.
    void bind_all(ID3D11DeviceContext* c, com_ptr<ID3D11RenderTargetView>* rtv = nullptr) {
        c->IASetInputLayout(layout_.get());
        c->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
        const UINT stride = 20, offset = 0;
        ID3D11Buffer* vb = vb_.get();
        c->IASetVertexBuffers(0, 1, &vb, &stride, &offset);
        c->VSSetShader(vs_.get(), nullptr, 0);
        c->PSSetShader(ps_.get(), nullptr, 0);
        if (rtv != nullptr) {
            ID3D11RenderTargetView* v = rtv->get();
            c->OMSetRenderTargets(1, &v, nullptr);
        }
    }
    std::vector<std::string> ops(ID3D11DeviceContext* c) {
        std::vector<std::string> out;
        for (const auto& e : recording::trace(c)) out.push_back(e.op);
        return out;
    }

    com_ptr<ID3D11VertexShader> vs_;
    com_ptr<ID3D11PixelShader> ps_;
    com_ptr<ID3D11InputLayout> layout_;
    com_ptr<ID3D11Buffer> vb_;
    com_ptr<ID3D11DeviceContext> deferred_;
};

TEST_F(Context, CommandListStateRules) {
    D3D11_FEATURE_DATA_THREADING threading{};
    ASSERT_EQ(device->CheckFeatureSupport(D3D11_FEATURE_THREADING, &threading, sizeof(threading)),
              S_OK);
    EXPECT_EQ(threading.DriverCommandLists, FALSE);

    struct state_rule {
        const char* name;
        BOOL finish_restore;
        BOOL execute_restore;
        D3D11_PRIMITIVE_TOPOLOGY deferred_after_finish;
        D3D11_PRIMITIVE_TOPOLOGY immediate_after_execute;
    };
    const state_rule rules[] = {
        {"FALSE, FALSE: both contexts back to default", FALSE, FALSE,
         D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED, D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED},
        {"TRUE keeps the deferred state", TRUE, FALSE, D3D11_PRIMITIVE_TOPOLOGY_LINELIST,
         D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED},
        {"TRUE restores the immediate state", FALSE, TRUE, D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED,
         D3D11_PRIMITIVE_TOPOLOGY_POINTLIST},
    };
    for (const state_rule& r : rules) {
        SCOPED_TRACE(r.name);
        deferred_->ClearState();
        com_ptr<ID3D11CommandList> drop;
        ASSERT_EQ(deferred_->FinishCommandList(FALSE, drop.put()), S_OK);
        ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_POINTLIST);
        deferred_->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_LINELIST);
        com_ptr<ID3D11CommandList> list;
        ASSERT_EQ(deferred_->FinishCommandList(r.finish_restore, list.put()), S_OK);
        D3D11_PRIMITIVE_TOPOLOGY t;
        deferred_->IAGetPrimitiveTopology(&t);
        EXPECT_EQ(t, r.deferred_after_finish);
        ctx->ExecuteCommandList(list.get(), r.execute_restore);
        ctx->IAGetPrimitiveTopology(&t);
        EXPECT_EQ(t, r.immediate_after_execute);
    }
}

TEST_F(Context, CommandListsStartFromDefaultStateAndCarryKeptState) {
    // The immediate context is fully bound; the list's draw must not see it.
    auto target = texture2d(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM);
    com_ptr<ID3D11RenderTargetView> rtv;
    ASSERT_EQ(device->CreateRenderTargetView(target.get(), nullptr, rtv.put()), S_OK);
    bind_all(ctx.get(), &rtv);
    deferred_->Draw(3, 0);
    com_ptr<ID3D11CommandList> list;
    ASSERT_EQ(deferred_->FinishCommandList(FALSE, list.put()), S_OK);
    ctx->ExecuteCommandList(list.get(), TRUE);
    EXPECT_EQ(take_warnings(), std::vector<std::string>{"Draw: no vertex shader"});

    // State kept by FinishCommandList(TRUE) is set again at the start of the next list.
    bind_all(deferred_.get(), &rtv);
    ASSERT_EQ(deferred_->FinishCommandList(TRUE, list.put()), S_OK);
    deferred_->Draw(3, 0);
    ASSERT_EQ(deferred_->FinishCommandList(FALSE, list.put()), S_OK);
    ctx->ClearState();
    recording::clear_trace(ctx.get());
    ctx->ExecuteCommandList(list.get(), FALSE);
    EXPECT_EQ(ops(ctx.get()), (std::vector<std::string>{"ExecuteCommandList", "RestoreState",
                                                        "Draw", "ExecuteCommandList end"}));
}

TEST_F(Context, ExecutedListsAppearInTheImmediateTraceInOrder) {
    auto cb = buffer(16, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER);
    ID3D11Buffer* cbs[] = {cb.get()};
    deferred_->VSSetConstantBuffers(2, 1, cbs);
    deferred_->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
    com_ptr<ID3D11CommandList> list;
    ASSERT_EQ(deferred_->FinishCommandList(FALSE, list.put()), S_OK);
    EXPECT_EQ(recording::command_count(list.get()), 2u);
    recording::clear_trace(ctx.get());
    ctx->Flush();
    ctx->ExecuteCommandList(list.get(), FALSE);
    const auto& t = recording::trace(ctx.get());
    ASSERT_EQ(ops(ctx.get()),
              (std::vector<std::string>{"Flush", "ExecuteCommandList", "SetConstantBuffers",
                                        "IASetPrimitiveTopology", "ExecuteCommandList end"}));
    EXPECT_EQ(t[2].args[0], UINT64(stage::vertex));
    EXPECT_EQ(t[2].args[1], 2u);
    EXPECT_EQ(t[2].args[3], recording::arg(cb.get()));
    EXPECT_EQ(t[3].args[0], UINT64(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP));
}

// A list recorded after a released one (whose storage it may reuse) holds
// only its own commands.
TEST_F(Context, AListAfterAReleasedOneHoldsOnlyItsOwnCommands) {
    com_ptr<ID3D11CommandList> list;
    for (int i = 0; i < 3; ++i) {
        deferred_->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_LINELIST);
    }
    ASSERT_EQ(deferred_->FinishCommandList(FALSE, list.put()), S_OK);
    EXPECT_EQ(recording::command_count(list.get()), 3u);
    list.reset();  // released: its storage goes back for reuse
    deferred_->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_POINTLIST);
    ASSERT_EQ(deferred_->FinishCommandList(FALSE, list.put()), S_OK);
    EXPECT_EQ(recording::command_count(list.get()), 1u);
    recording::clear_trace(ctx.get());
    ctx->ExecuteCommandList(list.get(), FALSE);
    EXPECT_EQ(ops(ctx.get()),
              (std::vector<std::string>{"ExecuteCommandList", "IASetPrimitiveTopology",
                                        "ExecuteCommandList end"}));
}

TEST_F(Context, DeferredMapsReplayTheBytesOfUnmap) {
    auto b = buffer(8, D3D11_USAGE_DYNAMIC, D3D11_BIND_VERTEX_BUFFER, D3D11_CPU_ACCESS_WRITE);
    D3D11_MAPPED_SUBRESOURCE m;
    ASSERT_EQ(deferred_->Map(b.get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &m), S_OK);
    EXPECT_EQ(static_cast<std::uint8_t*>(m.pData)[0], 0xCD);
    std::memset(m.pData, 1, 4);
    deferred_->Unmap(b.get(), 0);
    ASSERT_EQ(deferred_->Map(b.get(), 0, D3D11_MAP_WRITE_NO_OVERWRITE, 0, &m), S_OK);
    EXPECT_EQ(static_cast<std::uint8_t*>(m.pData)[0], 1);  // this list's own bytes
    std::memset(static_cast<std::uint8_t*>(m.pData) + 4, 2, 4);
    deferred_->Unmap(b.get(), 0);
    com_ptr<ID3D11CommandList> list;
    ASSERT_EQ(deferred_->FinishCommandList(FALSE, list.put()), S_OK);
    EXPECT_EQ(read(b.get()), bytes(8, 0xCD));  // nothing written before the list runs
    ctx->ExecuteCommandList(list.get(), FALSE);
    EXPECT_EQ(read(b.get()), (bytes{1, 1, 1, 1, 2, 2, 2, 2}));

    // A new list needs its own DISCARD; a list with a map still open does not finish.
    EXPECT_EQ(deferred_->Map(b.get(), 0, D3D11_MAP_WRITE_NO_OVERWRITE, 0, &m),
              D3D11_ERROR_DEFERRED_CONTEXT_MAP_WITHOUT_INITIAL_DISCARD);
    ASSERT_EQ(deferred_->Map(b.get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &m), S_OK);
    EXPECT_EQ(deferred_->FinishCommandList(FALSE, list.put()), DXGI_ERROR_INVALID_CALL);
    deferred_->Unmap(b.get(), 0);
    take_warnings(deferred_.get());
}

TEST_F(Context, DeferredUpdatesKeepACopyOfTheCallersBytes) {
    auto b = buffer(4, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER);
    std::uint8_t data[4] = {1, 2, 3, 4};
    deferred_->UpdateSubresource(b.get(), 0, nullptr, data, 0, 0);
    data[0] = 9;
    com_ptr<ID3D11CommandList> list;
    ASSERT_EQ(deferred_->FinishCommandList(FALSE, list.put()), S_OK);
    ctx->ExecuteCommandList(list.get(), FALSE);
    EXPECT_EQ(read(b.get()), (bytes{1, 2, 3, 4}));
}

TEST_F(Context, ABoundViewOutlivesItsReleaseUntilUnbound) {
    ID3D11ShaderResourceView* view = nullptr;
    {
        auto tex = texture2d(2, 2, DXGI_FORMAT_R8G8B8A8_UNORM);
        ASSERT_EQ(device->CreateShaderResourceView(tex.get(), nullptr, &view), S_OK);
    }
    ctx->PSSetShaderResources(3, 1, &view);
    EXPECT_EQ(view->Release(), 1u);  // the binding's reference remains
    com_ptr<ID3D11ShaderResourceView> bound;
    ctx->PSGetShaderResources(3, 1, bound.put());
    ASSERT_EQ(bound.get(), view);
    com_ptr<ID3D11Resource> resource;
    bound->GetResource(resource.put());
    D3D11_TEXTURE2D_DESC d;
    static_cast<ID3D11Texture2D*>(resource.get())->GetDesc(&d);
    EXPECT_EQ(d.Width, 2u);
    bound.reset();
    resource.reset();
    ID3D11ShaderResourceView* none = nullptr;
    ctx->PSSetShaderResources(3, 1, &none);  // frees the view and its texture (asan checks)
}

TEST_F(Context, OutputBindingsAndShaderResourcesExcludeEachOther) {
    auto tex = texture2d(
        4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, 2, 1,
        D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS);
    com_ptr<ID3D11ShaderResourceView> srv;
    com_ptr<ID3D11RenderTargetView> rtv_mip0;
    com_ptr<ID3D11UnorderedAccessView> uav;
    ASSERT_EQ(device->CreateShaderResourceView(tex.get(), nullptr, srv.put()), S_OK);
    ASSERT_EQ(device->CreateRenderTargetView(tex.get(), nullptr, rtv_mip0.put()), S_OK);
    ASSERT_EQ(device->CreateUnorderedAccessView(tex.get(), nullptr, uav.put()), S_OK);
    D3D11_SHADER_RESOURCE_VIEW_DESC mip1{
        DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_SRV_DIMENSION_TEXTURE2D, {}};
    mip1.Texture2D = {1, 1};
    com_ptr<ID3D11ShaderResourceView> srv_mip1;
    ASSERT_EQ(device->CreateShaderResourceView(tex.get(), &mip1, srv_mip1.put()), S_OK);

    struct exclusion {
        const char* name;
        std::function<void()> act;
        ID3D11ShaderResourceView* expect_in_slot0;
    };
    ID3D11ShaderResourceView* s = srv.get();
    ID3D11ShaderResourceView* s1 = srv_mip1.get();
    ID3D11RenderTargetView* r = rtv_mip0.get();
    ID3D11UnorderedAccessView* u = uav.get();
    ID3D11RenderTargetView* no_rtv = nullptr;
    ID3D11UnorderedAccessView* no_uav = nullptr;
    const exclusion cases[] = {
        {"a target unbinds the readers of its resource",
         [&] {
             ctx->PSSetShaderResources(0, 1, &s);
             ctx->OMSetRenderTargets(1, &r, nullptr);
         },
         nullptr},
        {"a reader of a bound target binds null",
         [&] {
             ctx->OMSetRenderTargets(1, &r, nullptr);
             ctx->PSSetShaderResources(0, 1, &s);
         },
         nullptr},
        {"another mip of a bound target may be read",
         [&] {
             ctx->OMSetRenderTargets(1, &r, nullptr);
             ctx->PSSetShaderResources(0, 1, &s1);
         },
         s1},
        {"a compute UAV unbinds readers",
         [&] {
             ctx->PSSetShaderResources(0, 1, &s);
             ctx->CSSetUnorderedAccessViews(0, 1, &u, nullptr);
         },
         nullptr},
        {"after unbinding the target the view binds",
         [&] {
             ctx->OMSetRenderTargets(1, &no_rtv, nullptr);
             ctx->CSSetUnorderedAccessViews(0, 1, &no_uav, nullptr);
             ctx->PSSetShaderResources(0, 1, &s);
         },
         s},
    };
    for (const exclusion& c : cases) {
        SCOPED_TRACE(c.name);
        ctx->ClearState();
        c.act();
        com_ptr<ID3D11ShaderResourceView> got;
        ctx->PSGetShaderResources(0, 1, got.put());
        EXPECT_EQ(got.get(), c.expect_in_slot0);
    }
}

TEST_F(Context, DrawChecks) {
    auto small = texture2d(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM);
    auto large = texture2d(8, 8, DXGI_FORMAT_R8G8B8A8_UNORM);
    auto multi = texture2d(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, 1, 1, D3D11_BIND_RENDER_TARGET, 4);
    com_ptr<ID3D11RenderTargetView> rs, rl, rm;
    ASSERT_EQ(device->CreateRenderTargetView(small.get(), nullptr, rs.put()), S_OK);
    ASSERT_EQ(device->CreateRenderTargetView(large.get(), nullptr, rl.put()), S_OK);
    ASSERT_EQ(device->CreateRenderTargetView(multi.get(), nullptr, rm.put()), S_OK);
    // A layout made for a shader with POSITION only.
    fixtures::blob_plan position_only;
    position_only.inputs = {{"POSITION", 0, 0, 3, 0, 7}};
    const bytes po = fixtures::write_shader_blob(position_only);
    com_ptr<ID3D11InputLayout> short_layout;
    ASSERT_EQ(device->CreateInputLayout(k_layout, 1, po.data(), po.size(), short_layout.put()),
              S_OK);

    struct draw_case {
        const char* name;
        std::function<void()> spoil;
        const char* warning;  // null: the draw is recorded
    };
    const draw_case cases[] = {
        {"complete", [] {}, nullptr},
        {"no vertex shader", [&] { ctx->VSSetShader(nullptr, nullptr, 0); },
         "Draw: no vertex shader"},
        {"layout lacks an input", [&] { ctx->IASetInputLayout(short_layout.get()); },
         "Draw: the input layout lacks TEXCOORD0 of the vertex shader"},
        {"no vertex buffer",
         [&] {
             ID3D11Buffer* none = nullptr;
             UINT z = 0;
             ctx->IASetVertexBuffers(0, 1, &none, &z, &z);
         },
         "Draw: no vertex buffer in slot 0 for POSITION0"},
        {"targets of two sizes",
         [&] {
             ID3D11RenderTargetView* v[] = {rs.get(), rl.get()};
             ctx->OMSetRenderTargets(2, v, nullptr);
         },
         "Draw: render targets differ in size or sample count"},
        {"targets of two sample counts",
         [&] {
             ID3D11RenderTargetView* v[] = {rs.get(), rm.get()};
             ctx->OMSetRenderTargets(2, v, nullptr);
         },
         "Draw: render targets differ in size or sample count"},
        {"patches without hull shader",
         [&] { ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_3_CONTROL_POINT_PATCHLIST); },
         "Draw: hull shader, domain shader and patch topology do not go together"},
    };
    for (const draw_case& c : cases) {
        SCOPED_TRACE(c.name);
        ctx->ClearState();
        bind_all(ctx.get(), &rs);
        c.spoil();
        recording::clear_trace(ctx.get());
        ctx->Draw(6, 0);
        if (c.warning == nullptr) {
            EXPECT_EQ(ops(ctx.get()), std::vector<std::string>{"Draw"});
            EXPECT_EQ(recording::trace(ctx.get())[0].args[0], 6u);
        } else {
            EXPECT_EQ(take_warnings(), std::vector<std::string>{c.warning});
        }
    }
    ctx->ClearState();
    ctx->Dispatch(1, 1, 1);
    EXPECT_EQ(take_warnings(), std::vector<std::string>{"Dispatch: no compute shader"});
}

TEST_F(Context, LayoutsAndShadersRefuseMismatchedBlobs) {
    const bytes vs = vertex_blob(), ps = pixel_blob();
    com_ptr<ID3D11InputLayout> layout;
    // TEXCOORD0 is needed by the vertex signature.
    EXPECT_EQ(device->CreateInputLayout(k_layout, 1, vs.data(), vs.size(), layout.put()),
              E_INVALIDARG);
    EXPECT_EQ(device->CreateInputLayout(k_layout, 2, ps.data(), ps.size(), layout.put()),
              E_INVALIDARG);
    com_ptr<ID3D11VertexShader> v;
    EXPECT_EQ(device->CreateVertexShader(ps.data(), ps.size(), nullptr, v.put()), E_INVALIDARG);
    EXPECT_EQ(device->CreateVertexShader(vs.data(), vs.size() - 40, nullptr, v.put()),
              E_INVALIDARG);
    com_ptr<ID3D11ComputeShader> cs;
    const bytes c = compute_blob();
    EXPECT_EQ(device->CreateComputeShader(c.data(), c.size(), nullptr, cs.put()), S_OK);
}

}  // namespace

namespace {

using namespace gpu_test;

class Predication : public Context {};

TEST_F(Predication, DrawsAreSkippedWhenThePredicateMatches) {
    D3D11_QUERY_DESC pd{D3D11_QUERY_OCCLUSION_PREDICATE, 0};
    com_ptr<ID3D11Predicate> hidden, seen;
    ASSERT_EQ(device->CreatePredicate(&pd, hidden.put()), S_OK);
    ASSERT_EQ(device->CreatePredicate(&pd, seen.put()), S_OK);
    bind_all(ctx.get());
    ctx->Begin(hidden.get());
    ctx->End(hidden.get());  // nothing drawn: FALSE
    ctx->Begin(seen.get());
    ctx->Draw(3, 0);
    ctx->End(seen.get());  // TRUE
    struct predication {
        ID3D11Predicate* predicate;
        BOOL value;
        const char* op;
    };
    const predication cases[] = {
        {hidden.get(), FALSE, "predicated"},
        {hidden.get(), TRUE, "Draw"},
        {seen.get(), FALSE, "Draw"},
        {seen.get(), TRUE, "predicated"},
        {nullptr, FALSE, "Draw"},
    };
    for (const predication& c : cases) {
        ctx->SetPredication(c.predicate, c.value);
        recording::clear_trace(ctx.get());
        ctx->Draw(3, 0);
        EXPECT_EQ(ops(ctx.get()), std::vector<std::string>{c.op});
    }
}

TEST_F(Context, IndirectArgumentsAreReadFromTheirBuffer) {
    bind_all(ctx.get());
    const UINT args[4] = {6, 2, 0, 0};
    auto b = buffer(16, D3D11_USAGE_DEFAULT, 0, 0, args, D3D11_RESOURCE_MISC_DRAWINDIRECT_ARGS);
    auto plain = buffer(16, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, args);
    recording::clear_trace(ctx.get());
    ctx->DrawInstancedIndirect(b.get(), 0);
    ASSERT_EQ(ops(ctx.get()), std::vector<std::string>{"DrawInstancedIndirect"});
    EXPECT_EQ(recording::trace(ctx.get())[0].args[2], 6u);
    EXPECT_EQ(recording::trace(ctx.get())[0].args[3], 2u);
    ctx->DrawInstancedIndirect(b.get(), 4);      // runs past the buffer
    ctx->DrawInstancedIndirect(plain.get(), 0);  // not an argument buffer
    EXPECT_EQ(take_warnings().size(), 2u);
}

}  // namespace
