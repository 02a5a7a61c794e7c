#include "effects/effect_settings.h"

#include <gtest/gtest.h>

#include <cmath>

namespace rerovo_vuz::test {
namespace {

TEST(EffectSettings, BeautyIsActiveOnlyWhenItWouldShow)
{
    const std::pair<BeautyEffectSettings, bool> cases[] = {
        {{}, false},
        {{.masterIntensity = 0.3f}, false},
        {{.smooth = 0.00005f}, false},
        {{.smooth = NAN}, false},
        {{.whitenMode = 0, .whiten = 1}, false},
        {{.whitenMode = 5, .whiten = 1}, false},
        {{.faceMode = 4}, false},
        {{.reshapeEnabled = true}, true},
        {{.whitenMode = 4, .whiten = 1}, true},
        {{.slimEye = -0.5f}, true},
        {{.faceMode = 3}, true},
    };
    for (const auto& each : cases)
        EXPECT_EQ(beautyEffectSettingsActive(each.first), each.second) << "case " << &each - cases;
}

} // namespace
} // namespace rerovo_vuz::test
