// The OpenGL backend: one GL 4.5 core context on a thread of the device, fed
// in order by a queue of commands.
//
// The thread driving the immediate context fills a batch of its own (no
// lock) and hands it to the queue when it grows, at a flush and before every
// call that waits (read-backs, query data, presents). Other threads post
// object creation and release straight to the queue. Commands hold a
// reference to every object they name, so an object's GL names are released
// (by its `native` slot's destructor) only after the last command that uses
// it ran. Calls made on the GL thread itself run at once.
#include <dlfcn.h>
#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <type_traits>

#include "platform/debug_output/debug_output.h"
#include "platform/gpu/device_impl.h"
#include "platform/gpu/gl_backend.h"
#include "platform/gpu/gl_formats.h"
#include "platform/gpu/gl_window.h"

namespace platform::gpu::detail {
namespace {

constexpr UINT k_stage_units = 16;  // bindings per stage
constexpr UINT k_uav_storage = 96;  // GLSL's storage name of unordered-access view 0
constexpr SIZE_T k_batch = 256;     // commands a driving thread gathers before handing them on

class runner;

// A move-only call with its captures stored in place.
class command {
public:
    template <class F>
    explicit command(F&& f) {
        using T = std::decay_t<F>;
        static_assert(sizeof(T) <= sizeof(store_) && alignof(T) <= alignof(std::max_align_t),
                      "capture too large: hold it in a vector");
        new (store_) T(std::forward<F>(f));
        ops_ = [](int op, void* self, void* other, runner* r) {
            T* t = static_cast<T*>(self);
            switch (op) {
                case 0:
                    (*t)(*r);
                    break;
                case 1:
                    new (other) T(std::move(*t));
                    t->~T();
                    break;
                default:
                    t->~T();
                    break;
            }
        };
    }
    command(command&& o) noexcept : ops_(o.ops_) {
        ops_(1, o.store_, store_, nullptr);
        o.ops_ = nullptr;
    }
    command& operator=(command&&) = delete;
    ~command() {
        if (ops_ != nullptr) ops_(2, store_, nullptr, nullptr);
    }
    void operator()(runner& r) { ops_(0, store_, nullptr, &r); }

private:
    alignas(std::max_align_t) unsigned char store_[128];
    void (*ops_)(int, void*, void*, runner*) = nullptr;
};

// References to a short list of objects (a binding call's), kept in place.
template <class T>
class held {
public:
    held(T* const* items, UINT n) : n_(n) {
        if (n_ > inline_.size()) more_.resize(n_);
        T** p = data();
        for (UINT i = 0; i < n_; ++i) {
            p[i] = items != nullptr ? items[i] : nullptr;
            if (p[i] != nullptr) p[i]->AddRef();
        }
    }
    held(held&& o) noexcept : inline_(o.inline_), more_(std::move(o.more_)), n_(o.n_) { o.n_ = 0; }
    held(const held&) = delete;
    ~held() {
        T** p = data();
        for (UINT i = 0; i < n_; ++i) {
            if (p[i] != nullptr) p[i]->Release();
        }
    }
    T** data() { return n_ > inline_.size() ? more_.data() : inline_.data(); }
    UINT size() const { return n_; }

private:
    std::array<T*, 4> inline_{};
    std::vector<T*> more_;
    UINT n_ = 0;
};

// ---------------------------------------------------------------- native forms

class gl_device;

// The way back from realised objects to their device. The device cuts it when
// it goes: an object that outlives its device (against the contract) then
// drops nothing, its names having gone with the context.
struct gl_link {
    std::mutex mutex;
    gl_device* device = nullptr;
};
using link_ptr = std::shared_ptr<gl_link>;

struct gl_names : native_object {
    gl_names(link_ptr l, void (*drop)(GLuint), GLuint n)
        : link(std::move(l)), drop(drop), name(n) {}
    ~gl_names() override;
    link_ptr link;
    void (*drop)(GLuint);
    GLuint name = 0;
};

struct gl_texture : gl_names {
    using gl_names::gl_names;
    GLenum target = GL_TEXTURE_2D;
    gl::format format;
};

// A view: the texture (or a texture view of its own) and what it covers.
struct gl_view : gl_names {
    using gl_names::gl_names;
    GLuint texture = 0;  // the texture to bind or attach
    GLenum target = GL_TEXTURE_2D;
    GLint level = 0;
    GLint layer = -1;                // -1: all layers (layered attachment)
    GLint z_first = 0, z_count = 0;  // volumes: the depth slices (count 0: all)
    GLint levels = 1;
    GLuint buffer = 0;  // buffer views: the buffer and its byte range
    GLintptr offset = 0;
    GLsizeiptr size = 0;
    bool storage = false;  // structured or raw: bound as a storage buffer
    gl::format format;
    DXGI_FORMAT dxgi = DXGI_FORMAT_UNKNOWN;  // the view's own format
};

// The GL counters of a pipeline-statistics query, in the order of the
// Direct3D record's fields.
constexpr GLenum k_statistics[11] = {
    GL_VERTICES_SUBMITTED,
    GL_PRIMITIVES_SUBMITTED,
    GL_VERTEX_SHADER_INVOCATIONS,
    GL_GEOMETRY_SHADER_INVOCATIONS,
    GL_GEOMETRY_SHADER_PRIMITIVES_EMITTED,
    GL_CLIPPING_INPUT_PRIMITIVES,
    GL_CLIPPING_OUTPUT_PRIMITIVES,
    GL_FRAGMENT_SHADER_INVOCATIONS,
    GL_TESS_CONTROL_SHADER_PATCHES,
    GL_TESS_EVALUATION_SHADER_INVOCATIONS,
    GL_COMPUTE_SHADER_INVOCATIONS,
};
static_assert(sizeof k_statistics / sizeof k_statistics[0] ==
              sizeof(D3D11_QUERY_DATA_PIPELINE_STATISTICS) / sizeof(UINT64));

struct gl_query : native_object {
    explicit gl_query(link_ptr l) : link(std::move(l)) {}
    ~gl_query() override;
    link_ptr link;
    GLuint name = 0;
    GLuint statistics[11] = {};  // pipeline statistics: one query per counter
    GLsync fence = nullptr;
    bool started = false;
};

// ---------------------------------------------------------------- the device

void drop_buffer(GLuint n) { glDeleteBuffers(1, &n); }
void drop_texture(GLuint n) { glDeleteTextures(1, &n); }
void drop_program(GLuint n) { glDeleteProgram(n); }
void drop_sampler(GLuint n) { glDeleteSamplers(1, &n); }
void drop_nothing(GLuint) {}

struct egl_context {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    EGLSurface surface = EGL_NO_SURFACE;  // the window's, when drawing into one
};

const EGLint k_context_attributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                       4,
                                       EGL_CONTEXT_MINOR_VERSION,
                                       5,
                                       EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                       EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                       EGL_NONE};

// A 4.5 core context on the X display drawing into `window`, current on the
// calling thread (EGL opens its own connection to the display).
bool make_window_context(unsigned long window, egl_context* out) {
    auto get_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    auto create_surface = reinterpret_cast<PFNEGLCREATEPLATFORMWINDOWSURFACEEXTPROC>(
        eglGetProcAddress("eglCreatePlatformWindowSurfaceEXT"));
    const char* ext = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (get_display == nullptr || create_surface == nullptr || ext == nullptr ||
        std::strstr(ext, "EGL_KHR_platform_x11") == nullptr) {
        return false;
    }
    EGLDisplay d = get_display(EGL_PLATFORM_X11_KHR, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (d == EGL_NO_DISPLAY || eglInitialize(d, &major, &minor) != EGL_TRUE) {
        return false;
    }
    const EGLint want[] = {EGL_SURFACE_TYPE,
                           EGL_WINDOW_BIT,
                           EGL_RENDERABLE_TYPE,
                           EGL_OPENGL_BIT,
                           EGL_RED_SIZE,
                           8,
                           EGL_GREEN_SIZE,
                           8,
                           EGL_BLUE_SIZE,
                           8,
                           EGL_NONE};
    EGLConfig config = nullptr;
    EGLint found = 0;
    EGLContext c = EGL_NO_CONTEXT;
    EGLSurface s = EGL_NO_SURFACE;
    if (eglBindAPI(EGL_OPENGL_API) == EGL_TRUE &&
        eglChooseConfig(d, want, &config, 1, &found) == EGL_TRUE && found == 1) {
        c = eglCreateContext(d, config, EGL_NO_CONTEXT, k_context_attributes);
    }
    if (c != EGL_NO_CONTEXT) {
        s = create_surface(d, config, &window, nullptr);
    }
    if (s == EGL_NO_SURFACE || eglMakeCurrent(d, s, s, c) != EGL_TRUE || epoxy_gl_version() < 45) {
        if (s != EGL_NO_SURFACE) eglDestroySurface(d, s);
        if (c != EGL_NO_CONTEXT) eglDestroyContext(d, c);
        eglTerminate(d);
        return false;
    }
    *out = {d, c, s};
    return true;
}

bool egl_library_present() {
    static const bool present = [] {
        void* h = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
        return h != nullptr;  // kept open: epoxy uses it from now on
    }();
    return present;
}

// A 4.5 core context without a surface, current on the calling thread.
bool make_context(unsigned long window, egl_context* out, std::string* why) {
    if (!egl_library_present()) {
        *why = "no EGL library";
        return false;
    }
    if (window != 0 && make_window_context(window, out)) {
        return true;
    }
    const char* ext = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (ext == nullptr || std::strstr(ext, "EGL_MESA_platform_surfaceless") == nullptr) {
        *why = "no surfaceless EGL platform";
        return false;
    }
    // Asked for by name: the display is not known yet, so the loader cannot
    // tell which EGL version serves the call.
    auto get_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (get_display == nullptr) {
        *why = "no EGL platform displays";
        return false;
    }
    EGLDisplay d = get_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (d == EGL_NO_DISPLAY || eglInitialize(d, &major, &minor) != EGL_TRUE) {
        *why = "EGL does not start";
        return false;
    }
    if (eglBindAPI(EGL_OPENGL_API) != EGL_TRUE) {
        eglTerminate(d);
        *why = "no desktop OpenGL through EGL";
        return false;
    }
    EGLContext c = eglCreateContext(d, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, k_context_attributes);
    if (c == EGL_NO_CONTEXT || eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, c) != EGL_TRUE) {
        if (c != EGL_NO_CONTEXT) eglDestroyContext(d, c);
        eglTerminate(d);
        *why = "no OpenGL 4.5 core context";
        return false;
    }
    if (epoxy_gl_version() < 45) {
        eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(d, c);
        eglTerminate(d);
        *why = "OpenGL older than 4.5";
        return false;
    }
    *out = {d, c, EGL_NO_SURFACE};
    return true;
}

void drop_context(egl_context& c) {
    if (c.display == EGL_NO_DISPLAY) return;
    eglMakeCurrent(c.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (c.surface != EGL_NO_SURFACE) eglDestroySurface(c.display, c.surface);
    eglDestroyContext(c.display, c.context);
    // The display stays initialised (EGL hands the same one to the next
    // device): terminating it unloads the driver with blocks of its own still
    // held.
    eglReleaseThread();
    c = {};
}

class gl_immediate;

class gl_device final : public native_device {
public:
    explicit gl_device(unsigned long window) : window_(window) {}
    ~gl_device() override;
    bool start();
    // Ends the GL thread after what is queued; the device draws no more.
    void stop();

    native_context* immediate() override;
    bool supports(DXGI_FORMAT format, UINT bind) const override {
        return gl::storage(format, (bind & D3D11_BIND_DEPTH_STENCIL) != 0).internal != 0;
    }
    UINT format_support(DXGI_FORMAT format) const override;
    void created(ID3D11Resource* resource) override;
    HRESULT present(ID3D11Resource* back_buffer, UINT sync_interval) override;
    UINT64 presents() const override { return presents_.load(std::memory_order_relaxed); }

    bool on_thread() const { return std::this_thread::get_id() == thread_id_; }
    // Queues one command (any thread); on the GL thread it runs at once.
    template <class F>
    void post(F&& f);
    void post_batch(std::vector<command>& batch);
    // Runs f on the GL thread after everything queued, and waits.
    template <class F>
    void run_and_wait(F&& f);

    runner& gl() { return *runner_; }
    bool windowed() const { return windowed_; }

private:
    void loop();

    const unsigned long window_;  // the X11 window asked for, 0 for none
    bool windowed_ = false;       // drawing into it (set before the thread reports)
    std::thread thread_;
    std::thread::id thread_id_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable started_;
    std::vector<command> queue_;
    bool sleeping_ = false;
    bool stopping_ = false;
    int start_state_ = 0;  // 0 starting, 1 up, -1 failed
    link_ptr link_;
    std::unique_ptr<runner> runner_;
    std::unique_ptr<gl_immediate> immediate_;
    std::atomic<UINT64> presents_{0};
};

gl_names::~gl_names() {
    if (name == 0 || drop == nullptr) return;
    const GLuint n = name;
    auto d = drop;
    std::lock_guard<std::mutex> hold(link->mutex);
    if (link->device != nullptr) link->device->post([n, d](runner&) { d(n); });
}

gl_query::~gl_query() {
    const GLuint n = name;
    std::array<GLuint, 11> counters;
    std::copy(std::begin(statistics), std::end(statistics), counters.begin());
    GLsync f = fence;
    std::lock_guard<std::mutex> hold(link->mutex);
    if (link->device == nullptr) return;
    link->device->post([n, counters, f](runner&) {
        if (n != 0) glDeleteQueries(1, &n);
        if (counters[0] != 0) glDeleteQueries(11, counters.data());
        if (f != nullptr) glDeleteSync(f);
    });
}

// ---------------------------------------------------------------- the GL thread's state

GLenum compare(D3D11_COMPARISON_FUNC f) {
    return f >= D3D11_COMPARISON_NEVER && f <= D3D11_COMPARISON_ALWAYS ? GL_NEVER + (f - 1)
                                                                       : GL_ALWAYS;
}
GLenum blend_factor(D3D11_BLEND b) {
    switch (b) {
        case D3D11_BLEND_ZERO:
            return GL_ZERO;
        case D3D11_BLEND_ONE:
            return GL_ONE;
        case D3D11_BLEND_SRC_COLOR:
            return GL_SRC_COLOR;
        case D3D11_BLEND_INV_SRC_COLOR:
            return GL_ONE_MINUS_SRC_COLOR;
        case D3D11_BLEND_SRC_ALPHA:
            return GL_SRC_ALPHA;
        case D3D11_BLEND_INV_SRC_ALPHA:
            return GL_ONE_MINUS_SRC_ALPHA;
        case D3D11_BLEND_DEST_ALPHA:
            return GL_DST_ALPHA;
        case D3D11_BLEND_INV_DEST_ALPHA:
            return GL_ONE_MINUS_DST_ALPHA;
        case D3D11_BLEND_DEST_COLOR:
            return GL_DST_COLOR;
        case D3D11_BLEND_INV_DEST_COLOR:
            return GL_ONE_MINUS_DST_COLOR;
        case D3D11_BLEND_SRC_ALPHA_SAT:
            return GL_SRC_ALPHA_SATURATE;
        case D3D11_BLEND_BLEND_FACTOR:
            return GL_CONSTANT_COLOR;
        case D3D11_BLEND_INV_BLEND_FACTOR:
            return GL_ONE_MINUS_CONSTANT_COLOR;
        case D3D11_BLEND_SRC1_COLOR:
            return GL_SRC1_COLOR;
        case D3D11_BLEND_INV_SRC1_COLOR:
            return GL_ONE_MINUS_SRC1_COLOR;
        case D3D11_BLEND_SRC1_ALPHA:
            return GL_SRC1_ALPHA;
        case D3D11_BLEND_INV_SRC1_ALPHA:
            return GL_ONE_MINUS_SRC1_ALPHA;
    }
    return GL_ONE;
}
GLenum blend_op(D3D11_BLEND_OP o) {
    switch (o) {
        case D3D11_BLEND_OP_SUBTRACT:
            return GL_FUNC_SUBTRACT;
        case D3D11_BLEND_OP_REV_SUBTRACT:
            return GL_FUNC_REVERSE_SUBTRACT;
        case D3D11_BLEND_OP_MIN:
            return GL_MIN;
        case D3D11_BLEND_OP_MAX:
            return GL_MAX;
        default:
            return GL_FUNC_ADD;
    }
}
GLenum stencil_op(D3D11_STENCIL_OP o) {
    switch (o) {
        case D3D11_STENCIL_OP_ZERO:
            return GL_ZERO;
        case D3D11_STENCIL_OP_REPLACE:
            return GL_REPLACE;
        case D3D11_STENCIL_OP_INCR_SAT:
            return GL_INCR;
        case D3D11_STENCIL_OP_DECR_SAT:
            return GL_DECR;
        case D3D11_STENCIL_OP_INVERT:
            return GL_INVERT;
        case D3D11_STENCIL_OP_INCR:
            return GL_INCR_WRAP;
        case D3D11_STENCIL_OP_DECR:
            return GL_DECR_WRAP;
        default:
            return GL_KEEP;
    }
}
GLenum address(D3D11_TEXTURE_ADDRESS_MODE m) {
    switch (m) {
        case D3D11_TEXTURE_ADDRESS_WRAP:
            return GL_REPEAT;
        case D3D11_TEXTURE_ADDRESS_MIRROR:
            return GL_MIRRORED_REPEAT;
        case D3D11_TEXTURE_ADDRESS_BORDER:
            return GL_CLAMP_TO_BORDER;
        case D3D11_TEXTURE_ADDRESS_MIRROR_ONCE:
            return GL_MIRROR_CLAMP_TO_EDGE;
        default:
            return GL_CLAMP_TO_EDGE;
    }
}
GLenum primitive(D3D11_PRIMITIVE_TOPOLOGY t) {
    switch (UINT(t)) {
        case 1:
            return GL_POINTS;
        case 2:
            return GL_LINES;
        case 3:
            return GL_LINE_STRIP;
        case 4:
            return GL_TRIANGLES;
        case 5:
            return GL_TRIANGLE_STRIP;
        case 10:
            return GL_LINES_ADJACENCY;
        case 11:
            return GL_LINE_STRIP_ADJACENCY;
        case 12:
            return GL_TRIANGLES_ADJACENCY;
        case 13:
            return GL_TRIANGLE_STRIP_ADJACENCY;
        default:
            return UINT(t) >= 33 && UINT(t) <= 64 ? GL_PATCHES : GL_TRIANGLES;
    }
}
GLenum shader_type(D3D11_SHADER_VERSION_TYPE t) {
    switch (t) {
        case D3D11_SHVER_PIXEL_SHADER:
            return GL_FRAGMENT_SHADER;
        case D3D11_SHVER_VERTEX_SHADER:
            return GL_VERTEX_SHADER;
        case D3D11_SHVER_GEOMETRY_SHADER:
            return GL_GEOMETRY_SHADER;
        case D3D11_SHVER_HULL_SHADER:
            return GL_TESS_CONTROL_SHADER;
        case D3D11_SHVER_DOMAIN_SHADER:
            return GL_TESS_EVALUATION_SHADER;
        default:
            return GL_COMPUTE_SHADER;
    }
}
GLbitfield stage_bit(stage s) {
    switch (s) {
        case stage::vertex:
            return GL_VERTEX_SHADER_BIT;
        case stage::hull:
            return GL_TESS_CONTROL_SHADER_BIT;
        case stage::domain:
            return GL_TESS_EVALUATION_SHADER_BIT;
        case stage::geometry:
            return GL_GEOMETRY_SHADER_BIT;
        case stage::pixel:
            return GL_FRAGMENT_SHADER_BIT;
        default:
            return GL_COMPUTE_SHADER_BIT;
    }
}
const char* stage_name(D3D11_SHADER_VERSION_TYPE t) {
    switch (t) {
        case D3D11_SHVER_PIXEL_SHADER:
            return "pixel";
        case D3D11_SHVER_VERTEX_SHADER:
            return "vertex";
        case D3D11_SHVER_GEOMETRY_SHADER:
            return "geometry";
        case D3D11_SHVER_HULL_SHADER:
            return "hull";
        case D3D11_SHVER_DOMAIN_SHADER:
            return "domain";
        default:
            return "compute";
    }
}

// The stage's place in the binding ranges (16 bindings per stage).
GLuint stage_base(GLenum type) {
    switch (type) {
        case GL_VERTEX_SHADER:
            return 16 * static_cast<GLuint>(stage::vertex);
        case GL_TESS_CONTROL_SHADER:
            return 16 * static_cast<GLuint>(stage::hull);
        case GL_TESS_EVALUATION_SHADER:
            return 16 * static_cast<GLuint>(stage::domain);
        case GL_GEOMETRY_SHADER:
            return 16 * static_cast<GLuint>(stage::geometry);
        case GL_FRAGMENT_SHADER:
            return 16 * static_cast<GLuint>(stage::pixel);
        default:
            return 16 * static_cast<GLuint>(stage::compute);
    }
}

bool is_sampler_type(GLenum t) {
    switch (t) {
        case GL_SAMPLER_1D:
        case GL_SAMPLER_2D:
        case GL_SAMPLER_3D:
        case GL_SAMPLER_CUBE:
        case GL_SAMPLER_1D_SHADOW:
        case GL_SAMPLER_2D_SHADOW:
        case GL_SAMPLER_1D_ARRAY:
        case GL_SAMPLER_2D_ARRAY:
        case GL_SAMPLER_1D_ARRAY_SHADOW:
        case GL_SAMPLER_2D_ARRAY_SHADOW:
        case GL_SAMPLER_2D_MULTISAMPLE:
        case GL_SAMPLER_2D_MULTISAMPLE_ARRAY:
        case GL_SAMPLER_CUBE_SHADOW:
        case GL_SAMPLER_BUFFER:
        case GL_SAMPLER_2D_RECT:
        case GL_SAMPLER_2D_RECT_SHADOW:
        case GL_SAMPLER_CUBE_MAP_ARRAY:
        case GL_SAMPLER_CUBE_MAP_ARRAY_SHADOW:
        case GL_INT_SAMPLER_1D:
        case GL_INT_SAMPLER_2D:
        case GL_INT_SAMPLER_3D:
        case GL_INT_SAMPLER_CUBE:
        case GL_INT_SAMPLER_1D_ARRAY:
        case GL_INT_SAMPLER_2D_ARRAY:
        case GL_INT_SAMPLER_2D_MULTISAMPLE:
        case GL_INT_SAMPLER_2D_MULTISAMPLE_ARRAY:
        case GL_INT_SAMPLER_BUFFER:
        case GL_INT_SAMPLER_2D_RECT:
        case GL_INT_SAMPLER_CUBE_MAP_ARRAY:
        case GL_UNSIGNED_INT_SAMPLER_1D:
        case GL_UNSIGNED_INT_SAMPLER_2D:
        case GL_UNSIGNED_INT_SAMPLER_3D:
        case GL_UNSIGNED_INT_SAMPLER_CUBE:
        case GL_UNSIGNED_INT_SAMPLER_1D_ARRAY:
        case GL_UNSIGNED_INT_SAMPLER_2D_ARRAY:
        case GL_UNSIGNED_INT_SAMPLER_2D_MULTISAMPLE:
        case GL_UNSIGNED_INT_SAMPLER_2D_MULTISAMPLE_ARRAY:
        case GL_UNSIGNED_INT_SAMPLER_BUFFER:
        case GL_UNSIGNED_INT_SAMPLER_2D_RECT:
        case GL_UNSIGNED_INT_SAMPLER_CUBE_MAP_ARRAY:
            return true;
        default:
            return false;
    }
}

// The view a storage block's name gives ("..._view<n>"), or -1.
int view_of_block_name(const char* name) {
    const char* at = std::strstr(name, "_view");
    if (at == nullptr) return -1;
    at += 5;
    int n = 0;
    int digits = 0;
    for (; *at >= '0' && *at <= '9' && digits < 3; ++at, ++digits) n = n * 10 + (*at - '0');
    return digits != 0 && *at == '\0' ? n : -1;
}

// Points the storage blocks of a linked program at their packed bindings: a
// block whose name ends in "_view<n>" is unordered-access view n; any other
// block bound at n below 16 is resource n of the stage. A block with no
// packed binding stays where it is.
void pack_storage_bindings(GLuint p, GLuint base) {
    GLint count = 0;
    glGetProgramInterfaceiv(p, GL_SHADER_STORAGE_BLOCK, GL_ACTIVE_RESOURCES, &count);
    for (GLint i = 0; i < count; ++i) {
        char name[128] = {};
        glGetProgramResourceName(p, GL_SHADER_STORAGE_BLOCK, static_cast<GLuint>(i), sizeof name,
                                 nullptr, name);
        const GLenum prop = GL_BUFFER_BINDING;
        GLint binding = 0;
        glGetProgramResourceiv(p, GL_SHADER_STORAGE_BLOCK, static_cast<GLuint>(i), 1, &prop, 1,
                               nullptr, &binding);
        const int view = view_of_block_name(name);
        GLint packed = -1;
        if (view >= 0) {
            packed = ::platform::gpu::gl_storage_binding(k_uav_storage + static_cast<UINT>(view));
        } else if (binding >= 0 && binding < 16) {
            packed = ::platform::gpu::gl_storage_binding(base + static_cast<UINT>(binding));
        }
        if (packed >= 0 && packed != binding) {
            glShaderStorageBlockBinding(p, static_cast<GLuint>(i), static_cast<GLuint>(packed));
        }
    }
}

// Moves the stage-local bindings a shader was written with (below 16) to the
// stage's range: uniform blocks and sampler units at n become 16k + n;
// bindings of 16 and up are kept as written. Storage blocks take their
// packed bindings.
void rebase_bindings(GLuint p, GLenum type) {
    const GLuint base = stage_base(type);
    pack_storage_bindings(p, base);
    if (base == 0) return;
    GLint count = 0;
    glGetProgramInterfaceiv(p, GL_UNIFORM_BLOCK, GL_ACTIVE_RESOURCES, &count);
    for (GLint i = 0; i < count; ++i) {
        const GLenum prop = GL_BUFFER_BINDING;
        GLint binding = 0;
        glGetProgramResourceiv(p, GL_UNIFORM_BLOCK, static_cast<GLuint>(i), 1, &prop, 1, nullptr,
                               &binding);
        if (binding >= 0 && binding < 16) {
            glUniformBlockBinding(p, static_cast<GLuint>(i), base + static_cast<GLuint>(binding));
        }
    }
    count = 0;
    glGetProgramInterfaceiv(p, GL_UNIFORM, GL_ACTIVE_RESOURCES, &count);
    for (GLint i = 0; i < count; ++i) {
        const GLenum props[3] = {GL_TYPE, GL_LOCATION, GL_ARRAY_SIZE};
        GLint v[3] = {0, -1, 0};
        glGetProgramResourceiv(p, GL_UNIFORM, static_cast<GLuint>(i), 3, props, 3, nullptr, v);
        if (!is_sampler_type(static_cast<GLenum>(v[0])) || v[1] < 0) continue;
        for (GLint e = 0; e < std::max(v[2], 1); ++e) {
            GLint unit = 0;
            glGetUniformiv(p, v[1] + e, &unit);
            if (unit >= 0 && unit < 16) {
                glProgramUniform1i(p, v[1] + e, static_cast<GLint>(base) + unit);
            }
        }
    }
}

// Compiles GLSL as a separate program, its bindings moved to the stage's
// range; 0 (and the log) when it fails.
GLuint compile(GLenum type, const std::string& source, std::string* log) {
    const char* text = source.c_str();
    const GLuint p = glCreateShaderProgramv(type, 1, &text);
    GLint linked = GL_FALSE;
    if (p != 0) glGetProgramiv(p, GL_LINK_STATUS, &linked);
    if (linked == GL_TRUE) {
        rebase_bindings(p, type);
        return p;
    }
    if (log != nullptr) {
        GLint length = 0;
        if (p != 0) glGetProgramiv(p, GL_INFO_LOG_LENGTH, &length);
        log->assign(static_cast<SIZE_T>(std::max(length, 1)), '\0');
        if (p != 0 && length > 0) glGetProgramInfoLog(p, length, nullptr, log->data());
        log->resize(std::strlen(log->c_str()));
    }
    if (p != 0) glDeleteProgram(p);
    return 0;
}

std::unique_ptr<native_object>& slot_of(ID3D11Resource* r) {
    switch (base_of(r)->dimension) {
        case D3D11_RESOURCE_DIMENSION_BUFFER:
            return static_cast<buffer_impl*>(r)->native;
        case D3D11_RESOURCE_DIMENSION_TEXTURE1D:
            return static_cast<texture1d_impl*>(r)->native;
        case D3D11_RESOURCE_DIMENSION_TEXTURE3D:
            return static_cast<texture3d_impl*>(r)->native;
        default:
            return static_cast<texture2d_impl*>(r)->native;
    }
}

// What the GL thread keeps: the realised objects' use and the mirror of the
// immediate context's bindings that GL keeps apart.
class runner {
public:
    explicit runner(link_ptr link) : link_(std::move(link)) {}

    void start(EGLDisplay display, EGLSurface surface) {
        display_ = display;
        surface_ = surface;
        glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
        glEnable(GL_FRAMEBUFFER_SRGB);
        glEnable(GL_PRIMITIVE_RESTART_FIXED_INDEX);
        glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glCreateVertexArrays(1, &vao_);
        glBindVertexArray(vao_);
        glCreateProgramPipelines(1, &pipeline_);
        glBindProgramPipeline(pipeline_);
        glCreateFramebuffers(1, &draw_fbo_);
        glCreateFramebuffers(2, scratch_);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, draw_fbo_);
        glCreateSamplers(1, &default_sampler_);
        glSamplerParameteri(default_sampler_, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        glSamplerParameteri(default_sampler_, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        for (GLenum w : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R}) {
            glSamplerParameteri(default_sampler_, w, GL_CLAMP_TO_EDGE);
        }
        glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &max_units_);
        glGetIntegerv(GL_MAX_UNIFORM_BUFFER_BINDINGS, &max_uniform_);
        glGetIntegerv(GL_MAX_SHADER_STORAGE_BUFFER_BINDINGS, &max_storage_);
        statistics_ =
            epoxy_gl_version() >= 46 || epoxy_has_gl_extension("GL_ARB_pipeline_statistics_query");
        reset();
    }
    void stop() {
        reset();
        glDeleteVertexArrays(1, &vao_);
        glDeleteProgramPipelines(1, &pipeline_);
        glDeleteFramebuffers(1, &draw_fbo_);
        glDeleteFramebuffers(2, scratch_);
        glDeleteSamplers(1, &default_sampler_);
    }

    // ------------------------------------------------------------ realising

    GLuint buffer(ID3D11Buffer* b, const std::uint8_t* first = nullptr) {
        if (b == nullptr) return 0;
        auto& slot = static_cast<buffer_impl*>(b)->native;
        if (!slot) {
            const resource_base& r = *base_of(b);
            GLuint n = 0;
            glCreateBuffers(1, &n);
            const std::uint8_t* bytes = first != nullptr ? first : r.subs[0].bytes.data();
            glNamedBufferStorage(n, r.subs[0].row_pitch, bytes, GL_DYNAMIC_STORAGE_BIT);
            slot = std::make_unique<gl_names>(link_, drop_buffer, n);
        }
        return static_cast<gl_names*>(slot.get())->name;
    }

    // `first`: the bytes of every subresource in order (dynamic and staging
    // resources); null reads the resource's own.
    gl_texture* texture(ID3D11Resource* resource, const std::vector<gpu_bytes>* first = nullptr) {
        auto& slot = slot_of(resource);
        if (slot) return static_cast<gl_texture*>(slot.get());
        const resource_base& r = *base_of(resource);
        auto t = std::make_unique<gl_texture>(link_, drop_texture, 0);
        t->format = gl::storage(r.format, (r.bind & D3D11_BIND_DEPTH_STENCIL) != 0);
        const bool cube = (r.misc & D3D11_RESOURCE_MISC_TEXTURECUBE) != 0;
        switch (r.dimension) {
            case D3D11_RESOURCE_DIMENSION_TEXTURE1D:
                t->target = r.array > 1 ? GL_TEXTURE_1D_ARRAY : GL_TEXTURE_1D;
                break;
            case D3D11_RESOURCE_DIMENSION_TEXTURE3D:
                t->target = GL_TEXTURE_3D;
                break;
            default:
                if (r.samples > 1) {
                    t->target =
                        r.array > 1 ? GL_TEXTURE_2D_MULTISAMPLE_ARRAY : GL_TEXTURE_2D_MULTISAMPLE;
                } else if (cube) {
                    t->target = r.array > 6 ? GL_TEXTURE_CUBE_MAP_ARRAY : GL_TEXTURE_CUBE_MAP;
                } else {
                    t->target = r.array > 1 ? GL_TEXTURE_2D_ARRAY : GL_TEXTURE_2D;
                }
                break;
        }
        glCreateTextures(t->target, 1, &t->name);
        const GLsizei w = static_cast<GLsizei>(r.width), h = static_cast<GLsizei>(r.height);
        const GLsizei m = static_cast<GLsizei>(r.mips), a = static_cast<GLsizei>(r.array);
        switch (t->target) {
            case GL_TEXTURE_1D:
                glTextureStorage1D(t->name, m, t->format.internal, w);
                break;
            case GL_TEXTURE_1D_ARRAY:
            case GL_TEXTURE_2D:
            case GL_TEXTURE_CUBE_MAP:
                glTextureStorage2D(t->name, m, t->format.internal, w,
                                   t->target == GL_TEXTURE_1D_ARRAY ? a : h);
                break;
            case GL_TEXTURE_2D_MULTISAMPLE:
                glTextureStorage2DMultisample(t->name, static_cast<GLsizei>(r.samples),
                                              t->format.internal, w, h, GL_TRUE);
                break;
            case GL_TEXTURE_2D_MULTISAMPLE_ARRAY:
                glTextureStorage3DMultisample(t->name, static_cast<GLsizei>(r.samples),
                                              t->format.internal, w, h, a, GL_TRUE);
                break;
            case GL_TEXTURE_3D:
                glTextureStorage3D(t->name, m, t->format.internal, w, h,
                                   static_cast<GLsizei>(r.depth));
                break;
            default:  // 2D arrays and cube arrays
                glTextureStorage3D(t->name, m, t->format.internal, w, h, a);
                break;
        }
        if (r.samples == 1) {
            for (UINT sub = 0; sub < r.subs.size(); ++sub) {
                const gpu_bytes& bytes = first != nullptr ? (*first)[sub] : r.subs[sub].bytes;
                upload(*t, r, sub, bytes.data(), bytes.size());
            }
        }
        gl_texture* made = t.get();
        slot = std::move(t);
        return made;
    }

    // Direct3D keeps D24S8 as depth in the low 24 bits and stencil in the
    // high 8; GL's packed form has them the other way round.
    static void d24s8_to_gl(std::uint8_t* p, SIZE_T size) {
        for (SIZE_T at = 0; at + 4 <= size; at += 4) {
            std::uint32_t w;
            std::memcpy(&w, p + at, 4);
            w = (w << 8) | (w >> 24);
            std::memcpy(p + at, &w, 4);
        }
    }
    static void d24s8_from_gl(std::uint8_t* p, SIZE_T size) {
        for (SIZE_T at = 0; at + 4 <= size; at += 4) {
            std::uint32_t w;
            std::memcpy(&w, p + at, 4);
            w = (w >> 8) | (w << 24);
            std::memcpy(p + at, &w, 4);
        }
    }

    // Writes one whole subresource.
    void upload(const gl_texture& t, const resource_base& r, UINT sub, const std::uint8_t* bytes,
                SIZE_T size) {
        const subresource& s = r.subs[sub];
        if (size < s.bytes.size()) return;
        write_box(t, r, sub, 0, 0, 0, s.width, s.height, s.depth, bytes, size);
    }
    void write_box(const gl_texture& t, const resource_base& r, UINT sub, GLint x, GLint y, GLint z,
                   GLsizei w, GLsizei h, GLsizei d, const std::uint8_t* bytes, SIZE_T size) {
        const GLint level = static_cast<GLint>(r.mip_of(sub));
        const GLint slice = static_cast<GLint>(r.slice_of(sub));
        const gl::format& f = t.format;
        std::vector<std::uint8_t> swapped;
        if (f.type == GL_UNSIGNED_INT_24_8) {
            swapped.assign(bytes, bytes + size);
            d24s8_to_gl(swapped.data(), size);
            bytes = swapped.data();
        }
        if (f.compressed) {
            const auto n = static_cast<GLsizei>(size);
            switch (t.target) {
                case GL_TEXTURE_2D:
                    glCompressedTextureSubImage2D(t.name, level, x, y, w, h, f.internal, n, bytes);
                    break;
                case GL_TEXTURE_3D:
                    glCompressedTextureSubImage3D(t.name, level, x, y, z, w, h, d, f.internal, n,
                                                  bytes);
                    break;
                default:
                    glCompressedTextureSubImage3D(t.name, level, x, y, slice, w, h, 1, f.internal,
                                                  n, bytes);
                    break;
            }
            return;
        }
        switch (t.target) {
            case GL_TEXTURE_1D:
                glTextureSubImage1D(t.name, level, x, w, f.client, f.type, bytes);
                break;
            case GL_TEXTURE_1D_ARRAY:
                glTextureSubImage2D(t.name, level, x, slice, w, 1, f.client, f.type, bytes);
                break;
            case GL_TEXTURE_2D:
                glTextureSubImage2D(t.name, level, x, y, w, h, f.client, f.type, bytes);
                break;
            case GL_TEXTURE_3D:
                glTextureSubImage3D(t.name, level, x, y, z, w, h, d, f.client, f.type, bytes);
                break;
            default:
                glTextureSubImage3D(t.name, level, x, y, slice, w, h, 1, f.client, f.type, bytes);
                break;
        }
    }

    template <class V>
    gl_view* view(V* v) {
        auto* impl = static_cast<view_impl<V, decltype(desc_of(v))>*>(v);
        if (impl->native) return static_cast<gl_view*>(impl->native.get());
        const view_base& vb = *impl;
        auto made = std::make_unique<gl_view>(link_, drop_nothing, 0);
        made->dxgi = vb.format;
        if (vb.resource->is_buffer()) {
            made->buffer = buffer(static_cast<ID3D11Buffer*>(vb.resource_ref.get()));
            made->offset = vb.first_byte;
            made->size = vb.byte_count;
            made->storage = vb.raw || vb.format == DXGI_FORMAT_UNKNOWN;
            made->format = gl::view(vb.format);
            if (!made->storage && made->format.internal != 0) {
                glCreateTextures(GL_TEXTURE_BUFFER, 1, &made->name);
                made->drop = drop_texture;
                glTextureBufferRange(made->name, made->format.internal, made->buffer, made->offset,
                                     made->size);
                made->texture = made->name;
                made->target = GL_TEXTURE_BUFFER;
            }
        } else {
            gl_texture* t = texture(vb.resource_ref.get());
            made->texture = t->name;
            made->target = t->target;
            made->format = t->format.depth ? t->format : gl::view(vb.format);
            made->level = static_cast<GLint>(vb.first_mip);
            made->levels = static_cast<GLint>(vb.mip_count);
            const bool whole_layers = vb.first_slice == 0 && vb.slice_count == vb.resource->array;
            made->layer =
                whole_layers && vb.resource->array > 1 ? -1 : static_cast<GLint>(vb.first_slice);
            if (vb.resource->array == 1 && t->target != GL_TEXTURE_3D) made->layer = -1;
            if (t->target == GL_TEXTURE_3D) {
                made->layer = vb.z_count == 1 ? static_cast<GLint>(vb.first_z) : -1;
                made->z_first = static_cast<GLint>(vb.first_z);
                made->z_count = static_cast<GLint>(vb.z_count);
            }
            if constexpr (!std::is_same_v<V, ID3D11ShaderResourceView>) {
                // Writing through another format of the family (an sRGB
                // target of a typeless texture): a view of the whole texture
                // in that format, so levels and layers count as before.
                if (!t->format.depth && made->format.internal != 0 &&
                    made->format.internal != t->format.internal) {
                    const UINT layers = t->target == GL_TEXTURE_3D ? 1 : vb.resource->array;
                    glGenTextures(1, &made->name);
                    glTextureView(made->name, t->target, t->name, made->format.internal, 0,
                                  vb.resource->mips, 0, layers);
                    made->drop = drop_texture;
                    made->texture = made->name;
                }
            } else {
                // Sampling needs the view's own range and format: a texture
                // view unless the view is the whole texture as stored.
                D3D11_SHADER_RESOURCE_VIEW_DESC d;
                v->GetDesc(&d);
                GLenum target = t->target;
                switch (d.ViewDimension) {
                    case D3D11_SRV_DIMENSION_TEXTURE1D:
                        target = GL_TEXTURE_1D;
                        break;
                    case D3D11_SRV_DIMENSION_TEXTURE1DARRAY:
                        target = GL_TEXTURE_1D_ARRAY;
                        break;
                    case D3D11_SRV_DIMENSION_TEXTURE2D:
                        target = GL_TEXTURE_2D;
                        break;
                    case D3D11_SRV_DIMENSION_TEXTURE2DARRAY:
                        target = GL_TEXTURE_2D_ARRAY;
                        break;
                    case D3D11_SRV_DIMENSION_TEXTURE2DMS:
                        target = GL_TEXTURE_2D_MULTISAMPLE;
                        break;
                    case D3D11_SRV_DIMENSION_TEXTURE2DMSARRAY:
                        target = GL_TEXTURE_2D_MULTISAMPLE_ARRAY;
                        break;
                    case D3D11_SRV_DIMENSION_TEXTURE3D:
                        target = GL_TEXTURE_3D;
                        break;
                    case D3D11_SRV_DIMENSION_TEXTURECUBE:
                        target = GL_TEXTURE_CUBE_MAP;
                        break;
                    case D3D11_SRV_DIMENSION_TEXTURECUBEARRAY:
                        target = GL_TEXTURE_CUBE_MAP_ARRAY;
                        break;
                    default:
                        break;
                }
                const bool whole = target == t->target && vb.first_mip == 0 &&
                                   vb.mip_count == vb.resource->mips && whole_layers &&
                                   made->format.internal == t->format.internal;
                if (!whole && made->format.internal != 0) {
                    glGenTextures(1, &made->name);
                    glTextureView(made->name, target, t->name, made->format.internal, vb.first_mip,
                                  vb.mip_count, vb.first_slice, vb.slice_count);
                    made->drop = drop_texture;
                    made->texture = made->name;
                    made->target = target;
                }
            }
        }
        gl_view* out = made.get();
        impl->native = std::move(made);
        return out;
    }
    static D3D11_SHADER_RESOURCE_VIEW_DESC desc_of(ID3D11ShaderResourceView*);
    static D3D11_RENDER_TARGET_VIEW_DESC desc_of(ID3D11RenderTargetView*);
    static D3D11_DEPTH_STENCIL_VIEW_DESC desc_of(ID3D11DepthStencilView*);
    static D3D11_UNORDERED_ACCESS_VIEW_DESC desc_of(ID3D11UnorderedAccessView*);

    template <class I>
    GLuint program_of(I* shader) {
        auto* impl = static_cast<shader_impl<I>*>(shader);
        if (!impl->native) {
            std::string log;
            const GLuint p = compile(shader_type(impl->info.type()), impl->info.glsl, &log);
            if (p == 0) {
                char line[160];
                std::snprintf(line, sizeof line, "gpu: GLSL of a %s shader does not compile: ",
                              stage_name(impl->info.type()));
                debug_output::write((std::string(line) + log + "\n").c_str());
            }
            impl->native = std::make_unique<gl_names>(link_, drop_program, p);
        }
        return static_cast<gl_names*>(impl->native.get())->name;
    }
    GLuint program(stage s, ID3D11DeviceChild* c) {
        if (c == nullptr) return 0;
        switch (s) {
            case stage::vertex:
                return program_of(static_cast<ID3D11VertexShader*>(c));
            case stage::hull:
                return program_of(static_cast<ID3D11HullShader*>(c));
            case stage::domain:
                return program_of(static_cast<ID3D11DomainShader*>(c));
            case stage::geometry:
                return program_of(static_cast<ID3D11GeometryShader*>(c));
            case stage::pixel:
                return program_of(static_cast<ID3D11PixelShader*>(c));
            default:
                return program_of(static_cast<ID3D11ComputeShader*>(c));
        }
    }

    GLuint sampler(ID3D11SamplerState* s) {
        if (s == nullptr) return default_sampler_;
        auto* impl = static_cast<state_impl<ID3D11SamplerState, D3D11_SAMPLER_DESC>*>(s);
        if (!impl->native) {
            D3D11_SAMPLER_DESC d;
            s->GetDesc(&d);
            GLuint n = 0;
            glCreateSamplers(1, &n);
            const UINT f = UINT(d.Filter);
            const bool aniso = (f & 0x40) != 0;
            const bool min = aniso || ((f >> 4) & 1) != 0, mag = aniso || ((f >> 2) & 1) != 0;
            const bool mip = aniso || (f & 1) != 0;
            glSamplerParameteri(n, GL_TEXTURE_MIN_FILTER,
                                min ? (mip ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST)
                                    : (mip ? GL_NEAREST_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST));
            glSamplerParameteri(n, GL_TEXTURE_MAG_FILTER, mag ? GL_LINEAR : GL_NEAREST);
            glSamplerParameteri(n, GL_TEXTURE_WRAP_S, address(d.AddressU));
            glSamplerParameteri(n, GL_TEXTURE_WRAP_T, address(d.AddressV));
            glSamplerParameteri(n, GL_TEXTURE_WRAP_R, address(d.AddressW));
            glSamplerParameterf(n, GL_TEXTURE_LOD_BIAS, d.MipLODBias);
            glSamplerParameterf(n, GL_TEXTURE_MIN_LOD, d.MinLOD);
            glSamplerParameterf(n, GL_TEXTURE_MAX_LOD, d.MaxLOD);
            glSamplerParameterfv(n, GL_TEXTURE_BORDER_COLOR, d.BorderColor);
            if (aniso && epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic")) {
                glSamplerParameterf(n, GL_TEXTURE_MAX_ANISOTROPY_EXT,
                                    static_cast<float>(std::clamp(d.MaxAnisotropy, 1u, 16u)));
            }
            if ((f & 0x80) != 0) {
                glSamplerParameteri(n, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
                glSamplerParameteri(n, GL_TEXTURE_COMPARE_FUNC, compare(d.ComparisonFunc));
            }
            impl->native = std::make_unique<gl_names>(link_, drop_sampler, n);
        }
        return static_cast<gl_names*>(impl->native.get())->name;
    }

    gl_query* query(ID3D11Asynchronous* a) {
        auto* q =
            static_cast<query_impl*>(static_cast<ID3D11Predicate*>(static_cast<ID3D11Query*>(a)));
        if (!q->native) {
            auto made = std::make_unique<gl_query>(link_);
            if (q->desc.Query == D3D11_QUERY_OCCLUSION) {
                glCreateQueries(GL_SAMPLES_PASSED, 1, &made->name);
            } else if (q->desc.Query == D3D11_QUERY_OCCLUSION_PREDICATE) {
                glCreateQueries(GL_ANY_SAMPLES_PASSED, 1, &made->name);
            } else if (q->desc.Query == D3D11_QUERY_TIMESTAMP) {
                glCreateQueries(GL_TIMESTAMP, 1, &made->name);
            } else if (q->desc.Query == D3D11_QUERY_PIPELINE_STATISTICS && statistics_) {
                // Named now, typed by their first Begin.
                glGenQueries(11, made->statistics);
            }
            q->native = std::move(made);
        }
        return static_cast<gl_query*>(q->native.get());
    }

    // ------------------------------------------------------------ bindings

    void reset() {
        for (UINT k = 0; k < k_stage_count; ++k) {
            programs_[k] = 0;
            shaders_[k] = false;
            glUseProgramStages(pipeline_, stage_bit(stage(k)), 0);
        }
        for (GLint u = 0; u < std::min<GLint>(max_units_, k_stage_units * k_stage_count); ++u) {
            glBindTextureUnit(static_cast<GLuint>(u), 0);
            glBindSampler(static_cast<GLuint>(u), default_sampler_);
        }
        for (GLint b = 0; b < std::min<GLint>(max_uniform_, k_stage_units * k_stage_count); ++b) {
            glBindBufferBase(GL_UNIFORM_BUFFER, static_cast<GLuint>(b), 0);
        }
        attributes_.clear();
        for (GLuint i = 0; i < 32; ++i) glDisableVertexArrayAttrib(vao_, i);
        for (GLuint i = 0; i < D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT; ++i) {
            glVertexArrayVertexBuffer(vao_, i, 0, 0, 16);
            glVertexArrayBindingDivisor(vao_, i, 0);
        }
        glVertexArrayElementBuffer(vao_, 0);
        index_type_ = GL_UNSIGNED_SHORT;
        index_size_ = 2;
        index_offset_ = 0;
        mode_ = GL_TRIANGLES;
        topology_ = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
        targets(0, nullptr, nullptr);
        blend_ = {};
        blend_.RenderTarget[0].RenderTargetWriteMask = D3D11_COLOR_WRITE_ENABLE_ALL;
        has_blend_ = false;
        std::fill(std::begin(factor_), std::end(factor_), 1.0f);
        sample_mask_ = 0xFFFFFFFF;
        has_depth_ = false;
        stencil_ref_ = 0;
        has_raster_ = false;
        apply_fixed();
        const D3D11_VIEWPORT none{0, 0, 0, 0, 0, 1};
        viewports(1, &none);
        glDisable(GL_SCISSOR_TEST);
        predicate_ = nullptr;
        predicate_object_.reset();
    }

    void resources(stage s, UINT start, UINT n, ID3D11ShaderResourceView* const* v) {
        for (UINT i = 0; i < n; ++i) {
            const UINT slot = start + i;
            if (slot >= k_stage_units) break;  // GL has units for the first 16 per stage
            const auto unit = static_cast<GLuint>(UINT(s) * k_stage_units + slot);
            ID3D11ShaderResourceView* view_ptr = v != nullptr ? v[i] : nullptr;
            if (view_ptr == nullptr) {
                if (static_cast<GLint>(unit) < max_units_) glBindTextureUnit(unit, 0);
                continue;
            }
            gl_view* gv = view(view_ptr);
            if (gv->storage) {
                const GLint b = ::platform::gpu::gl_storage_binding(unit);
                if (b >= 0 && b < max_storage_) {
                    glBindBufferRange(GL_SHADER_STORAGE_BUFFER, static_cast<GLuint>(b), gv->buffer,
                                      gv->offset, gv->size);
                }
            } else if (static_cast<GLint>(unit) < max_units_) {
                glBindTextureUnit(unit, gv->texture);
            }
        }
    }
    void samplers(stage s, UINT start, UINT n, ID3D11SamplerState* const* v) {
        for (UINT i = 0; i < n && start + i < k_stage_units; ++i) {
            const auto unit = static_cast<GLuint>(UINT(s) * k_stage_units + start + i);
            if (static_cast<GLint>(unit) < max_units_) {
                glBindSampler(unit, sampler(v != nullptr ? v[i] : nullptr));
            }
        }
    }
    void constant_buffers(stage s, UINT start, UINT n, ID3D11Buffer* const* v) {
        for (UINT i = 0; i < n && start + i < k_stage_units; ++i) {
            const auto b = static_cast<GLuint>(UINT(s) * k_stage_units + start + i);
            if (static_cast<GLint>(b) < max_uniform_) {
                glBindBufferBase(GL_UNIFORM_BUFFER, b, buffer(v != nullptr ? v[i] : nullptr));
            }
        }
    }
    void shader(stage s, ID3D11DeviceChild* c) {
        const GLuint p = program(s, c);
        programs_[UINT(s)] = p;
        shaders_[UINT(s)] = c != nullptr;
        glUseProgramStages(pipeline_, stage_bit(s), p);
    }
    void input_layout(const std::vector<layout_element>* elements) {
        for (const layout_element& e : attributes_) {
            if (e.location >= 0) glDisableVertexArrayAttrib(vao_, static_cast<GLuint>(e.location));
        }
        attributes_.clear();
        if (elements == nullptr) return;
        for (const layout_element& e : *elements) {
            const gl::attribute a = gl::vertex(e.format);
            if (e.location < 0 || e.location >= 32 || a.size == 0) continue;
            const auto loc = static_cast<GLuint>(e.location);
            glEnableVertexArrayAttrib(vao_, loc);
            if (a.integer) {
                glVertexArrayAttribIFormat(vao_, loc, a.size, a.type, e.offset);
            } else {
                glVertexArrayAttribFormat(vao_, loc, a.size, a.type,
                                          a.normalized ? GL_TRUE : GL_FALSE, e.offset);
            }
            glVertexArrayAttribBinding(vao_, loc, e.slot);
            glVertexArrayBindingDivisor(vao_, e.slot, e.per_instance ? e.step_rate : 0);
            attributes_.push_back(e);
        }
    }
    void vertex_buffers(UINT start, UINT n, ID3D11Buffer* const* b, const UINT* strides,
                        const UINT* offsets) {
        for (UINT i = 0; i < n; ++i) {
            glVertexArrayVertexBuffer(vao_, start + i, buffer(b != nullptr ? b[i] : nullptr),
                                      offsets[i], static_cast<GLsizei>(strides[i]));
        }
    }
    void index_buffer(ID3D11Buffer* b, DXGI_FORMAT f, UINT offset) {
        glVertexArrayElementBuffer(vao_, buffer(b));
        index_type_ = f == DXGI_FORMAT_R32_UINT ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT;
        index_size_ = f == DXGI_FORMAT_R32_UINT ? 4 : 2;
        index_offset_ = offset;
    }
    void topology(D3D11_PRIMITIVE_TOPOLOGY t) {
        topology_ = t;
        mode_ = primitive(t);
        if (mode_ == GL_PATCHES) glPatchParameteri(GL_PATCH_VERTICES, GLint(t) - 32);
    }
    void unordered(UINT start, UINT n, ID3D11UnorderedAccessView* const* v) {
        for (UINT i = 0; i < n; ++i) {
            const GLuint unit = start + i;
            ID3D11UnorderedAccessView* u = v != nullptr ? v[i] : nullptr;
            if (u == nullptr) {
                glBindImageTexture(unit, 0, 0, GL_FALSE, 0, GL_READ_WRITE, GL_R32UI);
                continue;
            }
            gl_view* gv = view(u);
            if (gv->storage || gv->buffer != 0) {
                const GLint b = ::platform::gpu::gl_storage_binding(k_uav_storage + unit);
                if (b >= 0 && b < max_storage_) {
                    glBindBufferRange(GL_SHADER_STORAGE_BUFFER, static_cast<GLuint>(b), gv->buffer,
                                      gv->offset, gv->size);
                }
            } else if (gv->format.internal != 0) {
                glBindImageTexture(unit, gv->texture, gv->level, gv->layer < 0 ? GL_TRUE : GL_FALSE,
                                   std::max(gv->layer, 0), GL_READ_WRITE, gv->format.internal);
            }
        }
    }

    // Attaches a view's level and layer (all layers when layer < 0).
    static void attach(GLuint fbo, GLenum point, const gl_view* v) {
        if (v == nullptr) {
            glNamedFramebufferTexture(fbo, point, 0, 0);
        } else {
            attach(fbo, point, v->texture, v->level, v->layer);
        }
    }
    static void attach(GLuint fbo, GLenum point, GLuint texture, GLint level, GLint layer) {
        if (layer >= 0) {
            glNamedFramebufferTextureLayer(fbo, point, texture, level, layer);
        } else {
            glNamedFramebufferTexture(fbo, point, texture, level);
        }
    }
    static GLenum depth_point(const gl_view* v) {
        return v->format.stencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT;
    }
    void targets(UINT n, ID3D11RenderTargetView* const* rt, ID3D11DepthStencilView* ds) {
        GLenum draw[D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT];
        for (UINT i = 0; i < D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT; ++i) {
            ID3D11RenderTargetView* v = i < n && rt != nullptr ? rt[i] : nullptr;
            attach(draw_fbo_, GL_COLOR_ATTACHMENT0 + i, v != nullptr ? view(v) : nullptr);
            draw[i] = v != nullptr ? GL_COLOR_ATTACHMENT0 + i : GL_NONE;
        }
        glNamedFramebufferDrawBuffers(draw_fbo_, D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT, draw);
        glNamedFramebufferTexture(draw_fbo_, GL_DEPTH_STENCIL_ATTACHMENT, 0, 0);
        if (ds != nullptr) {
            gl_view* d = view(ds);
            attach(draw_fbo_, depth_point(d), d);
        }
    }

    void blend(ID3D11BlendState* s, const FLOAT f[4], UINT mask) {
        has_blend_ = s != nullptr;
        if (s != nullptr) s->GetDesc(&blend_);
        std::copy(f, f + 4, factor_);
        sample_mask_ = mask;
        apply_blend();
    }
    void depth_stencil(ID3D11DepthStencilState* s, UINT ref) {
        has_depth_ = s != nullptr;
        if (s != nullptr) s->GetDesc(&depth_);
        stencil_ref_ = ref;
        apply_depth();
    }
    void rasterizer(ID3D11RasterizerState* s) {
        has_raster_ = s != nullptr;
        if (s != nullptr) s->GetDesc(&raster_);
        apply_raster();
    }
    void viewports(UINT n, const D3D11_VIEWPORT* v) {
        for (UINT i = 0; i < n; ++i) {
            glViewportIndexedf(i, v[i].TopLeftX, v[i].TopLeftY, v[i].Width, v[i].Height);
            glDepthRangeIndexed(i, v[i].MinDepth, v[i].MaxDepth);
        }
    }
    void scissors(UINT n, const D3D11_RECT* r) {
        for (UINT i = 0; i < n; ++i) {
            glScissorIndexed(i, r[i].left, r[i].top, std::max(0, int(r[i].right - r[i].left)),
                             std::max(0, int(r[i].bottom - r[i].top)));
        }
    }
    void predication(ID3D11Predicate* p, BOOL value) {
        predicate_ = p != nullptr ? query(p) : nullptr;
        predicate_object_ = com_ptr<ID3D11Predicate>(p);  // keeps predicate_ alive
        predicate_value_ = value;
    }

    void apply_blend() {
        for (GLuint i = 0; i < D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT; ++i) {
            const D3D11_RENDER_TARGET_BLEND_DESC& b =
                has_blend_ ? blend_.RenderTarget[blend_.IndependentBlendEnable ? i : 0]
                           : D3D11_RENDER_TARGET_BLEND_DESC{FALSE,
                                                            D3D11_BLEND_ONE,
                                                            D3D11_BLEND_ZERO,
                                                            D3D11_BLEND_OP_ADD,
                                                            D3D11_BLEND_ONE,
                                                            D3D11_BLEND_ZERO,
                                                            D3D11_BLEND_OP_ADD,
                                                            D3D11_COLOR_WRITE_ENABLE_ALL};
            if (b.BlendEnable) {
                glEnablei(GL_BLEND, i);
                glBlendFuncSeparatei(i, blend_factor(b.SrcBlend), blend_factor(b.DestBlend),
                                     blend_factor(b.SrcBlendAlpha), blend_factor(b.DestBlendAlpha));
                glBlendEquationSeparatei(i, blend_op(b.BlendOp), blend_op(b.BlendOpAlpha));
            } else {
                glDisablei(GL_BLEND, i);
            }
            const UINT8 m = b.RenderTargetWriteMask;
            glColorMaski(i, (m & 1) != 0, (m & 2) != 0, (m & 4) != 0, (m & 8) != 0);
        }
        if (has_blend_ && blend_.AlphaToCoverageEnable) {
            glEnable(GL_SAMPLE_ALPHA_TO_COVERAGE);
        } else {
            glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
        }
        glBlendColor(factor_[0], factor_[1], factor_[2], factor_[3]);
        if (sample_mask_ != 0xFFFFFFFF) {
            glEnable(GL_SAMPLE_MASK);
            glSampleMaski(0, sample_mask_);
        } else {
            glDisable(GL_SAMPLE_MASK);
        }
    }
    void apply_depth() {
        const D3D11_DEPTH_STENCIL_DESC d =
            has_depth_ ? depth_
                       : D3D11_DEPTH_STENCIL_DESC{TRUE,
                                                  D3D11_DEPTH_WRITE_MASK_ALL,
                                                  D3D11_COMPARISON_LESS,
                                                  FALSE,
                                                  0xFF,
                                                  0xFF,
                                                  {D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP,
                                                   D3D11_STENCIL_OP_KEEP, D3D11_COMPARISON_ALWAYS},
                                                  {D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP,
                                                   D3D11_STENCIL_OP_KEEP, D3D11_COMPARISON_ALWAYS}};
        if (d.DepthEnable) {
            glEnable(GL_DEPTH_TEST);
            glDepthFunc(compare(d.DepthFunc));
            glDepthMask(d.DepthWriteMask == D3D11_DEPTH_WRITE_MASK_ALL ? GL_TRUE : GL_FALSE);
        } else {
            glDisable(GL_DEPTH_TEST);  // and so no depth writes, as Direct3D
            glDepthMask(GL_FALSE);
        }
        if (d.StencilEnable) {
            glEnable(GL_STENCIL_TEST);
            const auto ref = static_cast<GLint>(stencil_ref_);
            glStencilFuncSeparate(GL_FRONT, compare(d.FrontFace.StencilFunc), ref,
                                  d.StencilReadMask);
            glStencilFuncSeparate(GL_BACK, compare(d.BackFace.StencilFunc), ref, d.StencilReadMask);
            glStencilOpSeparate(GL_FRONT, stencil_op(d.FrontFace.StencilFailOp),
                                stencil_op(d.FrontFace.StencilDepthFailOp),
                                stencil_op(d.FrontFace.StencilPassOp));
            glStencilOpSeparate(GL_BACK, stencil_op(d.BackFace.StencilFailOp),
                                stencil_op(d.BackFace.StencilDepthFailOp),
                                stencil_op(d.BackFace.StencilPassOp));
            glStencilMask(d.StencilWriteMask);
        } else {
            glDisable(GL_STENCIL_TEST);
        }
    }
    void apply_raster() {
        const D3D11_RASTERIZER_DESC r =
            has_raster_ ? raster_ : D3D11_RASTERIZER_DESC{D3D11_FILL_SOLID,
                                                          D3D11_CULL_BACK,
                                                          FALSE,
                                                          0,
                                                          0.0f,
                                                          0.0f,
                                                          TRUE,
                                                          FALSE,
                                                          FALSE,
                                                          FALSE};
        glPolygonMode(GL_FRONT_AND_BACK, r.FillMode == D3D11_FILL_WIREFRAME ? GL_LINE : GL_FILL);
        if (r.CullMode == D3D11_CULL_NONE) {
            glDisable(GL_CULL_FACE);
        } else {
            glEnable(GL_CULL_FACE);
            glCullFace(r.CullMode == D3D11_CULL_FRONT ? GL_FRONT : GL_BACK);
        }
        // With the upper-left origin GL sees windings as Direct3D does on screen.
        glFrontFace(r.FrontCounterClockwise ? GL_CCW : GL_CW);
        if (r.DepthBias != 0 || r.SlopeScaledDepthBias != 0.0f) {
            glEnable(GL_POLYGON_OFFSET_FILL);
            glPolygonOffset(r.SlopeScaledDepthBias, static_cast<float>(r.DepthBias));
        } else {
            glDisable(GL_POLYGON_OFFSET_FILL);
        }
        if (r.DepthClipEnable) {
            glDisable(GL_DEPTH_CLAMP);
        } else {
            glEnable(GL_DEPTH_CLAMP);
        }
        if (r.ScissorEnable) {
            glEnable(GL_SCISSOR_TEST);
        } else {
            glDisable(GL_SCISSOR_TEST);
        }
    }
    void apply_fixed() {
        apply_blend();
        apply_depth();
        apply_raster();
    }

    // ------------------------------------------------------------ work

    bool drawable() const {
        // A stage whose GLSL did not compile draws nothing.
        for (UINT k = 0; k < UINT(stage::compute); ++k) {
            if (shaders_[k] && programs_[k] == 0) return false;
        }
        return programs_[UINT(stage::vertex)] != 0;
    }
    void begin_predicate() {
        if (predicate_ != nullptr && predicate_->started) {
            glBeginConditionalRender(
                predicate_->name, predicate_value_ ? GL_QUERY_NO_WAIT_INVERTED : GL_QUERY_NO_WAIT);
        }
    }
    void end_predicate() {
        if (predicate_ != nullptr && predicate_->started) glEndConditionalRender();
    }
    void draw(bool indexed, UINT count, UINT instances, UINT start, INT base, UINT first) {
        if (!drawable()) return;
        begin_predicate();
        if (indexed) {
            const auto at =
                static_cast<std::uintptr_t>(index_offset_) + std::uintptr_t{start} * index_size_;
            glDrawElementsInstancedBaseVertexBaseInstance(
                mode_, static_cast<GLsizei>(count), index_type_, reinterpret_cast<const void*>(at),
                static_cast<GLsizei>(instances), base, first);
        } else {
            glDrawArraysInstancedBaseInstance(mode_, static_cast<GLint>(start),
                                              static_cast<GLsizei>(count),
                                              static_cast<GLsizei>(instances), first);
        }
        end_predicate();
    }
    void draw_indirect(bool indexed, GLuint args, UINT offset) {
        if (!drawable()) return;
        if (indexed && index_offset_ != 0) {
            // GL's indexed commands count from the start of the index buffer
            // and GL binds no element buffer at an offset: the command (its
            // room checked by the caller) is read back and drawn from the
            // bound offset. This waits for the GPU; an offset of 0 does not.
            GLuint command[5] = {};
            glGetNamedBufferSubData(args, static_cast<GLintptr>(offset), sizeof command, command);
            draw(true, command[0], command[1], command[2], static_cast<INT>(command[3]),
                 command[4]);
            return;
        }
        glBindBuffer(GL_DRAW_INDIRECT_BUFFER, args);
        begin_predicate();
        // Direct3D's argument words are GL's commands word for word.
        if (indexed) {
            glDrawElementsIndirect(mode_, index_type_,
                                   reinterpret_cast<const void*>(std::uintptr_t{offset}));
        } else {
            glDrawArraysIndirect(mode_, reinterpret_cast<const void*>(std::uintptr_t{offset}));
        }
        end_predicate();
        glBindBuffer(GL_DRAW_INDIRECT_BUFFER, 0);
    }
    void dispatch(UINT x, UINT y, UINT z) {
        const GLuint p = programs_[UINT(stage::compute)];
        if (p == 0) return;
        glUseProgram(p);  // compute runs outside the pipeline
        glDispatchCompute(x, y, z);
        glUseProgram(0);
        glMemoryBarrier(GL_ALL_BARRIER_BITS);
    }
    void dispatch_indirect(GLuint args, UINT offset) {
        const GLuint p = programs_[UINT(stage::compute)];
        if (p == 0) return;
        glUseProgram(p);
        glBindBuffer(GL_DISPATCH_INDIRECT_BUFFER, args);
        glDispatchComputeIndirect(static_cast<GLintptr>(offset));
        glBindBuffer(GL_DISPATCH_INDIRECT_BUFFER, 0);
        glUseProgram(0);
        glMemoryBarrier(GL_ALL_BARRIER_BITS);
    }

    // Clears act on whole views whatever the scissor and masks: those are
    // set for the clear and put back after.
    template <class F>
    void unmasked(F&& f) {
        glDisable(GL_SCISSOR_TEST);
        glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glDepthMask(GL_TRUE);
        glStencilMask(0xFF);
        f();
        apply_fixed();
    }
    // Calls f(fbo) with the view attached, once per mip it covers.
    // Calls f(fbo) with the view attached: once, or once per depth slice
    // of a view of some of a volume's slices.
    template <class F>
    void clear_view(const gl_view& v, bool depth, F&& f) {
        const GLuint fbo = scratch_[0];
        const GLenum point = depth ? depth_point(&v) : GL_COLOR_ATTACHMENT0;
        if (!depth) glNamedFramebufferDrawBuffer(fbo, GL_COLOR_ATTACHMENT0);
        if (v.target == GL_TEXTURE_3D && v.layer < 0 && v.z_count != 0) {
            for (GLint z = v.z_first; z < v.z_first + v.z_count; ++z) {
                attach(fbo, point, v.texture, v.level, z);
                f(fbo);
            }
        } else {
            attach(fbo, point, &v);
            f(fbo);
        }
        attach(fbo, point, nullptr);
    }
    void clear_target(ID3D11RenderTargetView* rtv, const std::array<FLOAT, 4>& c) {
        gl_view* v = view(rtv);
        unmasked([&] {
            clear_view(*v, false, [&](GLuint fbo) {
                if (v->format.integer && v->format.is_signed) {
                    const GLint i[4] = {GLint(c[0]), GLint(c[1]), GLint(c[2]), GLint(c[3])};
                    glClearNamedFramebufferiv(fbo, GL_COLOR, 0, i);
                } else if (v->format.integer) {
                    const GLuint u[4] = {GLuint(c[0]), GLuint(c[1]), GLuint(c[2]), GLuint(c[3])};
                    glClearNamedFramebufferuiv(fbo, GL_COLOR, 0, u);
                } else {
                    glClearNamedFramebufferfv(fbo, GL_COLOR, 0, c.data());
                }
            });
        });
    }
    void clear_depth(ID3D11DepthStencilView* dsv, UINT flags, FLOAT depth, UINT8 stencil) {
        gl_view* v = view(dsv);
        const float d = std::clamp(depth, 0.0f, 1.0f);
        const GLint s = stencil;
        unmasked([&] {
            clear_view(*v, true, [&](GLuint fbo) {
                const bool cd = (flags & D3D11_CLEAR_DEPTH) != 0;
                const bool cs = (flags & D3D11_CLEAR_STENCIL) != 0 && v->format.stencil;
                if (cd && cs) {
                    glClearNamedFramebufferfi(fbo, GL_DEPTH_STENCIL, 0, d, s);
                } else if (cd) {
                    glClearNamedFramebufferfv(fbo, GL_DEPTH, 0, &d);
                } else if (cs) {
                    glClearNamedFramebufferiv(fbo, GL_STENCIL, 0, &s);
                }
            });
        });
    }
    // Unordered-access clears write one element in the view's format (the
    // same bytes the recording backend encodes); raw and structured views
    // take the first value in every word.
    void clear_unordered(ID3D11UnorderedAccessView* uav, const void* values, bool as_uint) {
        gl_view* v = view(uav);
        if (v->storage || v->format.internal == 0) {
            if (v->buffer != 0) {
                glClearNamedBufferSubData(v->buffer, GL_R32UI, v->offset, v->size, GL_RED_INTEGER,
                                          GL_UNSIGNED_INT, values);
            }
            return;
        }
        std::uint8_t element[16];
        const bool encoded =
            as_uint ? formats::encode_uint(v->dxgi, static_cast<const UINT*>(values), element)
                    : formats::encode(v->dxgi, static_cast<const float*>(values), element);
        if (!encoded) return;
        if (v->buffer != 0) {
            glClearNamedBufferSubData(v->buffer, v->format.internal, v->offset, v->size,
                                      v->format.client, v->format.type, element);
        } else if (v->layer < 0) {
            glClearTexImage(v->texture, v->level, v->format.client, v->format.type, element);
        } else {
            GLint w = 0, h = 0;
            glGetTextureLevelParameteriv(v->texture, v->level, GL_TEXTURE_WIDTH, &w);
            glGetTextureLevelParameteriv(v->texture, v->level, GL_TEXTURE_HEIGHT, &h);
            glClearTexSubImage(v->texture, v->level, 0, 0, v->layer, w, h, 1, v->format.client,
                               v->format.type, element);
        }
    }

    void copy_texture(gl_texture& dst, const resource_base& d, UINT dsub, GLint x, GLint y, GLint z,
                      gl_texture& src, const resource_base& s, UINT ssub, GLint sx, GLint sy,
                      GLint sz, GLsizei w, GLsizei h, GLsizei depth) {
        const bool d_layered = dst.target != GL_TEXTURE_2D && dst.target != GL_TEXTURE_1D &&
                               dst.target != GL_TEXTURE_3D &&
                               dst.target != GL_TEXTURE_2D_MULTISAMPLE;
        const bool s_layered = src.target != GL_TEXTURE_2D && src.target != GL_TEXTURE_1D &&
                               src.target != GL_TEXTURE_3D &&
                               src.target != GL_TEXTURE_2D_MULTISAMPLE;
        const GLint dz = d_layered ? static_cast<GLint>(d.slice_of(dsub)) : z;
        const GLint szz = s_layered ? static_cast<GLint>(s.slice_of(ssub)) : sz;
        GLint dy = y, sy2 = sy;
        if (dst.target == GL_TEXTURE_1D_ARRAY) dy = static_cast<GLint>(d.slice_of(dsub));
        if (src.target == GL_TEXTURE_1D_ARRAY) sy2 = static_cast<GLint>(s.slice_of(ssub));
        glCopyImageSubData(src.name, src.target, static_cast<GLint>(s.mip_of(ssub)), sx, sy2, szz,
                           dst.name, dst.target, static_cast<GLint>(d.mip_of(dsub)), x, dy, dz, w,
                           h, depth);
    }
    void copy_resource(ID3D11Resource* dst, ID3D11Resource* src) {
        resource_base& d = *base_of(dst);
        resource_base& s = *base_of(src);
        if (d.is_buffer()) {
            glCopyNamedBufferSubData(buffer(static_cast<ID3D11Buffer*>(src)),
                                     buffer(static_cast<ID3D11Buffer*>(dst)), 0, 0,
                                     s.subs[0].row_pitch);
            return;
        }
        gl_texture& dt = *texture(dst);
        gl_texture& st = *texture(src);
        for (UINT sub = 0; sub < d.subs.size(); ++sub) {
            const subresource& ss = s.subs[sub];
            copy_texture(dt, d, sub, 0, 0, 0, st, s, sub, 0, 0, 0, GLsizei(ss.width),
                         GLsizei(ss.height), GLsizei(ss.depth));
        }
    }
    void copy_region(ID3D11Resource* dst, UINT dsub, UINT x, UINT y, UINT z, ID3D11Resource* src,
                     UINT ssub, const D3D11_BOX* box) {
        resource_base& d = *base_of(dst);
        resource_base& s = *base_of(src);
        if (d.is_buffer()) {
            const UINT from = box != nullptr ? box->left : 0;
            const UINT size = box != nullptr ? box->right - box->left : s.subs[0].row_pitch;
            glCopyNamedBufferSubData(buffer(static_cast<ID3D11Buffer*>(src)),
                                     buffer(static_cast<ID3D11Buffer*>(dst)), from, x, size);
            return;
        }
        const subresource& ss = s.subs[ssub];
        D3D11_BOX b = box != nullptr ? *box : D3D11_BOX{0, 0, 0, ss.width, ss.height, ss.depth};
        b.right = std::min(b.right, ss.width);
        b.bottom = std::min(b.bottom, ss.height);
        copy_texture(*texture(dst), d, dsub, GLint(x), GLint(y), GLint(z), *texture(src), s, ssub,
                     GLint(b.left), GLint(b.top), GLint(b.front), GLsizei(b.right - b.left),
                     GLsizei(b.bottom - b.top), GLsizei(b.back - b.front));
    }
    void resolve(ID3D11Resource* dst, UINT dsub, ID3D11Resource* src, UINT ssub) {
        resource_base& d = *base_of(dst);
        resource_base& s = *base_of(src);
        gl_texture& dt = *texture(dst);
        gl_texture& st = *texture(src);
        const GLuint read = scratch_[0], write = scratch_[1];
        if (st.target == GL_TEXTURE_2D_MULTISAMPLE) {
            glNamedFramebufferTexture(read, GL_COLOR_ATTACHMENT0, st.name, 0);
        } else {
            glNamedFramebufferTextureLayer(read, GL_COLOR_ATTACHMENT0, st.name, 0,
                                           GLint(s.slice_of(ssub)));
        }
        if (dt.target == GL_TEXTURE_2D) {
            glNamedFramebufferTexture(write, GL_COLOR_ATTACHMENT0, dt.name, GLint(d.mip_of(dsub)));
        } else {
            glNamedFramebufferTextureLayer(write, GL_COLOR_ATTACHMENT0, dt.name,
                                           GLint(d.mip_of(dsub)), GLint(d.slice_of(dsub)));
        }
        glNamedFramebufferReadBuffer(read, GL_COLOR_ATTACHMENT0);
        glNamedFramebufferDrawBuffer(write, GL_COLOR_ATTACHMENT0);
        const auto w = GLint(s.subs[ssub].width), h = GLint(s.subs[ssub].height);
        glDisable(GL_SCISSOR_TEST);
        glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glBlitNamedFramebuffer(read, write, 0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT,
                               GL_NEAREST);
        apply_fixed();
        glNamedFramebufferTexture(read, GL_COLOR_ATTACHMENT0, 0, 0);
        glNamedFramebufferTexture(write, GL_COLOR_ATTACHMENT0, 0, 0);
    }
    void update(ID3D11Resource* dst, UINT sub, bool has_box, const D3D11_BOX& box,
                const std::vector<std::uint8_t>& bytes) {
        resource_base& d = *base_of(dst);
        if (d.is_buffer()) {
            const UINT at = has_box ? box.left : 0;
            glNamedBufferSubData(buffer(static_cast<ID3D11Buffer*>(dst)), at,
                                 static_cast<GLsizeiptr>(bytes.size()), bytes.data());
            return;
        }
        const subresource& s = d.subs[sub];
        const D3D11_BOX b = has_box ? box : D3D11_BOX{0, 0, 0, s.width, s.height, s.depth};
        write_box(*texture(dst), d, sub, GLint(b.left), GLint(b.top), GLint(b.front),
                  GLsizei(std::min(b.right, s.width) - b.left),
                  GLsizei(std::min(b.bottom, s.height) - b.top), GLsizei(b.back - b.front),
                  bytes.data(), bytes.size());
    }
    void generate_mips(ID3D11ShaderResourceView* srv) {
        glGenerateTextureMipmap(view(srv)->texture);
    }

    void read_back(ID3D11Resource* resource, UINT sub) {
        resource_base& r = *base_of(resource);
        subresource& s = r.subs[sub];
        if (r.is_buffer()) {
            glGetNamedBufferSubData(buffer(static_cast<ID3D11Buffer*>(resource)), 0,
                                    static_cast<GLsizeiptr>(s.bytes.size()), s.bytes.data());
            return;
        }
        gl_texture& t = *texture(resource);
        const auto level = static_cast<GLint>(r.mip_of(sub));
        const bool layered =
            t.target != GL_TEXTURE_2D && t.target != GL_TEXTURE_1D && t.target != GL_TEXTURE_3D;
        const GLint z = layered ? static_cast<GLint>(r.slice_of(sub)) : 0;
        GLint y = 0;
        GLsizei h = static_cast<GLsizei>(s.height);
        if (t.target == GL_TEXTURE_1D_ARRAY) {
            y = static_cast<GLint>(r.slice_of(sub));
            h = 1;
        }
        const auto size = static_cast<GLsizei>(s.bytes.size());
        const GLsizei depth = layered ? 1 : static_cast<GLsizei>(s.depth);
        if (t.format.compressed) {
            glGetCompressedTextureSubImage(t.name, level, 0, y, z, GLsizei(s.width), h, depth, size,
                                           s.bytes.data());
        } else if (t.format.type == GL_FLOAT_32_UNSIGNED_INT_24_8_REV) {
            // Only depth and the stencil byte are the GPU's: the 24 bits
            // after the stencil keep what they held.
            std::vector<std::uint8_t> got(s.bytes.size());
            glGetTextureSubImage(t.name, level, 0, y, z, GLsizei(s.width), h, depth,
                                 t.format.client, t.format.type, size, got.data());
            for (SIZE_T at = 0; at + 8 <= got.size(); at += 8) {
                std::memcpy(s.bytes.data() + at, got.data() + at, 5);
            }
        } else {
            glGetTextureSubImage(t.name, level, 0, y, z, GLsizei(s.width), h, depth,
                                 t.format.client, t.format.type, size, s.bytes.data());
            if (t.format.type == GL_UNSIGNED_INT_24_8)
                d24s8_from_gl(s.bytes.data(), s.bytes.size());
        }
    }
    void write_up(ID3D11Resource* resource, UINT sub, const std::vector<std::uint8_t>& bytes) {
        resource_base& r = *base_of(resource);
        if (r.is_buffer()) {
            glNamedBufferSubData(buffer(static_cast<ID3D11Buffer*>(resource)), 0,
                                 static_cast<GLsizeiptr>(bytes.size()), bytes.data());
            return;
        }
        upload(*texture(resource), r, sub, bytes.data(), bytes.size());
    }

    void begin(ID3D11Asynchronous* a) {
        gl_query* q = query(a);
        const D3D11_QUERY type =
            static_cast<query_impl*>(static_cast<ID3D11Predicate*>(static_cast<ID3D11Query*>(a)))
                ->desc.Query;
        if (type == D3D11_QUERY_OCCLUSION) glBeginQuery(GL_SAMPLES_PASSED, q->name);
        if (type == D3D11_QUERY_OCCLUSION_PREDICATE) glBeginQuery(GL_ANY_SAMPLES_PASSED, q->name);
        if (type == D3D11_QUERY_PIPELINE_STATISTICS && q->statistics[0] != 0) {
            for (UINT i = 0; i < 11; ++i) glBeginQuery(k_statistics[i], q->statistics[i]);
        }
    }
    void end(ID3D11Asynchronous* a) {
        gl_query* q = query(a);
        const D3D11_QUERY type =
            static_cast<query_impl*>(static_cast<ID3D11Predicate*>(static_cast<ID3D11Query*>(a)))
                ->desc.Query;
        switch (type) {
            case D3D11_QUERY_OCCLUSION:
                glEndQuery(GL_SAMPLES_PASSED);
                break;
            case D3D11_QUERY_OCCLUSION_PREDICATE:
                glEndQuery(GL_ANY_SAMPLES_PASSED);
                break;
            case D3D11_QUERY_TIMESTAMP:
                glQueryCounter(q->name, GL_TIMESTAMP);
                break;
            case D3D11_QUERY_PIPELINE_STATISTICS:
                if (q->statistics[0] != 0) {
                    for (const GLenum target : k_statistics) glEndQuery(target);
                }
                break;
            case D3D11_QUERY_EVENT:
                if (q->fence != nullptr) glDeleteSync(q->fence);
                q->fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
                glFlush();
                break;
            default:
                break;
        }
        q->started = true;
    }
    HRESULT get_data(ID3D11Asynchronous* a, void* data, UINT size) {
        gl_query* q = query(a);
        const D3D11_QUERY type =
            static_cast<query_impl*>(static_cast<ID3D11Predicate*>(static_cast<ID3D11Query*>(a)))
                ->desc.Query;
        GLuint64 value = 0;
        switch (type) {
            case D3D11_QUERY_EVENT: {
                const GLenum r =
                    q->fence != nullptr ? glClientWaitSync(q->fence, 0, 0) : GL_ALREADY_SIGNALED;
                if (r == GL_TIMEOUT_EXPIRED) return S_FALSE;
                value = 1;
                break;
            }
            case D3D11_QUERY_OCCLUSION:
            case D3D11_QUERY_OCCLUSION_PREDICATE:
            case D3D11_QUERY_TIMESTAMP: {
                GLuint available = GL_FALSE;
                glGetQueryObjectuiv(q->name, GL_QUERY_RESULT_AVAILABLE, &available);
                if (available == GL_FALSE) {
                    glFlush();
                    return S_FALSE;
                }
                glGetQueryObjectui64v(q->name, GL_QUERY_RESULT, &value);
                break;
            }
            case D3D11_QUERY_PIPELINE_STATISTICS: {
                if (q->statistics[0] == 0) break;  // no counters here: zeros
                for (const GLuint counter : q->statistics) {
                    GLuint available = GL_FALSE;
                    glGetQueryObjectuiv(counter, GL_QUERY_RESULT_AVAILABLE, &available);
                    if (available == GL_FALSE) {
                        glFlush();
                        return S_FALSE;
                    }
                }
                GLuint64 counts[11] = {};
                for (UINT i = 0; i < 11; ++i) {
                    glGetQueryObjectui64v(q->statistics[i], GL_QUERY_RESULT, &counts[i]);
                }
                D3D11_QUERY_DATA_PIPELINE_STATISTICS d{};
                static_assert(sizeof counts == sizeof d);
                std::memcpy(&d, counts, sizeof d);
                if (data != nullptr) std::memcpy(data, &d, std::min<std::size_t>(size, sizeof d));
                return S_OK;
            }
            default:
                break;
        }
        if (data == nullptr) return S_OK;
        switch (type) {
            case D3D11_QUERY_EVENT:
            case D3D11_QUERY_OCCLUSION_PREDICATE:
            case D3D11_QUERY_SO_OVERFLOW_PREDICATE: {
                const BOOL b = value != 0 ? TRUE : FALSE;
                std::memcpy(data, &b, sizeof b);
                break;
            }
            case D3D11_QUERY_OCCLUSION:
            case D3D11_QUERY_TIMESTAMP:
                std::memcpy(data, &value, sizeof value);
                break;
            case D3D11_QUERY_TIMESTAMP_DISJOINT: {
                const D3D11_QUERY_DATA_TIMESTAMP_DISJOINT d{1000000000ull, FALSE};
                std::memcpy(data, &d, sizeof d);
                break;
            }
            default:
                std::memset(data, 0, size);
                break;
        }
        return S_OK;
    }

    // Shows a back buffer in the window: blitted upside down (GL's rows run
    // bottom up on screen), scaled to the window's size, then swapped.
    void present(ID3D11Resource* back_buffer, UINT sync_interval) {
        gl_texture& t = *texture(back_buffer);
        if (surface_ == EGL_NO_SURFACE) {
            glFlush();
            return;
        }
        const resource_base& r = *base_of(back_buffer);
        EGLint w = 0, h = 0;
        eglQuerySurface(display_, surface_, EGL_WIDTH, &w);
        eglQuerySurface(display_, surface_, EGL_HEIGHT, &h);
        const GLuint read = scratch_[0];
        if (t.target == GL_TEXTURE_2D) {
            glNamedFramebufferTexture(read, GL_COLOR_ATTACHMENT0, t.name, 0);
        } else {
            glNamedFramebufferTextureLayer(read, GL_COLOR_ATTACHMENT0, t.name, 0, 0);
        }
        glNamedFramebufferReadBuffer(read, GL_COLOR_ATTACHMENT0);
        glDisable(GL_SCISSOR_TEST);
        glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        const auto bw = static_cast<GLint>(r.width), bh = static_cast<GLint>(r.height);
        glBlitNamedFramebuffer(read, 0, 0, 0, bw, bh, 0, h, w, 0, GL_COLOR_BUFFER_BIT,
                               bw == w && bh == h ? GL_NEAREST : GL_LINEAR);
        glNamedFramebufferTexture(read, GL_COLOR_ATTACHMENT0, 0, 0);
        apply_fixed();
        if (static_cast<EGLint>(sync_interval) != swap_interval_) {
            swap_interval_ = static_cast<EGLint>(sync_interval);
            eglSwapInterval(display_, swap_interval_);
        }
        eglSwapBuffers(display_, surface_);
    }

private:
    link_ptr link_;
    EGLDisplay display_ = EGL_NO_DISPLAY;
    EGLSurface surface_ = EGL_NO_SURFACE;
    EGLint swap_interval_ = 1;
    GLuint vao_ = 0, pipeline_ = 0, draw_fbo_ = 0, scratch_[2] = {0, 0}, default_sampler_ = 0;
    GLint max_units_ = 0, max_uniform_ = 0, max_storage_ = 0;
    bool statistics_ = false;  // pipeline-statistics counters (4.6, or the extension)
    GLuint programs_[k_stage_count] = {};
    bool shaders_[k_stage_count] = {};
    std::vector<layout_element> attributes_;
    GLenum index_type_ = GL_UNSIGNED_SHORT;
    UINT index_size_ = 2, index_offset_ = 0;
    GLenum mode_ = GL_TRIANGLES;
    D3D11_PRIMITIVE_TOPOLOGY topology_ = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
    D3D11_BLEND_DESC blend_{};
    bool has_blend_ = false;
    FLOAT factor_[4] = {1, 1, 1, 1};
    UINT sample_mask_ = 0xFFFFFFFF;
    D3D11_DEPTH_STENCIL_DESC depth_{};
    bool has_depth_ = false;
    UINT stencil_ref_ = 0;
    D3D11_RASTERIZER_DESC raster_{};
    bool has_raster_ = false;
    gl_query* predicate_ = nullptr;
    com_ptr<ID3D11Predicate> predicate_object_;
    BOOL predicate_value_ = FALSE;
};

// ---------------------------------------------------------------- the immediate context's side

template <class T>
com_ptr<T> hold(T* p) {
    return com_ptr<T>(p);
}

class gl_immediate final : public native_context {
public:
    explicit gl_immediate(gl_device* d) : device_(d) { batch_.reserve(k_batch); }
    ~gl_immediate() override { submit(); }

    template <class F>
    void push(F&& f) {
        if (device_->on_thread()) {
            f(device_->gl());
            return;
        }
        batch_.emplace_back(std::forward<F>(f));
        if (batch_.size() >= k_batch) submit();
    }
    void submit() {
        if (!batch_.empty()) device_->post_batch(batch_);
    }
    template <class F>
    void wait_for(F&& f) {
        submit();
        device_->run_and_wait(std::forward<F>(f));
    }

    void set_resources(stage s, UINT start, UINT n, ID3D11ShaderResourceView* const* v) override {
        push([s, start, h = held<ID3D11ShaderResourceView>(v, n)](runner& g) mutable {
            g.resources(s, start, h.size(), h.data());
        });
    }
    void set_samplers(stage s, UINT start, UINT n, ID3D11SamplerState* const* v) override {
        push([s, start, h = held<ID3D11SamplerState>(v, n)](runner& g) mutable {
            g.samplers(s, start, h.size(), h.data());
        });
    }
    void set_constant_buffers(stage s, UINT start, UINT n, ID3D11Buffer* const* v) override {
        push([s, start, h = held<ID3D11Buffer>(v, n)](runner& g) mutable {
            g.constant_buffers(s, start, h.size(), h.data());
        });
    }
    void set_shader(stage s, ID3D11DeviceChild* c) override {
        push([s, p = hold(c)](runner& g) { g.shader(s, p.get()); });
    }
    void set_input_layout(ID3D11InputLayout* layout) override {
        push([p = hold(layout)](runner& g) {
            g.input_layout(p ? &static_cast<input_layout_impl*>(p.get())->elements : nullptr);
        });
    }
    void set_vertex_buffers(UINT start, UINT n, ID3D11Buffer* const* b, const UINT* strides,
                            const UINT* offsets) override {
        if (n == 1) {
            push([start, p = hold(b != nullptr ? b[0] : nullptr), st = strides[0],
                  of = offsets[0]](runner& g) {
                ID3D11Buffer* raw = p.get();
                g.vertex_buffers(start, 1, &raw, &st, &of);
            });
            return;
        }
        push([start, h = held<ID3D11Buffer>(b, n), st = std::vector<UINT>(strides, strides + n),
              of = std::vector<UINT>(offsets, offsets + n)](runner& g) mutable {
            g.vertex_buffers(start, h.size(), h.data(), st.data(), of.data());
        });
    }
    void set_index_buffer(ID3D11Buffer* b, DXGI_FORMAT f, UINT offset) override {
        push([p = hold(b), f, offset](runner& g) { g.index_buffer(p.get(), f, offset); });
    }
    void set_topology(D3D11_PRIMITIVE_TOPOLOGY t) override {
        push([t](runner& g) { g.topology(t); });
    }
    void set_unordered_access(UINT start, UINT n, ID3D11UnorderedAccessView* const* v) override {
        push([start, h = held<ID3D11UnorderedAccessView>(v, n)](runner& g) mutable {
            g.unordered(start, h.size(), h.data());
        });
    }
    void set_targets(UINT n, ID3D11RenderTargetView* const* v, ID3D11DepthStencilView* d) override {
        push([h = held<ID3D11RenderTargetView>(v, n), p = hold(d)](runner& g) mutable {
            g.targets(h.size(), h.data(), p.get());
        });
    }
    void set_blend(ID3D11BlendState* s, const FLOAT f[4], UINT mask) override {
        push([p = hold(s), f4 = std::array<FLOAT, 4>{f[0], f[1], f[2], f[3]}, mask](runner& g) {
            g.blend(p.get(), f4.data(), mask);
        });
    }
    void set_depth_stencil(ID3D11DepthStencilState* s, UINT ref) override {
        push([p = hold(s), ref](runner& g) { g.depth_stencil(p.get(), ref); });
    }
    void set_rasterizer(ID3D11RasterizerState* s) override {
        push([p = hold(s)](runner& g) { g.rasterizer(p.get()); });
    }
    void set_viewports(UINT n, const D3D11_VIEWPORT* v) override {
        if (n == 1) {
            push([vp = v[0]](runner& g) { g.viewports(1, &vp); });
            return;
        }
        push([vs = std::vector<D3D11_VIEWPORT>(v, v + n)](runner& g) {
            g.viewports(static_cast<UINT>(vs.size()), vs.data());
        });
    }
    void set_scissors(UINT n, const D3D11_RECT* r) override {
        push([rs = std::vector<D3D11_RECT>(r, r + n)](runner& g) {
            g.scissors(static_cast<UINT>(rs.size()), rs.data());
        });
    }
    void set_predication(ID3D11Predicate* p, BOOL value) override {
        push([q = hold(p), value](runner& g) { g.predication(q.get(), value); });
    }
    void clear_state() override {
        push([](runner& g) { g.reset(); });
    }

    void draw(bool indexed, UINT count, UINT instances, UINT start, INT base, UINT first) override {
        push([=](runner& g) { g.draw(indexed, count, instances, start, base, first); });
    }
    void draw_indirect(bool indexed, ID3D11Buffer* args, UINT offset) override {
        push([indexed, p = hold(args), offset](runner& g) {
            g.draw_indirect(indexed, g.buffer(p.get()), offset);
        });
    }
    void dispatch(UINT x, UINT y, UINT z) override {
        push([=](runner& g) { g.dispatch(x, y, z); });
    }
    void dispatch_indirect(ID3D11Buffer* args, UINT offset) override {
        push([p = hold(args), offset](runner& g) {
            g.dispatch_indirect(g.buffer(p.get()), offset);
        });
    }
    void clear_target(ID3D11RenderTargetView* v, const FLOAT c[4]) override {
        push([p = hold(v), c4 = std::array<FLOAT, 4>{c[0], c[1], c[2], c[3]}](runner& g) {
            g.clear_target(p.get(), c4);
        });
    }
    void clear_depth(ID3D11DepthStencilView* v, UINT flags, FLOAT depth, UINT8 stencil) override {
        push([p = hold(v), flags, depth, stencil](runner& g) {
            g.clear_depth(p.get(), flags, depth, stencil);
        });
    }
    void clear_unordered_uint(ID3D11UnorderedAccessView* v, const UINT values[4]) override {
        push([p = hold(v), v4 = std::array<UINT, 4>{values[0], values[1], values[2], values[3]}](
                 runner& g) { g.clear_unordered(p.get(), v4.data(), true); });
    }
    void clear_unordered_float(ID3D11UnorderedAccessView* v, const FLOAT values[4]) override {
        push([p = hold(v), v4 = std::array<FLOAT, 4>{values[0], values[1], values[2], values[3]}](
                 runner& g) { g.clear_unordered(p.get(), v4.data(), false); });
    }
    void copy_resource(ID3D11Resource* dst, ID3D11Resource* src) override {
        push([d = hold(dst), s = hold(src)](runner& g) { g.copy_resource(d.get(), s.get()); });
    }
    void copy_region(ID3D11Resource* dst, UINT dsub, UINT x, UINT y, UINT z, ID3D11Resource* src,
                     UINT ssub, const D3D11_BOX* box) override {
        const bool has_box = box != nullptr;
        const D3D11_BOX b = has_box ? *box : D3D11_BOX{};
        push([d = hold(dst), s = hold(src), dsub, x, y, z, ssub, has_box, b](runner& g) {
            g.copy_region(d.get(), dsub, x, y, z, s.get(), ssub, has_box ? &b : nullptr);
        });
    }
    void resolve(ID3D11Resource* dst, UINT dsub, ID3D11Resource* src, UINT ssub,
                 DXGI_FORMAT) override {
        push([d = hold(dst), s = hold(src), dsub, ssub](runner& g) {
            g.resolve(d.get(), dsub, s.get(), ssub);
        });
    }
    void update(ID3D11Resource* dst, UINT sub, const D3D11_BOX* box,
                std::vector<std::uint8_t> bytes, UINT, UINT) override {
        const bool has_box = box != nullptr;
        const D3D11_BOX b = has_box ? *box : D3D11_BOX{};
        push([d = hold(dst), sub, has_box, b, bytes = std::move(bytes)](runner& g) {
            g.update(d.get(), sub, has_box, b, bytes);
        });
    }
    void generate_mips(ID3D11ShaderResourceView* v) override {
        push([p = hold(v)](runner& g) { g.generate_mips(p.get()); });
    }
    void read_back(ID3D11Resource* r, UINT sub) override {
        wait_for([r, sub](runner& g) { g.read_back(r, sub); });
    }
    void write_up(ID3D11Resource* r, UINT sub, const std::uint8_t* bytes, SIZE_T size) override {
        push([p = hold(r), sub, copy = std::vector<std::uint8_t>(bytes, bytes + size)](runner& g) {
            g.write_up(p.get(), sub, copy);
        });
    }
    void begin(ID3D11Asynchronous* q) override {
        push([p = hold(q)](runner& g) { g.begin(p.get()); });
    }
    void end(ID3D11Asynchronous* q) override {
        push([p = hold(q)](runner& g) { g.end(p.get()); });
    }
    HRESULT get_data(ID3D11Asynchronous* q, void* data, UINT size) override {
        HRESULT hr = S_FALSE;
        wait_for([&](runner& g) { hr = g.get_data(q, data, size); });
        return hr;
    }
    void flush() override {
        submit();
        push([](runner&) { glFlush(); });
        submit();
    }

private:
    gl_device* device_;
    std::vector<command> batch_;
};

// ---------------------------------------------------------------- the device's thread

bool gl_device::start() {
    link_ = std::make_shared<gl_link>();
    link_->device = this;
    runner_ = std::make_unique<runner>(link_);
    thread_ = std::thread([this] { loop(); });
    std::unique_lock<std::mutex> lock(mutex_);
    started_.wait(lock, [&] { return start_state_ != 0; });
    if (start_state_ < 0) {
        lock.unlock();
        thread_.join();
        return false;
    }
    immediate_ = std::make_unique<gl_immediate>(this);
    return true;
}

void gl_device::stop() {
    if (!thread_.joinable()) return;
    if (immediate_) immediate_->submit();  // hands on what it gathered
    {
        std::lock_guard<std::mutex> hold(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

gl_device::~gl_device() {
    stop();
    if (link_) {
        std::lock_guard<std::mutex> hold(link_->mutex);
        link_->device = nullptr;
    }
}

void gl_device::loop() {
    pthread_setname_np(pthread_self(), "vmk::gl_thread");
    thread_id_ = std::this_thread::get_id();
    egl_context context;
    std::string why;
    const bool up = make_context(window_, &context, &why);
    if (!up) {
        debug_output::write(("gpu: no OpenGL device: " + why + "\n").c_str());
    } else {
        runner_->start(context.display, context.surface);
        windowed_ = context.surface != EGL_NO_SURFACE;
    }
    {
        std::lock_guard<std::mutex> hold(mutex_);
        start_state_ = up ? 1 : -1;
    }
    started_.notify_all();
    if (!up) return;
    std::vector<command> batch;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            sleeping_ = true;
            wake_.wait(lock, [&] { return !queue_.empty() || stopping_; });
            sleeping_ = false;
            if (queue_.empty()) break;  // stopping, and nothing left
            batch.swap(queue_);
        }
        for (command& c : batch) c(*runner_);
        batch.clear();  // drops the commands' references: objects may go now
    }
    runner_->stop();
    glFinish();
    drop_context(context);
}

template <class F>
void gl_device::post(F&& f) {
    if (on_thread()) {
        f(*runner_);
        return;
    }
    bool wake = false;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        queue_.emplace_back(std::forward<F>(f));
        wake = sleeping_;
    }
    if (wake) wake_.notify_one();
}

void gl_device::post_batch(std::vector<command>& batch) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (queue_.empty()) {
            queue_.swap(batch);
        } else {
            for (command& c : batch) queue_.push_back(std::move(c));
        }
        wake = sleeping_;
    }
    batch.clear();
    if (batch.capacity() < k_batch) batch.reserve(k_batch);
    if (wake) wake_.notify_one();
}

