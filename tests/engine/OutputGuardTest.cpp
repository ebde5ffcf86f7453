// An output never replaces one of the job's inputs, and never an existing file unless
// "y" was given; a job that fails leaves a file that was there before it.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "engine/Engine.h"
#include "platform/MainThread.h"
#include "support/TestSupport.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Each test gets its own scratch directory named after the test, plus a copy of the audio fixture
// as song.wav. The copy's bytes are kept in original_ so later checks can show the input was never
// written.
class OutputGuardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Binds the main-thread dispatcher to the test thread before any engine is made.
        MainThreadDispatcher::Instance().BindToCurrentThread();
        test::LoadConverterLibraries();
        dir_ = test::ScratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        source_ = dir_ + "/song.wav";
        fs::copy_file(test::Fixture("audio.wav"), source_);
        original_ = test::FileContents(source_);
    }

    std::string dir_, source_, original_;
};

TEST_F(OutputGuardTest, TheInputUnderAnyOfItsNamesIsRefusedBeforeItIsTouched)
{
    // Seven spellings of the input are tried: absolute, relative, with "./" and "/./", a symlink,
    // a hard link and a "file:" URL. Each must be refused both with and without "y".
    fs::create_symlink(source_, dir_ + "/link.wav");
    fs::create_hard_link(source_, dir_ + "/hard.wav");
    const fs::path saved = fs::current_path();
    // The working directory moves into the scratch folder so that the relative names point at
    // song.wav; it is put back after the loop.
    fs::current_path(dir_);
    for (const std::string& name : {source_, std::string("song.wav"), std::string("./song.wav"),
                                    dir_ + "/./song.wav", dir_ + "/link.wav", dir_ + "/hard.wav",
                                    "file:" + source_}) {
        for (const bool overwrite : {false, true}) {
            SCOPED_TRACE(name + (overwrite ? " with y" : ""));
            TFFmpeg engine(20);
            engine.InitEngine();
            ASSERT_TRUE(engine.OpenInputFile(source_)) << engine.LastError();
            if (overwrite)
                engine.SetOption("y", "");
            // A negative result and the "same file as input" text are expected, and the content
            // check after CloseAll shows that no byte of the input changed.
            EXPECT_LT(engine.OpenOutputFile(name), 0);
            EXPECT_NE(engine.LastError().find("is the same file as input file"), std::string::npos)
                << engine.LastError();
            engine.CloseAll();
            EXPECT_EQ(test::FileContents(source_), original_);
        }
    }
    fs::current_path(saved);
}

TEST_F(OutputGuardTest, AnExistingFileIsOnlyReplacedWithY)
{
    const std::string other = dir_ + "/other.wav";
    std::ofstream(other) << "keep me";
    {
        TFFmpeg engine(20);
        engine.InitEngine();
        ASSERT_TRUE(engine.OpenInputFile(source_));
        EXPECT_LT(engine.OpenOutputFile(other), 0);
        EXPECT_NE(engine.LastError().find("already exists"), std::string::npos) << engine.LastError();
    }
    EXPECT_EQ(test::FileContents(other), "keep me");

    TFFmpeg engine(20);
    engine.InitEngine();
    ASSERT_TRUE(engine.OpenInputFile(source_));
    engine.SetOption("y", "");
    ASSERT_GE(engine.OpenOutputFile(other), 0) << engine.LastError();
    engine.StartConvert(false);
    EXPECT_TRUE(engine.Completed()) << engine.ErrorMessage();
    // With "y", the existing file is replaced by a full conversion whose probed duration is
    // expected within 0.1 s of 3.0 s.
    EXPECT_NEAR(test::ToDouble(test::Probe(other)["format.duration"]), 3.0, 0.1);
}

TEST_F(OutputGuardTest, AFailingJobRemovesOnlyAnEmptyFileItCreated)
{
    const std::string existed = dir_ + "/existed.mp2";
    std::ofstream(existed) << "old";
    struct Case {
        std::string output;
        bool overwrite;
        bool remains;
    };
    // A file that existed before the job stays after the failure, even when "y" allowed writing to
    // it. A file that the failing job created itself is expected to be gone.
    for (const Case& c : {Case{existed, true, true}, Case{dir_ + "/new.mp2", false, false}}) {
        SCOPED_TRACE(c.output);
        TFFmpeg engine(20);
        engine.InitEngine();
        ASSERT_TRUE(engine.OpenInputFile(source_));
        if (c.overwrite)
            engine.SetOption("y", "");
        engine.SetOption("ab", "1000"); // a bit rate MP2 does not have: the encoder refuses to open, the job fails
        engine.SetOption("acodec", "mp2");
        ASSERT_GE(engine.OpenOutputFile(c.output), 0) << engine.LastError();
        engine.StartConvert(false);
        EXPECT_TRUE(engine.ErrorOccurred());
        EXPECT_EQ(fs::exists(c.output), c.remains);
    }
}

} // namespace
} // namespace qv
