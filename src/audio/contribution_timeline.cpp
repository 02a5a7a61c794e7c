/*
 * Keeps a queue of stretches in time order with the tokens heard in each: append() extends it at
 * the back, take() reads a range and drops what has ended, both under one lock.
 */
#include "audio/contribution_timeline.h"

namespace rerovo_vuz::recording {
namespace {

constexpr std::size_t kMostRecords = 256;

} // namespace

bool ContributionTimeline::append(Ticks start, Ticks end, const AudioContributionTokens& tokens)
{
    const std::lock_guard lock(m_mutex);
    if (start >= end || start < m_lastEnd)
        return false;

    // Unchanged sound costs one record however long it lasts: 0 to 10 and 10 to 20 with the same
    // tokens become 0 to 20.
    if (!m_records.empty() && m_records.back().end == start && m_records.back().tokens == tokens) {
        m_records.back().end = end;
    } else if (tokens != AudioContributionTokens{}) {
        // Silence takes no record and only moves m_lastEnd on, so it passes even when the queue is
        // full.
        if (m_records.size() >= kMostRecords)
            return false;
        m_records.push_back({start, end, tokens});
    }
    m_lastEnd = end;
    return true;
}

AudioContributionTokens ContributionTimeline::take(Ticks start, Ticks end)
{
    const std::lock_guard lock(m_mutex);
    AudioContributionTokens heard{};
    for (const AudioContributionRecord& record : m_records) {
        if (record.start >= end)
            break;
        for (std::size_t input = 0; input < kMostInputs; ++input) {
            if (record.end > start && record.tokens[input] != 0)
                heard[input] = record.tokens[input];
        }
    }
    while (!m_records.empty() && m_records.front().end <= end)
        m_records.pop_front();
    return heard;
}

} // namespace rerovo_vuz::recording