template <class F>
void gl_device::run_and_wait(F&& f) {
    if (on_thread()) {
        f(*runner_);
        return;
    }
    std::atomic<bool> done{false};
    post([&f, &done](runner& r) {
        f(r);
        done.store(true, std::memory_order_release);
        done.notify_one();
    });
    done.wait(false, std::memory_order_acquire);
}

native_context* gl_device::immediate() { return immediate_.get(); }

UINT gl_device::format_support(DXGI_FORMAT format) const {
    const gl::format f = gl::storage(format, false);
    const gl::format d = gl::storage(format, true);
    if (f.internal == 0 && d.internal == 0) return 0;
    UINT s = D3D11_FORMAT_SUPPORT_TEXTURE2D | D3D11_FORMAT_SUPPORT_MIP |
             D3D11_FORMAT_SUPPORT_CPU_LOCKABLE | D3D11_FORMAT_SUPPORT_TEXTURECUBE;
    if (d.depth) {
        s |= D3D11_FORMAT_SUPPORT_DEPTH_STENCIL | D3D11_FORMAT_SUPPORT_MULTISAMPLE_RENDERTARGET;
    }
    if (!f.depth && !f.compressed) {
        s |= D3D11_FORMAT_SUPPORT_TEXTURE1D | D3D11_FORMAT_SUPPORT_TEXTURE3D |
             D3D11_FORMAT_SUPPORT_SHADER_LOAD | D3D11_FORMAT_SUPPORT_SHADER_SAMPLE |
             D3D11_FORMAT_SUPPORT_BUFFER | D3D11_FORMAT_SUPPORT_RENDER_TARGET |
             D3D11_FORMAT_SUPPORT_MULTISAMPLE_RENDERTARGET;
        // Colour storage is bound as an image for unordered access.
        s |= D3D11_FORMAT_SUPPORT_TYPED_UNORDERED_ACCESS_VIEW;
        if (gl::vertex(format).size != 0) s |= D3D11_FORMAT_SUPPORT_IA_VERTEX_BUFFER;
        if (format == DXGI_FORMAT_R16_UINT || format == DXGI_FORMAT_R32_UINT) {
            s |= D3D11_FORMAT_SUPPORT_IA_INDEX_BUFFER;
        }
    }
    if (f.compressed) {
        s |= D3D11_FORMAT_SUPPORT_TEXTURE3D | D3D11_FORMAT_SUPPORT_SHADER_LOAD |
             D3D11_FORMAT_SUPPORT_SHADER_SAMPLE;
    }
    return s;
}

