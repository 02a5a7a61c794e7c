#pragma once

#include "platform/libraries.h"

#include <functional>
#include <string>
#include <vector>

namespace rerovo_vuz::test {

/// Points the library at the stand-in effect SDK, and sits between the two. Functions are named without their common
/// prefix, as "process_texture". One at a time; any thread.
class EffectSdkSpy {
public:
    EffectSdkSpy();
    EffectSdkSpy(const EffectSdkSpy&) = delete;
    EffectSdkSpy& operator=(const EffectSdkSpy&) = delete;
    ~EffectSdkSpy();

    /// The function is not exported. Takes effect when the SDK is next loaded.
    void hide(const std::string& function);
    /// The function returns `result` and does nothing.
    void fail(const std::string& function, int result);
    /// `action` runs ahead of each call of the function.
    void before(const std::string& function, std::function<void()> action);
    void clearFaults();

    /// The calls since the last take, each as the name and the arguments that matter, with paths cut to their last
    /// part: "composer_update_node beauty_IOS_lite smooth 0.4".
    std::vector<std::string> takeCalls();

private:
    std::shared_ptr<platform::Libraries> m_real;
};

} // namespace rerovo_vuz::test
