/*
 * Turns the text of a `.cube` file into a CubeLut, or into a status that says why not.
 * parseCubeFile() walks the contents line by line; readLine() strips the comment and picks a
 * reader by the first word, and the readers fill one local table. The size has to come before the
 * first row, because rows are counted against it. The caller's table is emptied at the start and
 * filled only once the whole file has passed.
 */
#include "effects/lut/cube_lut.h"
#include "effects/stage_status.h"
#include "platform/files.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

namespace rerovo_vuz::bytedance_cv {
namespace {

constexpr int kSmallestSize = 2;
constexpr int kLargestSize = 64;
/// Several times what the largest table needs. A file that fails is read again for every frame.
constexpr std::uint64_t kLargestFileBytes = std::uint64_t{64} << 20;

constexpr QLatin1StringView kInvalidCube("lut_filter_invalid_cube");

std::string_view trimmed(std::string_view text)
{
    constexpr std::string_view kBlanks = " \t\r\n";
    // A text of blanks alone comes out empty: everything is removed here, and the search below
    // then gives npos, which wraps to 0 when 1 is added.
    text.remove_prefix(std::min(text.find_first_not_of(kBlanks), text.size()));
    return text.substr(0, text.find_last_not_of(kBlanks) + 1);
}

/// Removes the first word of a trimmed text, and the blanks after it.
std::string_view takeWord(std::string_view& text)
{
    const std::string_view word = text.substr(0, text.find_first_of(" \t"));
    text = trimmed(text.substr(word.size()));
    return word;
}

/// The whole of `word`, with a decimal point whatever the user's locale.
template <class Number>
std::optional<Number> numberOf(std::string_view word)
{
    // from_chars() takes no leading plus, so it is dropped here. "+-5" keeps its plus and is
    // refused, where dropping it would let it pass as -5.
    if (word.starts_with('+') && !word.starts_with("+-"))
        word.remove_prefix(1);
    Number number{};
    const char* const begin = word.data();
    const char* const end = begin + word.size();
    const auto [stop, error] = std::from_chars(begin, end, number);
    return error == std::errc() && stop == end ? std::optional(number) : std::nullopt;
}

bool readTriple(std::string_view text, std::array<float, 3>& triple)
{
    for (float& value : triple) {
        // As a double, so that a number too small for a float counts as zero.
        const std::optional number = numberOf<double>(takeWord(text));
        // Negated so that a NaN, which from_chars() accepts, is refused along with the infinities.
        if (!number || !(std::abs(*number) <= std::numeric_limits<float>::max()))
            return false;
        value = static_cast<float>(*number);
    }
    return text.empty();
}

bool readSize(std::string_view text, CubeLut& lut)
{
    const int size = numberOf<int>(text).value_or(0);
    // The old size must be 0, so a second size line is refused. A missing or malformed number
    // counts as 0 and falls below the smallest size.
    return std::exchange(lut.size, size) == 0 && size >= kSmallestSize && size <= kLargestSize;
}

bool isFull(const CubeLut& lut)
{
    return std::ssize(lut.entries) == std::ptrdiff_t{lut.size} * lut.size * lut.size;
}

/// A table without a size yet has no room for a row.
bool readRow(std::string_view text, CubeLut& lut)
{
    std::array<float, 3> colour{};
    if (isFull(lut) || !readTriple(text, colour))
        return false;
    lut.entries.push_back({colour[0], colour[1], colour[2], 0});
    return true;
}

bool readLine(std::string_view line, CubeLut& lut, QString& status)
{
    line = trimmed(line.substr(0, line.find('#')));
    std::string_view rest = line;
    const std::string_view keyword = takeWord(rest);
    if (keyword.empty() || keyword == "TITLE")
        return true;
    if (keyword == "LUT_1D_SIZE")
        return fail(status, "lut_filter_unsupported_cube");

    // An unknown keyword ends up in readRow(), where it fails as a number.
    const bool understood = keyword == "LUT_3D_SIZE" ? readSize(rest, lut)
                          : keyword == "DOMAIN_MIN"  ? readTriple(rest, lut.domainMin)
                          : keyword == "DOMAIN_MAX"  ? readTriple(rest, lut.domainMax)
                                                     : readRow(line, lut);
    return understood || fail(status, kInvalidCube);
}

} // namespace

bool parseCubeFile(const std::string& path, CubeLut& lut, QString& status)
{
    lut = {};
    if (path.empty())
        return fail(status, "lut_filter_path_empty");
    std::string contents;
    if (const Status read = platform::files()->readRegularFile(path, kLargestFileBytes, contents); read.failed())
        return read == status::kFileTooLarge ? fail(status, kInvalidCube) : fail(status, "lut_filter_file_not_found");

    CubeLut parsed;
    for (std::string_view text(contents); !text.empty();) {
        const std::string_view line = text.substr(0, text.find('\n'));
        if (!readLine(line, parsed, status))
            return false;
        text.remove_prefix(std::min(line.size() + 1, text.size()));
    }
    // A table without a size counts as full, with 0 entries of 0, so the size is tested on its
    // own. The domain's minimum must be below its maximum on each axis.
    if (parsed.size == 0 || !isFull(parsed) || !std::ranges::equal(parsed.domainMin, parsed.domainMax, std::less()))
        return fail(status, kInvalidCube);
    lut = std::move(parsed);
    return succeed(status);
}

} // namespace rerovo_vuz::bytedance_cv