void gl_device::created(ID3D11Resource* resource) {
    const resource_base& r = *base_of(resource);
    if (r.usage != D3D11_USAGE_DYNAMIC && r.usage != D3D11_USAGE_STAGING) {
        return;  // realised at first use from its bytes, which stay as made
    }
    std::vector<gpu_bytes> first;
    first.reserve(r.subs.size());
    for (const subresource& s : r.subs) first.push_back(s.bytes);
    post([p = hold(resource), first = std::move(first)](runner& g) {
        if (base_of(p.get())->is_buffer()) {
            g.buffer(static_cast<ID3D11Buffer*>(p.get()), first[0].data());
        } else {
            g.texture(p.get(), &first);
        }
    });
}

HRESULT gl_device::present(ID3D11Resource* back_buffer, UINT sync_interval) {
    if (immediate_) {
        immediate_->wait_for([back_buffer, sync_interval](runner& g) {
            g.present(back_buffer, std::min(sync_interval, 4u));
        });
    }
    presents_.fetch_add(1, std::memory_order_relaxed);
    return S_OK;
}

gl_device* gl_of(ID3D11Device* device) {
    if (device == nullptr) return nullptr;
    auto* d = static_cast<device_impl*>(device);
    if (d->kind != backend_kind::gl) return nullptr;
    return static_cast<gl_device*>(d->native());
}

}  // namespace

