// Linked into the test programs that run conversion processes: a run in which one of them
// ended badly after its work (a sanitizer's report, a leak found at its exit, seen by no
// job) fails, whatever its tests checked.
#include <gtest/gtest.h>

#include "component/Converter.h"

namespace {

class TConversionProcessCheck : public testing::Environment {
public:
    void TearDown() override
    {
        EXPECT_EQ(qv::ConversionProcessFaults(), 0)
            << "conversion processes ended badly after their work (their reports are above)";
    }
};

[[maybe_unused]] testing::Environment* const gCheck = testing::AddGlobalTestEnvironment(new TConversionProcessCheck);

} // namespace
