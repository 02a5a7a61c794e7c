/*
 * Collects log lines in one list for the whole process, to which a sink appends and from which the
 * queries filter a copy. The constructor empties that list before it installs the sink, and the
 * destructor puts the previous sink back.
 */
#include "support/log_capture.h"

#include "base/guarded.h"
#include "base/immortal.h"
#include "support/wait.h"

namespace rerovo_vuz::test {
namespace {

Immortal<Guarded<std::vector<std::string>>> captured;

bool capture(const char* levelName, const std::string& message)
{
    captured->with([&](auto& lines) { lines.push_back(levelName + (' ' + message)); });
    return false; // To the console as well, where it explains a failed test.
}

} // namespace

LogCapture::LogCapture()
{
    clear();
    m_previous = setLogSink(capture);
}

LogCapture::~LogCapture()
{
    setLogSink(m_previous);
}

std::vector<std::string> LogCapture::lines(std::string_view text) const
{
    std::vector<std::string> lines = captured->get();
    // An empty `text` is found at position 0 of any line, so the default argument keeps them all.
    std::erase_if(lines, [&](const std::string& line) { return line.find(text) == std::string::npos; });
    return lines;
}

bool LogCapture::waitFor(std::string_view text) const
{
    return eventually([&] { return contains(text); });
}

void LogCapture::clear()
{
    captured->set({});
}

} // namespace rerovo_vuz::test