std::unique_ptr<native_device> make_gl_device(HWND window) {
    auto d = std::make_unique<gl_device>(
        x11_window_of(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(window))));
    if (!d->start()) return nullptr;
    return d;
}

}  // namespace platform::gpu::detail

namespace platform::gpu {

int gl_storage_binding(UINT name) {
    // Storage bindings are few (GL promises 8; Mesa's software driver has
    // 80): views 0-7 take bindings 0-7, resources 0-7 of each stage follow.
    constexpr UINT views = 8;
    constexpr UINT resources = 8;
    constexpr UINT units = 16;
    constexpr UINT first_view = 96;
    if (name >= first_view && name < first_view + views) {
        return static_cast<int>(name - first_view);
    }
    if (name < units * k_stage_count && name % units < resources) {
        return static_cast<int>(views + name / units * resources + name % units);
    }
    return -1;
}

bool gl_available() {
    static const bool available = [] { return detail::make_gl_device(nullptr) != nullptr; }();
    return available;
}

bool gl_run_on_thread(ID3D11Device* device, const std::function<void()>& f) {
    detail::gl_device* d = detail::gl_of(device);
    if (d == nullptr) return false;
    ID3D11DeviceContext* ctx = nullptr;
    device->GetImmediateContext(&ctx);
    auto* imm = static_cast<detail::gl_immediate*>(d->immediate());
    imm->wait_for([&](detail::runner&) { f(); });
    ctx->Release();
    return true;
}

bool gl_draws_into_window(ID3D11Device* device) {
    detail::gl_device* d = detail::gl_of(device);
    return d != nullptr && d->windowed();
}

HRESULT gl_compile_blob(ID3D11Device* device, const void* blob, SIZE_T size, std::string* log) {
    detail::gl_device* d = detail::gl_of(device);
    shader_blob_info info;
    if (d == nullptr || FAILED(parse_shader_blob(blob, size, &info))) return E_INVALIDARG;
    std::string text;
    GLuint program = 0;
    d->run_and_wait([&](detail::runner&) {
        program = detail::compile(detail::shader_type(info.type()), info.glsl, &text);
        if (program != 0) glDeleteProgram(program);
    });
    if (log != nullptr) *log = text;
    return program != 0 ? S_OK : E_FAIL;
}

}  // namespace platform::gpu
