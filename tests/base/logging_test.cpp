#include "base/json_text.h"
#include "base/logging.h"
#include "support/log_capture.h"
#include "support/test_clock.h"

#include <gmock/gmock.h>

namespace rerovo_vuz::test {
namespace {

using testing::ElementsAre;

TEST(Logging, NamesLevelsAndTidiesLines)
{
    const LogCapture log;
    const std::string longText(5000, 'x');

    logFormat(LogLevel::Debug, "n=%d f=%.1f", 5, 0.5);
    logMessage(LogLevel::Warning, "line\r\n\n");
    logMessage(LogLevel::Error, "\n");
    logFormat(50, "%s", "");
    logFormat(LogLevel::Info, "%s", longText.c_str());

    EXPECT_THAT(log.lines(), ElementsAre("DEBUG n=5 f=0.5", "WARNING line", "ERROR ", "INFO %s", "INFO " + longText));
}

TEST(Logging, ThrottleCountsFromTheLastLineLogged)
{
    TestClock clock(TestClock::Frozen);
    const auto attempt = [](const char* key) { return logThrottled(key, 2000, LogLevel::Info, "line"); };

    EXPECT_TRUE(attempt("a"));
    clock.advance(1999ms);
    EXPECT_FALSE(attempt("a"));
    EXPECT_TRUE(attempt("b"));
    clock.advance(1ms);
    EXPECT_TRUE(attempt("a"));
    EXPECT_FALSE(attempt("a"));
    EXPECT_TRUE(attempt("") && attempt(""));
    // As tests that share a process start.
    forgetLogThrottles();
    EXPECT_TRUE(attempt("a"));
}

TEST(Logging, WithoutASinkLinesGoToTheConsole)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    logMessage(LogLevel::Info, "fine");
    logMessage(LogLevel::Warning, "text");

    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[rerovo-vuz] INFO fine\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[rerovo-vuz] WARNING text\n");
}

TEST(JsonText, KeepsOrderAndEscapes)
{
    const std::string text = JsonObjectText()
                                 .add("z", "q\"\\\n\x1f\xc3\xa9")
                                 .add("a", JsonArrayText().add(-1).add(true).add(nullptr).add(JsonObjectText()))
                                 .text();

    EXPECT_EQ(text, R"({"z":"q\"\\\n\u001Fé","a":[-1,true,null,{}]})");
}

} // namespace
} // namespace rerovo_vuz::test
