// What an add reads of its sources on worker threads: every file once, the answers in the
// order given whatever order the workers finish in, and a survey given up half way.
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "appcore/list/SourceSurvey.h"
#include "support/TestSupport.h"

namespace qv::app {
namespace {

namespace fs = std::filesystem;

TEST(SourceSurvey, EveryFileIsReadOnceAndAnsweredInTheOrderGiven)
{
    test::LoadConverterLibraries();
    const std::string dir = test::ScratchDir("SourceSurvey");
    std::ofstream(dir + "/text.mp4") << "not a media file";
    struct Case {
        std::string file;
        bool readable;
        int width, height, audioStreams;
    };
    // Mixed so that slow and quick reads interleave on the workers.
    std::vector<Case> cases;
    for (int round = 0; round < 6; ++round) {
        cases.push_back({test::Fixture("audio.wav"), true, 0, 0, 1});
        cases.push_back({test::Fixture("video_only.avi"), true, 320, 240, 0});
        cases.push_back({test::Fixture("av_h264_aac.mp4"), true, 320, 240, 1});
        cases.push_back({dir + "/text.mp4", false, 0, 0, 0});
        cases.push_back({dir + "/missing.wav", false, 0, 0, 0});
    }
    std::vector<std::string> files;
    for (const Case& each : cases)
        files.push_back(each.file);
    std::atomic<int> finished{0};
    TSourceSurvey survey(files, 3, [&] { ++finished; });
    while (!survey.Finished())
        std::this_thread::yield();
    EXPECT_EQ(survey.Done(), static_cast<int>(cases.size()));
    for (size_t i = 0; i < cases.size(); ++i) {
        const TSourceSummary& got = survey.Summary(static_cast<int>(i));
        EXPECT_EQ(got.readable, cases[i].readable) << i << " " << cases[i].file;
        EXPECT_EQ(got.error.empty(), cases[i].readable) << i;
        if (!cases[i].readable)
            continue;
        EXPECT_EQ(got.width, cases[i].width) << i;
        EXPECT_EQ(got.height, cases[i].height) << i;
        EXPECT_EQ(got.audioStreams > 0, cases[i].audioStreams > 0) << i;
    }
    // Told once, by the worker that read the last file.
    for (int wait = 0; wait < 1000 && finished.load() == 0; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(finished.load(), 1);
}

TEST(SourceSurvey, AnEmptyListFinishesAtOnceAndASurveyGivenUpStopsTakingFiles)
{
    int finished = 0;
    {
        TSourceSurvey empty({}, 2, [&] { ++finished; });
        EXPECT_TRUE(empty.Finished());
    }
    EXPECT_EQ(finished, 1);

    test::LoadConverterLibraries();
    // Destroyed right after it started: the workers end after the files they hold.
    std::vector<std::string> many(400, test::Fixture("audio.wav"));
    auto survey = std::make_unique<TSourceSurvey>(many, 2, [&] { ++finished; });
    survey->Cancel();
    const int done = survey->Done();
    survey.reset();
    EXPECT_LT(done, 400);
    EXPECT_EQ(finished, 1) << "a survey given up never says it finished";
}

} // namespace
} // namespace qv::app
