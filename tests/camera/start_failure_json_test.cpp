#include "camera/start_failure.h"
#include "support/printers.h"

#include <gtest/gtest.h>

namespace rerovo_vuz::test {
namespace {

TEST(StartFailureJson, SortsKeysAndNeverTrustsEmbeddedJson)
{
    CameraStartFailureInfo failure = makeTemporarilyUnavailableStartFailure("c", "s", "m");
    failure.nativeDomain = "HRESULT";
    failure.processesJson = R"([{"pid":4,"name":"a"}])";
    failure.detailsJson = "[]";
    EXPECT_EQ(cameraStartFailureToJson(failure),
              R"({"category":"temporarily_unavailable","code":"c","message":"m","native_domain":"HRESULT",)"
              R"("processes":[{"name":"a","pid":4}],"recoverable":true,"stage":"s"})");

    failure = {.category = CameraStartFailureCategory{7}, .processesJson = "not JSON"};
    EXPECT_EQ(cameraStartFailureToJson(failure),
              R"({"category":"internal_error","code":"","details":{},"message":"","processes":[],)"
              R"("recoverable":false,"stage":""})");
}

} // namespace
} // namespace rerovo_vuz::test
