#include "camera/camera.h"
#include "camera/settings_store.h"

#include <gtest/gtest.h>

#include <cmath>

namespace rerovo_vuz {
namespace {

TEST(SettingsStore, OnlyAChangeThatAltersWhatIsShownRaisesTheStructuralRevision)
{
    enum Kind { Nothing, Parameter, Structure };
    int notifications = 0;
    SettingsStore store([&] { ++notifications; });
    const std::pair<std::function<void()>, Kind> steps[] = {
        {[&] { store.setBeautyParams(0.5F, 0, 0, 0); }, Parameter},
        {[&] { store.setBeautyParams(0.5F, 0.5F, 0, 0); }, Structure},
        {[&] { store.setBeautyParams(0.5F, 0.5F, 0, 0); }, Nothing},
        {[&] { store.setReshapeParams(0.1F, 0); }, Parameter},
        {[&] { store.setBeautyWhiten(NAN); }, Parameter},
        {[&] { store.setBeautyWhiten(NAN); }, Parameter},
        {[&] { store.setBeautyWhitenMode(7); }, Structure},
        {[&] { store.setBeautyWhitenMode(0); }, Nothing},
        {[&] { store.setFaceMode(1, 0.5F); }, Structure},
        {[&] { store.setFaceMode(1, 0.6F); }, Parameter},
        {[&] { store.setFinalFrameTransform(false, false, 45); }, Nothing},
        {[&] { store.setFinalFrameTransform(false, false, -90); }, Structure},
        {[&] { store.setFinalFrameTransform(false, false, 270); }, Nothing},
        {[&] { store.setVirtualBackgroundFilter("", 0); }, Parameter},
        {[&] { store.setVirtualBackgroundFilter("a.cube", 0); }, Structure},
        {[&] { store.setVirtualBackgroundFilter("a.cube", 0.2F); }, Structure},
        {[&] { store.setVirtualBackgroundFilter("a.cube", 0.3F); }, Parameter},
        // The first call counts even though its value is the default.
        {[&] { store.setGreenScreenAutoColor(false); }, Structure},
        {[&] { store.setGreenScreenAutoColor(false); }, Nothing},
        {[&] { store.setGreenScreenColor(-5, 300, 128); }, Structure},
        {[&] { store.setGreenScreenColor(0, 255, 128); }, Nothing},
        {[&] { store.setGreenScreenAutoColor(false); }, Nothing},
        {[&] { store.setGreenScreenAutoColor(true); }, Structure},
        {[&] { store.setGreenScreenParamI(3, 1); }, Structure},
        {[&] { store.setGreenScreenParamI(3, 1); }, Nothing},
        {[&] { store.setGreenScreenSettings(store.greenScreenSettings()); }, Nothing},
        {[&] { store.retryBeautyEffect(); }, Nothing},
    };
    for (int index = 0; const auto& [step, kind] : steps) {
        SCOPED_TRACE(index++);
        const EffectRequestSnapshot before = store.effectRequestSnapshot();
        notifications = 0;

        step();

        const EffectRequestSnapshot after = store.effectRequestSnapshot();
        EXPECT_EQ(notifications, kind != Nothing);
        EXPECT_EQ(after.settingsRevision - before.settingsRevision, kind != Nothing);
        EXPECT_EQ(after.structuralRevision - before.structuralRevision, kind == Structure);
    }
    EXPECT_FALSE(store.greenScreenSettings().manualColor);
    EXPECT_EQ(store.effectRequestSnapshot().retryRevision, 1U);
}

TEST(FaceTargets, TheHostYieldsToTrackingAndANewFormatClearsBoth)
{
    Camera camera;
    camera.setSelectedFaceTarget(1, 10, 20, 30, 40);
    camera.setSelectedFaceTarget(2, 1, 2, 3, 4);
    EXPECT_EQ(camera.selectedFaceTarget(),
              (FaceTargetSnapshot{{.bottom = 40, .right = 30, .top = 20, .left = 10}, 1, true}));

    camera.setLightLinkageSelectedFaceTarget(0, 1, 2, 3, 4);
    camera.updateLightLinkageSelectedFaceTarget(5, 2, 3, 4, 5);
    EXPECT_EQ(camera.lightLinkageSelectedFaceTarget().index, 5);
    EXPECT_TRUE(camera.lightLinkageSelectedFaceTargetUserLocked());

    camera.setRequestedResolution(640, 480, 30);
    EXPECT_EQ(camera.selectedFaceTarget(), FaceTargetSnapshot());
    EXPECT_EQ(camera.lightLinkageSelectedFaceTarget(), FaceTargetSnapshot());
    EXPECT_FALSE(camera.lightLinkageSelectedFaceTargetUserLocked());
}

} // namespace
} // namespace rerovo_vuz
