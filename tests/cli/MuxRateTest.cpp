// The disc profiles' mux rate reaches the MPEG program-stream muxer: the rate written in
// the pack headers is read back from the output.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

using namespace qv;

namespace {

// The mux rate in bit/s of the first pack header, MPEG-1 or MPEG-2; -1 when there is none.
int64_t FirstPackMuxRate(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t i = 0; i + 14 <= data.size(); ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1 || data[i + 3] != 0xBA)
            continue;
        const unsigned char* p = &data[i + 4];
        if ((p[0] & 0xC0) == 0x40) // MPEG-2: 22 bits after the 6-byte clock reference
            return ((int64_t{p[6]} << 14) | (p[7] << 6) | (p[8] >> 2)) * 400;
        if ((p[0] & 0xF0) == 0x20) // MPEG-1: 22 bits after the 5-byte clock reference
            return ((int64_t{p[5] & 0x7F} << 15) | (p[6] << 7) | (p[7] >> 1)) * 400;
        return -1;
    }
    return -1;
}

} // namespace

TEST(CliMuxRate, DiscProfilesWriteTheirMuxRate)
{
    const std::string dir = test::ScratchDir("CliMuxRate");
    const std::string source = test::Fixture("av_h264_aac.mkv");
    // svcd sets no rate of its own: the muxer sizes it from the streams, which the ffmpeg
    // program does alike from the same profile.
    const std::string reference = dir + "/reference_svcd.mpg";
    ASSERT_EQ(test::Run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", source, "-target", "pal-svcd", reference})
                  .exitCode,
              0);
    const int64_t svcdRate = FirstPackMuxRate(reference);
    ASSERT_GT(svcdRate, 0);

    const struct {
        const char* name;
        std::vector<std::string> options;
        int64_t rate_bps;
    } cases[] = {
        {"pal-vcd", {"-target", "pal-vcd"}, 1411200},
        {"pal-dvd", {"-target", "pal-dvd"}, 10080000},
        {"ntsc-dvd", {"-target", "ntsc-dvd"}, 10080000},
        {"pal-svcd", {"-target", "pal-svcd"}, svcdRate},
        {"explicit", {"-f", "vcd", "-vcodec", "mpeg1video", "-acodec", "mp2", "-muxrate", "1411200"}, 1411200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string output = dir + "/" + c.name + ".mpg";
        std::vector<std::string> arguments{test::CliPath(), "-i", source};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.push_back(output);
        const auto result = test::Run(arguments);
        ASSERT_EQ(result.exitCode, 0) << result.errors;
        EXPECT_EQ(FirstPackMuxRate(output), c.rate_bps);
        EXPECT_EQ(result.errors.find("underflow"), std::string::npos) << result.errors;
        EXPECT_EQ(test::DecodeErrors(output), "");
    }
}

TEST(CliEncoderOpenFailure, ReportNamesTheKindAndTheErrorComesOnce)
{
    // The H.263 encoder takes five picture sizes only (720x405 is none of them).
    const std::string output = test::ScratchDir("CliEncoderOpenFailure") + "/odd.mp4";
    const auto result = test::Run({test::CliPath(), "-i", test::Fixture("odd_720x405.mpg"), "-vcodec", "h263", output});
    EXPECT_EQ(result.exitCode, 1);
    const std::string& log = result.errors;
    EXPECT_NE(log.find("Stream #0:0: Video: h263"), std::string::npos) << log;
    EXPECT_EQ(log.find("Unknown"), std::string::npos) << log;
    EXPECT_NE(log.find("  Stream #0.0 -> #0.0 (Video)"), std::string::npos) << log;
    const std::string message = "Error while opening encoder for output stream #0.0 (Video)";
    const size_t first = log.find(message);
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(message, first + 1), std::string::npos) << "printed twice:\n" << log;
}
