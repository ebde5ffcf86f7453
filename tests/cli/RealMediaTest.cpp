// The RealMedia target ("RM/RMVB视频格式", 15) on sources that broke it: busy pictures
// whose key frames outgrew the muxer's 64 KiB packet (the ffmpeg program fails there with
// the same settings), and rates RealMedia cannot declare (23.976, and 15 fps stored as
// 1000000/66667), whose pictures were stamped at another rate than the one declared.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace {

using namespace qv;

constexpr int kLargestPacket_bytes = 65535;

std::vector<int> VideoPacketSizes(const std::string& file)
{
    const auto result = test::Run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=size",
                                   "-of", "csv=p=0", file});
    std::vector<int> sizes;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty())
            sizes.push_back(std::stoi(line));
    }
    return sizes;
}

} // namespace

TEST(CliRealMedia, EveryPictureFitsItsPacketAndIsStampedAtTheDeclaredRate)
{
    const struct {
        const char* name;
        const char* picture; // lavfi video source
        const char* rate;    // the source's rate as stored
        const char* declared; // what the output's stream declares
    } cases[] = {
        {"busy-768x576", "testsrc2=size=768x576:rate=25:duration=0.6,noise=alls=80:allf=t+u", "25", "25/1"},
        {"busy-720x405", "testsrc2=size=720x406:rate=24000/1001:duration=0.6,scale=720:405,noise=alls=80:allf=t+u",
         "24000/1001", "24/1"},
        {"rate-66667", "testsrc2=size=160x120:rate=1000000/66667:duration=1", "1000000/66667", "15/1"},
    };
    const std::string dir = test::ScratchDir("CliRealMedia");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = dir + "/" + c.name + ".mp4";
        const auto made = test::Run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", c.picture, "-f",
                                     "lavfi", "-i", "sine=sample_rate=48000:duration=1", "-shortest", "-c:v", "mpeg4",
                                     "-q:v", "2", "-r", c.rate, "-video_track_timescale", "1000000", "-c:a", "aac",
                                     source});
        ASSERT_EQ(made.exitCode, 0) << made.errors;
        const auto result = test::Run({test::CliPath(), "--target", "15", "-o", dir, "--quiet", source});
        ASSERT_EQ(result.exitCode, 0) << result.output << result.errors;
        const std::string output = dir + "/" + c.name + ".rm";
        const std::vector<int> sizes = VideoPacketSizes(output);
        ASSERT_FALSE(sizes.empty());
        for (int size : sizes)
            EXPECT_LE(size, kLargestPacket_bytes);
        EXPECT_EQ(test::Probe(output)["streams.stream.0.r_frame_rate"], c.declared);
        EXPECT_EQ(test::DecodeErrors(output), "");
    }
}
