#pragma once

#include "preview/graphics_faults.h"
#include "support/printers.h"
#include "support/wait.h"

#include <QColor>
#include <QImage>
#include <QWidget>
#include <gmock/gmock.h>

#include <array>
#include <cstdlib>

// Frames to show, and ways to look at what a widget makes of them.

inline void PrintTo(const QColor& value, std::ostream* out)
{
    *out << '(' << value.red() << ", " << value.green() << ", " << value.blue() << ')';
}

namespace rerovo_vuz::test {

struct Yuv {
    int y, u, v;
};

// In limited range.
inline constexpr Yuv kRed{81, 90, 240};
inline constexpr Yuv kGreen{145, 54, 34};
inline constexpr Yuv kBlue{41, 240, 110};
inline constexpr Yuv kWhite{235, 128, 128};
inline constexpr Yuv kBlack{16, 128, 128};

/// Top left, top right, bottom left, bottom right.
inline QByteArray quadrantFrame(QSize size, const std::array<Yuv, 4>& colors)
{
    const auto colorAt = [&](int x, int y) { return colors[(y >= size.height() / 2) * 2 + (x >= size.width() / 2)]; };
    QByteArray frame;
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x)
            frame.append(static_cast<char>(colorAt(x, y).y));
    }
    for (int y = 0; y < size.height(); y += 2) {
        for (int x = 0; x < size.width(); x += 2)
            frame.append(static_cast<char>(colorAt(x, y).u)).append(static_cast<char>(colorAt(x, y).v));
    }
    return frame;
}

inline QByteArray plainFrame(QSize size, Yuv color)
{
    return quadrantFrame(size, {color, color, color, color});
}

/// Often enough to get past the OpenGL view's warm-up.
void showFrame(auto& view, const QByteArray& frame, QSize size)
{
    for (int count = 0; count < 5; ++count)
        view.onFrameReceived(frame, size.width(), size.height());
}

inline void showWindow(QWidget& window, QSize size)
{
    window.resize(size);
    window.show();
    deliverPendingEvents();
}

/// Takes the widget's graphics resources away, as moving to another window does. Delete the widget first.
inline void moveInto(QWidget& window, QWidget& widget)
{
    widget.setParent(&window);
    widget.move(0, 0);
    widget.show();
    showWindow(window, widget.size());
}

/// With the overlay child, in logical pixels.
class Screenshot {
public:
    explicit Screenshot(QWidget& widget)
        : m_image(widget.grab().toImage())
    {
    }

    QColor at(int x, int y) const { return m_image.pixelColor(QPoint(x, y) * m_image.devicePixelRatio()); }

    /// From the middle of each quarter of `area`, in the order of quadrantFrame().
    std::array<QColor, 4> quadrants(const QRect& area) const
    {
        const auto part = [&](int x, int y) {
            return at(area.x() + area.width() * x / 4, area.y() + area.height() * y / 4);
        };
        return {part(1, 1), part(3, 1), part(1, 3), part(3, 3)};
    }

    const QImage& image() const { return m_image; }

private:
    QImage m_image;
};

MATCHER_P(IsNear, color, "is near " + testing::PrintToString(QColor(color)))
{
    const QColor expected(color);
    return std::abs(arg.red() - expected.red()) <= 2 && std::abs(arg.green() - expected.green()) <= 2
        && std::abs(arg.blue() - expected.blue()) <= 2;
}

inline auto areNear(const QColor& a, const QColor& b, const QColor& c, const QColor& d)
{
    return testing::ElementsAre(IsNear(a), IsNear(b), IsNear(c), IsNear(d));
}

[[nodiscard]] inline bool comesToShow(QWidget& widget, QPoint where, const QColor& color)
{
    return eventually([&] { return testing::Value(Screenshot(widget).at(where.x(), where.y()), IsNear(color)); });
}

class ScopedGraphicsFault {
public:
    explicit ScopedGraphicsFault(const char* reason) { injectGraphicsFault(reason); }
    ScopedGraphicsFault(const ScopedGraphicsFault&) = delete;
    ScopedGraphicsFault& operator=(const ScopedGraphicsFault&) = delete;
    ~ScopedGraphicsFault() { injectGraphicsFault({}); }
};

} // namespace rerovo_vuz::test
