// Videos shown turned (a display matrix, as phones write it) are converted upright when
// re-encoded, and keep their rotation when copied.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/SourceWriters.h"
#include "support/TestSupport.h"

using namespace qv;

namespace {

// The colour of one pixel of the first picture as the ffmpeg program decodes it: as shown
// (turned by its display matrix) or as stored.
std::string Pixel(const std::string& file, int x, int y, bool asShown = false)
{
    std::vector<std::string> command{"ffmpeg", "-v", "error"};
    if (!asShown)
        command.push_back("-noautorotate");
    const std::vector<std::string> rest{"-i", file, "-frames:v", "1", "-vf",
                                        "format=rgb24,crop=1:1:" + std::to_string(x) + ":" + std::to_string(y), "-f",
                                        "rawvideo", "-"};
    command.insert(command.end(), rest.begin(), rest.end());
    const auto result = test::Run(command);
    if (result.output.size() != 3)
        return "none";
    const auto r = static_cast<uint8_t>(result.output[0]), b = static_cast<uint8_t>(result.output[2]);
    return r > 200 && b < 60 ? "red" : b > 200 && r < 60 ? "blue" : "other";
}

std::string Rotation(const std::string& file)
{
    const auto result = test::Run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                   "stream_side_data=rotation", "-of", "csv=p=0", file});
    return result.output.substr(0, result.output.find_first_of("\r\n"));
}

} // namespace

TEST(CliRotation, TurnedVideosBecomeUprightAndCopiesKeepTheirRotation)
{
    const std::string dir = test::ScratchDir("CliRotation");
    const std::string source = test::Fixture("red_corner.mp4"); // 320x240, red top-left corner
    ASSERT_EQ(Pixel(source, 5, 5), "red");
    for (const int angle : {90, 180, 270}) {
        SCOPED_TRACE(angle);
        const std::string rotated = dir + "/turned" + std::to_string(angle) + ".mp4";
        ASSERT_TRUE(test::WriteRotated(source, rotated, angle));
        ASSERT_FALSE(Rotation(rotated).empty()) << "the fixture carries its rotation";
        const bool quarter = angle != 180;
        const int width = quarter ? 240 : 320, height = quarter ? 320 : 240;
        // The four corners of the picture as the ffmpeg program shows the rotated file.
        const int corners[4][2] = {{10, 10}, {width - 11, 10}, {10, height - 11}, {width - 11, height - 11}};
        std::string shown[4];
        int red = 0;
        for (int i = 0; i < 4; ++i) {
            shown[i] = Pixel(rotated, corners[i][0], corners[i][1], true);
            red += shown[i] == "red" ? 1 : 0;
        }
        ASSERT_EQ(red, 1) << "one corner is red";
        for (const char* extension : {".avi", ".mp4"}) {
            SCOPED_TRACE(extension);
            const std::string output = dir + "/upright" + std::to_string(angle) + extension;
            const auto result = test::Run({test::CliPath(), "-i", rotated, "-vcodec", "mpeg4", "-qscale", "2", output});
            ASSERT_EQ(result.exitCode, 0) << result.errors;
            EXPECT_NE(result.errors.find("converted upright"), std::string::npos);
            const auto info = test::Probe(output);
            EXPECT_EQ(info.at("streams.stream.0.width"), std::to_string(width));
            EXPECT_EQ(info.at("streams.stream.0.height"), std::to_string(height));
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(Pixel(output, corners[i][0], corners[i][1]), shown[i]) << "corner " << i;
            EXPECT_EQ(Rotation(output), "") << "an upright picture carries no rotation";
            EXPECT_EQ(test::DecodeErrors(output), "");
        }
        const std::string copied = dir + "/copied" + std::to_string(angle) + ".mp4";
        const auto result = test::Run({test::CliPath(), "-i", rotated, "-vcodec", "copy", copied});
        ASSERT_EQ(result.exitCode, 0) << result.errors;
        EXPECT_EQ(Rotation(copied), Rotation(rotated)) << "a copy keeps the rotation";
        EXPECT_EQ(test::Probe(copied).at("streams.stream.0.width"), "320");
    }
}

namespace {

struct TShape {
    int width = 0, height = 0;
    double pixel = 1.0; // sample aspect
    double Shown() const { return width * pixel / height; }
};

double Ratio(const std::string& text)
{
    const size_t colon = text.find(':');
    if (colon == std::string::npos)
        return 1.0;
    const double num = test::ToDouble(text.substr(0, colon)), den = test::ToDouble(text.substr(colon + 1));
    return num > 0 && den > 0 ? num / den : 1.0;
}

TShape FrameShape(const std::string& file)
{
    const auto result = test::Run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                   "stream=width,height,sample_aspect_ratio", "-of", "csv=p=0", file});
    TShape shape;
    char sar[32] = "";
    std::sscanf(result.output.c_str(), "%d,%d,%31s", &shape.width, &shape.height, sar);
    shape.pixel = Ratio(sar);
    return shape;
}

