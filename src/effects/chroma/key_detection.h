#pragma once

#include "effects/chroma/image_view.h"

#include <memory>
#include <optional>

namespace rerovo_vuz::bytedance_cv {

enum class BackdropKind {
    None = 0,
    /// One region that covers much of the picture.
    Wide = 1,
    /// A smaller region along an edge, or several of one colour.
    Partial = 2,
};

struct KeyColorDetection {
    Rgb8 color = kPureGreen;
    /// From 0 to 1.
    float confidence = 0;
    BackdropKind kind = BackdropKind::None;
    /// A darker shade of the backdrop: the part that lies in shadow.
    std::optional<Rgb8> secondary;
    /// Green or Blue, when something was found.
    KeyMode modeUsed = KeyMode::None;

    bool accepted() const { return kind != BackdropKind::None && confidence >= 0.12f; }
};

/// Finds the backdrop: a large, fairly uniform, strongly green or blue area that reaches the edges of the picture.
/// Only storage is kept between calls, so that none but the first allocates.
class KeyColorDetector {
public:
    KeyColorDetector();
    ~KeyColorDetector();

    KeyColorDetection detectChromaKeyColor(RgbaView image, KeyMode mode);

private:
    class Search;

    std::unique_ptr<Search> m_search;
};

} // namespace rerovo_vuz::bytedance_cv
