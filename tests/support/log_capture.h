#pragma once

#include "base/logging.h"

#include <string>
#include <string_view>
#include <vector>

namespace rerovo_vuz::test {

/// Collects what the library logs during its life, each line as "LEVEL text". One at a time.
class LogCapture {
public:
    LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    ~LogCapture();

    /// The lines that contain `text`.
    std::vector<std::string> lines(std::string_view text = {}) const;
    bool contains(std::string_view text) const { return !lines(text).empty(); }
    [[nodiscard]] bool waitFor(std::string_view text) const;
    void clear();

private:
    LogSink m_previous;
};

} // namespace rerovo_vuz::test
