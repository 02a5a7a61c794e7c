/*
 * Checks the JSON that queryAudioInputInventory returns for a camera id and a schema number, using
 * simulated microphones. One test compares whole documents as text, so key order and number
 * spelling count, and then follows the revision number as a microphone is added. The other gathers
 * the code reported for each kind of unusable input. Microphones are set up before the query that
 * should list them, because a query is expected to show the devices of that moment.
 */
#include "audio/input_inventory.h"
#include "base/qt_json.h"
#include "support/printers.h"
#include "support/simulated_microphones.h"

#include <QJsonArray>
#include <gmock/gmock.h>

namespace rerovo_vuz::recording {
namespace {

using platform::PcmFormat;

QJsonObject inventory(const std::string& cameraId, int schema)
{
    return parseJsonObject(QString::fromStdString(queryAudioInputInventory(cameraId, schema)));
}

TEST(Inventory, ListsInOrderAndCountsChangesAcrossBothSchemas)
{
    test::SimulatedMicrophones microphones;
    // "b" is added before "a", yet both documents list "a" first, so the order of adding does not
    // decide the order of the list.
    microphones.add({.format = PcmFormat::floating(96'000, 6), .name = "Desk", .endpointId = "b"});
    microphones.add({.format = PcmFormat::integer(44'100, 1), .name = "Cam", .cameraId = "listed", .endpointId = "a"});

    // In schema 2 the six-channel input is usable: its native format keeps the 6 channels, and its
    // capture format has 2.
    EXPECT_EQ(queryAudioInputInventory("listed", 2),
              R"({"schema":2,"camera_id":"listed","inventory_revision":"1",)"
              R"("camera_builtin_input_id":"windows-mmdevice:a","inputs":[)"
              R"({"input_id":"windows-mmdevice:a","display_name":"Cam","kind":"camera_builtin","available":true,)"
              R"("availability_code":"available",)"
              R"("native_format":{"sample_rate_hz":44100,"channels":1,"sample_format":"pcm_s16","interleaved":true},)"
              R"("capture_format":{"sample_rate_hz":44100,"channels":1,"sample_format":"pcm_f32","interleaved":true}},)"
              R"({"input_id":"windows-mmdevice:b","display_name":"Desk","kind":"external","available":true,)"
              R"("availability_code":"available",)"
              R"("native_format":{"sample_rate_hz":96000,"channels":6,"sample_format":"pcm_f32","interleaved":true},)"
              R"("capture_format":{"sample_rate_hz":96000,"channels":2,"sample_format":"pcm_f32","interleaved":true})"
              R"(}]})");
    // Schema 1 reports the same six-channel input as unavailable, with a null native format. The
    // revision stays at 1, because asking again, even in the other schema, is not a change.
    EXPECT_EQ(queryAudioInputInventory("listed", 1),
              R"({"schema":1,"camera_id":"listed","inventory_revision":"1",)"
              R"("camera_builtin_input_id":"windows-mmdevice:a","inputs":[)"
              R"({"input_id":"windows-mmdevice:a","display_name":"Cam","kind":"camera_builtin","available":true,)"
              R"("availability_code":"available",)"
              R"("native_format":{"sample_rate_hz":44100,"channels":1,"sample_format":"pcm_s16"}},)"
              R"({"input_id":"windows-mmdevice:b","display_name":"Desk","kind":"external","available":false,)"
              R"("availability_code":"unsupported_format","native_format":null}]})");

    // Two inputs now claim one camera, so no built-in id can be named. The revision rises once for
    // both schemas, while "other", asked about here for the first time, starts its own count at 1.
    microphones.add({.cameraId = "listed"});
    EXPECT_EQ(inventory("listed", 1)["inventory_revision"], "2");
    EXPECT_EQ(inventory("listed", 2)["inventory_revision"], "2");
    EXPECT_TRUE(inventory("listed", 2)["camera_builtin_input_id"].isNull()) << "either could be the camera's";
    EXPECT_EQ(inventory("other", 2)["inventory_revision"], "1");
}

TEST(Inventory, SaysWhyAnInputCannotBeUsed)
{
    test::SimulatedMicrophones microphones;
    microphones.add()->refuse(status::kAccessDenied);
    microphones.add()->refuse(status::kAudioDeviceInUse);
    microphones.add()->refuse(status::kFail);
    microphones.add()->setDisabled(true);
    microphones.add({PcmFormat::integer(48'000, 2, 24)});
    microphones.add({PcmFormat::floating(48'000, 7)});
    // Eight microphones yield seven codes: the two that share an endpoint id are merged into one
    // ambiguous entry.
    microphones.add({.endpointId = "twin"});
    microphones.add({.endpointId = "twin"});

    QStringList codes;
    const QJsonObject document = inventory("", 2);
    for (const QJsonValue input : document["inputs"].toArray()) {
        EXPECT_EQ(input["available"], false);
        codes << input["availability_code"].toString();
    }
    EXPECT_THAT(codes,
                testing::ElementsAre("permission_denied", "device_busy", "device_unavailable", "device_unavailable",
                                     "unsupported_format", "unsupported_format", "identity_ambiguous"));
}

} // namespace
} // namespace rerovo_vuz::recording