// The part of the first pictures that is not black, as the ffmpeg program's cropdetect
// finds it (edges at half way between the bars' black and the picture's grey): first its
// columns, then its rows within those columns (where bars beside the picture would pull
// a whole row's average below the threshold).
TShape PictureInside(const std::string& file, const TShape& frame)
{
    auto detect = [&](const std::string& before, int& x1, int& x2, int& y1, int& y2) {
        const auto result = test::Run({"ffmpeg", "-v", "info", "-i", file, "-frames:v", "3", "-vf",
                                       before + "cropdetect=limit=0.28:round=2:reset=0", "-f", "null", "-"});
        const size_t at = result.errors.rfind("x1:");
        return at != std::string::npos &&
               std::sscanf(result.errors.c_str() + at, "x1:%d x2:%d y1:%d y2:%d", &x1, &x2, &y1, &y2) == 4;
    };
    TShape shape;
    int x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    if (!detect("", x1, x2, y1, y2) || x2 < x1)
        return shape;
    shape.width = x2 - x1 + 1;
    const std::string columns =
        "crop=" + std::to_string(shape.width) + ":" + std::to_string(frame.height) + ":" + std::to_string(x1) + ":0,";
    if (!detect(columns, x1, x2, y1, y2) || y2 < y1)
        return TShape{};
    shape.height = y2 - y1 + 1;
    return shape;
}

} // namespace

// Every target keeps the picture's displayed aspect: a phone, tablet or computer target
// turns its frame for a portrait picture and fits the picture in it; a disc fills its
// fixed frame with bars beside the picture.
TEST(CliRotation, TargetsKeepThePicturesShapePortraitOrLandscape)
{
    const std::string dir = test::ScratchDir("CliPictureShape");
    auto make = [&](const std::string& name, const std::string& size) {
        const auto made = test::Run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "color=c=0x808080:s=" + size + ":r=25:d=1", "-c:v", "libx264", "-preset",
                                     "ultrafast", "-pix_fmt", "yuv420p", dir + "/" + name});
        EXPECT_EQ(made.exitCode, 0) << made.errors;
        return dir + "/" + name;
    };
    // A phone's portrait video: stored landscape, shown turned a quarter (as 216x384).
    const std::string stored = make("stored.mp4", "384x216");
    const std::string turned = dir + "/turned.mp4";
    ASSERT_TRUE(test::WriteRotated(stored, turned, 90));
    const struct {
        const char* name;
        std::string file;
        double shown; // displayed width / height
    } sources[] = {
        {"turned", turned, 216.0 / 384.0},
        {"portrait", make("portrait.mp4", "240x360"), 240.0 / 360.0},
        {"landscape", make("landscape.mp4", "320x180"), 320.0 / 180.0},
    };
    const struct {
        int code;
        const char* extension;
        int boxWidth, boxHeight; // the target's frame size (landscape)
        bool padded;
    } targets[] = {
        {104, ".mp4", 1024, 768, false}, // phone
        {12, ".mp4", 320, 240, false},   // computer
        {19, ".mpg", 720, 576, true},    // DVD (PAL)
        {21, ".mpg", 352, 288, true},    // VCD (PAL)
    };
    for (const auto& source : sources) {
        for (const auto& target : targets) {
            SCOPED_TRACE(std::string(source.name) + " to " + std::to_string(target.code));
            const std::string folder = dir + "/" + source.name + std::to_string(target.code);
            std::filesystem::create_directories(folder);
            const auto result =
                test::Run({test::CliPath(), "--target", std::to_string(target.code), "-o", folder, source.file});
            ASSERT_EQ(result.exitCode, 0) << result.output << result.errors;
            std::string output;
            for (const auto& entry : std::filesystem::directory_iterator(folder))
                output = entry.path().string();
            ASSERT_FALSE(output.empty());
            const TShape frame = FrameShape(output);
            EXPECT_EQ(frame.width % 2, 0);
            EXPECT_EQ(frame.height % 2, 0);
            if (!target.padded) {
                EXPECT_NEAR(frame.Shown() / source.shown, 1.0, 0.01) << frame.width << "x" << frame.height;
                EXPECT_EQ(std::max(frame.width, frame.height), std::max(target.boxWidth, target.boxHeight));
                EXPECT_EQ(frame.width < frame.height, source.shown < 1.0);
            } else {
                EXPECT_EQ(frame.width, target.boxWidth);
                EXPECT_EQ(frame.height, target.boxHeight);
                TShape inside = PictureInside(output, frame);
                ASSERT_GT(inside.width, 0) << "cropdetect found the picture";
                inside.pixel = frame.pixel;
                EXPECT_NEAR(inside.Shown() / source.shown, 1.0, 0.01)
                    << inside.width << "x" << inside.height << " in " << frame.width << "x" << frame.height;
            }
            EXPECT_EQ(Rotation(output), "");
            EXPECT_EQ(test::DecodeErrors(output), "");
        }
    }
}
