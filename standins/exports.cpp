// The stand-in's side of the effect SDK boundary. It finds no faces: it treats the whole picture as skin, and its
// reshaping is a plain warp about the centre. A handle is used by one thread; different handles are independent.

#include "base/export.h"
#include "beauty_renderer.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace standin {
namespace {

constexpr int kOk = 0;
constexpr int kFailed = -1;

// The value at which the two eye keys leave the picture unwarped.
constexpr float kNeutralReshape = 0.5f;

int result(bool succeeded)
{
    return succeeded ? kOk : kFailed;
}

/// Each whitening package leans towards another hue.
std::array<float, 3> whiteningTint(std::string_view package)
{
    // Only the end of the path is compared, so the packages may lie in any directory.
    if (package.ends_with("beauty_IOS_lengbai_lite"))
        return {0.55f, 0.7f, 0.9f};
    if (package.ends_with("beauty_IOS_fenbai_lite"))
        return {0.85f, 0.65f, 0.75f};
    if (package.ends_with("beauty_IOS_rosy_lite"))
        return {0.9f, 0.45f, 0.5f};
    return {0.7f, 0.7f, 0.7f};
}

/// False for an unknown key.
bool addToLook(Look& look, std::string_view package, std::string_view key, float value)
{
    const auto bulge = [&](float across, float upright) {
        look.bulge[0] += across;
        look.bulge[1] += upright;
    };
    if (key == "smooth") {
        // Smoothing, sharpness and clarity are replaced, not summed: if several packages set one
        // of them, the last package in path order wins. Whitening and bulge add up over all
        // packages.
        look.smoothing = value;
    } else if (key == "sharp") {
        look.sharpness = value;
    } else if (key == "clear") {
        look.clarity = value;
    } else if (key == "whiten") {
        // With 0.5 for the first package of whiteningTint(), this adds 0.275, 0.35 and 0.45 to the
        // three channels.
        std::ranges::transform(look.whitening, whiteningTint(package), look.whitening.begin(),
                               [&](float sum, float tint) { return sum + tint * value; });
    } else if (key == "Internal_Deform_Eye") {
        // It only ever enlarges, because the host switches this key off with 0 rather than with its neutral value.
        const float enlargement = 0.5f * std::max(0.0f, value - kNeutralReshape);
        bulge(enlargement, enlargement);
    } else if (key == "Internal_EyeWidth") {
        // Works in both directions: 1 gives 0.2 across and 0 gives -0.2, while 0.5 changes
        // nothing.
        bulge(0.4f * (value - kNeutralReshape), 0);
    } else if (key == "Face_ALL_nature") {
        bulge(-0.08f * value, 0);
    } else if (key == "Face_ALL_girl") {
        bulge(-0.15f * value, -0.05f * value);
    } else if (key == "Face_ALL_boy") {
        bulge(-0.05f * value, 0.08f * value);
    } else {
        return false;
    }
    return true;
}

struct Instance {
    using Parameters = std::map<std::string, float>;

    // Built afresh from the stored parameters on each call, so a changed value or package list
    // shows in the next frame without further bookkeeping.
    Look look() const
    {
        Look look;
        for (const auto& [package, parameters] : packages) {
            for (const auto& [key, value] : parameters)
                addToLook(look, package, key, value);
        }
        // After one or three quarter turns, across and upright trade places in the texture, so the
        // two bulge factors do as well. After two turns the axes are the same again.
        if (quarterTurns % 2 != 0)
            std::swap(look.bulge[0], look.bulge[1]);
        return look;
    }

    // Empty until bef_effect_ai_init(), because constructing it needs the loaded functions and a
    // current context.
    std::optional<BeautyRenderer> renderer;
    // Maps the path of each active package to the values set for its keys.
    std::map<std::string, Parameters> packages;
    int width = 0;
    int height = 0;
    int quarterTurns = 0;
};

Instance& instance(void* handle)
{
    return *static_cast<Instance*>(handle);
}

} // namespace

// C linkage keeps the exported names unmangled although the functions stand inside a namespace.
#define STANDIN_EXPORT extern "C" REROVO_VUZ_EXPORT int

STANDIN_EXPORT bef_effect_ai_load_egl_library_with_func(ProcLookup lookup)
{
    return result(loadEgl(lookup));
}

STANDIN_EXPORT bef_effect_ai_load_glesv2_library_with_func(ProcLookup lookup)
{
    return result(loadGles(lookup));
}

STANDIN_EXPORT bef_effect_ai_create(void** handle)
{
    *handle = new Instance;
    return kOk;
}

STANDIN_EXPORT bef_effect_ai_destroy(void* handle)
{
    // This also destroys the renderer, which frees its GL objects only if its own context is
    // current here.
    delete &instance(handle);
    return kOk;
}

STANDIN_EXPORT bef_effect_ai_set_render_api(void*, int api)
{
    return result(api == 1);
}

STANDIN_EXPORT bef_effect_ai_set_width_height(void* handle, int width, int height)
{
    instance(handle).width = width;
    instance(handle).height = height;
    return result(width > 0 && height > 0);
}

STANDIN_EXPORT bef_effect_ai_init(void* handle, int width, int height, const char*, const char*)
{
    // A repeated call destroys the earlier renderer before making the new one in the context that
    // is current now.
    if (!instance(handle).renderer.emplace().isUsable())
        return kFailed;
    return bef_effect_ai_set_width_height(handle, width, height);
}

STANDIN_EXPORT bef_effect_ai_set_orientation(void* handle, int orientation)
{
    // Counted in quarter turns from 0 to 3, not in degrees.
    instance(handle).quarterTurns = orientation;
    return result(orientation >= 0 && orientation <= 3);
}

STANDIN_EXPORT bef_effect_ai_composer_set_nodes(void* handle, const char** paths, int count)
{
    // The new list replaces the old one. A package in both keeps its values, a new one starts with
    // none, and one that was dropped loses its values, so adding it again later starts it empty.
    decltype(Instance::packages) packages;
    for (int i = 0; i < count; ++i)
        packages[paths[i]] = instance(handle).packages[paths[i]];
    instance(handle).packages = std::move(packages);
    return kOk;
}

STANDIN_EXPORT bef_effect_ai_composer_update_node(void* handle, const char* path, const char* key, float value)
{
    const auto package = instance(handle).packages.find(path);
    // The value is first tried on a scratch look, which tells whether the key is known. Only known
    // keys are stored, which is why Instance::look() can ignore the result of addToLook().
    Look trial;
    if (package == instance(handle).packages.end() || !addToLook(trial, path, key, value))
        return kFailed;
    package->second[key] = value;
    return kOk;
}

STANDIN_EXPORT bef_effect_ai_process_texture(void* handle, unsigned input, unsigned output, double)
{
    const Instance& self = instance(handle);
    // Before bef_effect_ai_init() there is no renderer, and the call fails without touching GL.
    return result(self.renderer && self.renderer->draw(input, output, self.width, self.height, self.look()));
}

// Without modes, resources to load, faces to find or memory of earlier frames, these have nothing to do.

STANDIN_EXPORT bef_effect_ai_composer_set_mode(void*, int, int)
{
    return kOk;
}

STANDIN_EXPORT bef_effect_ai_load_resource_with_timeout(void*, int)
{
    return kOk;
}

STANDIN_EXPORT bef_effect_ai_algorithm_texture(void*, unsigned, double)
{
    return kOk;
}

STANDIN_EXPORT bef_effect_ai_clean_pipeline_processor_task(void*)
{
    return kOk;
}

} // namespace standin
