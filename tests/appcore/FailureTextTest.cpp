// The Chinese reasons the window gives for failed tasks.
#include <csignal>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "appcore/batch/FailureText.h"

namespace qv::app {
namespace {

// A conversion process that died: named by its signal, or by its exit status when it
// exited (as a sanitizer's report ends it).
TEST(FailureText, AConversionProcessThatDiedIsNamedByHowItEnded)
{
    const struct {
        int signal, exitStatus;
        const char* text;
    } cases[] = {
        {SIGSEGV, 0, "转换进程意外退出：段错误（信号 11）"},
        {SIGABRT, 0, "转换进程意外退出：异常中止（信号 6）"},
        {SIGKILL, 0, "转换进程意外退出：被强制结束（信号 9）"},
        {SIGUSR1, 0, "转换进程意外退出（信号 10）"},
        {0, 1, "转换进程意外退出：退出状态 1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProcessDiedReason(c.signal, c.exitStatus), c.text) << c.signal << " " << c.exitStatus;
    EXPECT_STREQ(FailureReason(ErrorKind::ProcessDied), "转换进程意外退出");
}

// Every kind the engine reports reads as a sentence of its own: none falls back to
// another's, and the unspecific one is said only for the unspecific kind.
TEST(FailureText, EveryKindHasASentenceOfItsOwn)
{
    std::set<std::string> seen;
    for (int kind = 0; kind <= static_cast<int>(ErrorKind::EncodingFailed); ++kind) {
        const std::string text = FailureReason(static_cast<ErrorKind>(kind));
        EXPECT_FALSE(text.empty()) << kind;
        EXPECT_TRUE(seen.insert(text).second) << "kind " << kind << " repeats \"" << text << "\"";
    }
}

} // namespace
} // namespace qv::app
