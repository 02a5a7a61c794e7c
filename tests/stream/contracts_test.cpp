/*
 * Pins the JSON contract texts that the stream publishes, so that an edit to a text has to be
 * matched by an edit here.
 */
#include "base/qt_json.h"
#include "stream/video_stream.h"
#include "support/printers.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace rerovo_vuz::test {
namespace {

TEST(Contracts, TheShortOnesKeepTheirExactText)
{
    // The expected text length comes first, then the number of top-level members. A changed word
    // of equal length would pass.
    const std::tuple<QString, int, int> contracts[] = {
        {VideoStream::runtimeContractJson(), 1256, 34},
        {VideoStream::formatTransactionContractJson(), 585, 11},
        {VideoStream::recordingAudioDeferredStartContractJson(), 578, 13},
    };
    for (const auto& [text, length, members] : contracts) {
        EXPECT_EQ(text.size(), length);
        EXPECT_EQ(parseJsonObject(text).size(), members);
    }
}

TEST(Contracts, TheAudioContractKeepsItsMembersInOrder)
{
    const QString text = VideoStream::recordingAudioContractJson();
    QStringList members;
    // A line break and exactly two spaces pick out the top level of the indented text. The raw
    // text is searched because a parsed QJsonObject sorts its keys and would lose the order.
    for (const auto& match : QRegularExpression("\n  \"(\\w+)\":").globalMatch(text))
        members << match.captured(1);

    EXPECT_EQ(members.join(' '),
              "schema contract_id contract_revision contract_state implementation_state runtime_key "
              "runtime_support_schema planned_runtime_support_schema descriptor_is_capability planned_api "
              "planned_signals schemas identity request_rules generation_sources snapshot_read_rules mixing "
              "error_categories lifecycle legacy implementation_boundary schema_language");
    EXPECT_EQ(parseJsonObject(text).value("contract_revision"), 3);
}

} // namespace
} // namespace rerovo_vuz::test
