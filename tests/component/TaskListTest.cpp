// Building tasks from the option records: defaults, ExtOptions, the output limit, the
// guards while a batch runs, and the Timestamp day count.
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include <gtest/gtest.h>

#include "component/Converter.h"
#include "platform/MainThread.h"
#include "support/TestSupport.h"

namespace qv {
namespace {

using test::Fixture;

// Each test binds the main-thread dispatcher to the gtest thread and loads the converter libraries
// first, so every TConverter built in a test finds both ready and its main-thread events can be
// processed on this thread.
class TaskListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MainThreadDispatcher::Instance().BindToCurrentThread();
        test::LoadConverterLibraries();
    }

    // Runs every task of the converter on this thread and returns the terminations.
    static std::vector<TTerminateInfo> RunAll(TConverter& converter)
    {
        std::vector<TTerminateInfo> ends;
        // The handler captures `ends` by reference and appends one entry per termination event;
        // the count can exceed the number of tasks, since the ExtOptions test expects two entries
        // for its single task, and callers read entry 0 for the first task's outcome.
        converter.OnTerminate = [&](TCustomConverter*, const TTerminateInfo& info) { ends.push_back(info); };
        // Starting at index 0 runs the whole list in order, and the terminations are all collected
        // by the time this call returns.
        converter.StartTask(0);
        return ends;
    }
};

// The Init functions overwrite whatever the record held before: a codec set to "mp2" comes back
// empty and a year of 2001 comes back as -1.
TEST_F(TaskListTest, RecordsStartAtTheirDefaultsAndPropertiesKeepTheirRules)
{
    TOutputOptions output;
    output.AudioCodec = "mp2";
    output.Info.Year = 2001;
    InitOutputOptions(output);
    EXPECT_TRUE(output.AudioCodec.empty());
    EXPECT_EQ(output.Info.Year, -1);
    EXPECT_EQ(output.Info.Timestamp, -1.0);
    EXPECT_EQ(output.StartTime, NO_TIME_VALUE);
    EXPECT_EQ(output.VideoSync, -1);
    EXPECT_EQ(output.AudioSync, 0);
    EXPECT_EQ(output.TargetDefaultNorm, 1);

    TInputOptions input;
    input.ProgramID = 3;
    InitInputOptions(input);
    EXPECT_EQ(input.ProgramID, -1);
    EXPECT_EQ(input.StartTime, NO_TIME_VALUE);

    TConverter converter;
    EXPECT_EQ(converter.Version(), "3.3");
    EXPECT_EQ(converter.ProgressInterval(), 500);
    // The interval has a lower bound: 50 reads back as 100, while 250 is kept as given, and a new
    // converter starts at 500.
    converter.SetProgressInterval(50);
    EXPECT_EQ(converter.ProgressInterval(), 100);
    converter.SetProgressInterval(250);
    EXPECT_EQ(converter.ProgressInterval(), 250);
    EXPECT_TRUE(converter.TriggerEventInMainThread());
    // This holds only because SetUp loaded the libraries before the converter was built.
    EXPECT_TRUE(converter.LibraryLoaded());
}

// AddTask returns the new task's index (0 for the first), writes the file name into the record it
// is given, and leaves the list unchanged when it fails.
TEST_F(TaskListTest, AddTaskFillsTheRecordsNameAndAFailedAddLeavesNoTask)
{
    TConverter converter;
    TInputOptions input;
    EXPECT_EQ(converter.AddTask(Fixture("audio.wav"), &input), 0);
    EXPECT_EQ(input.FileName, Fixture("audio.wav"));
    EXPECT_EQ(converter.TasksCount(), 1);
    // The duration of task 0's first input is scaled down by 1e6 and compared with 3.0 seconds,
    // within a tenth of a second.
    EXPECT_NEAR(converter.InputDuration(0, 0) / 1e6, 3.0, 0.1);

    // A file the libraries cannot read makes AddTask return -1 and set an error message, and the
    // count stays at 1.
    EXPECT_EQ(converter.AddTask(Fixture("not_media.mp4")), -1);
    EXPECT_FALSE(converter.LastErrorMessage().empty());
    EXPECT_EQ(converter.TasksCount(), 1);

    // A task index past the end (5 when there is one task) throws std::out_of_range instead of
    // returning false.
    EXPECT_THROW(converter.SetOutputFile(5, "x.wav"), std::out_of_range);
    converter.RemoveTask(0);
    EXPECT_EQ(converter.TasksCount(), 0);
}

TEST_F(TaskListTest, AddInputJoinsATasksInputsIntoOneOutput)
{
    const std::string dir = test::ScratchDir("TaskListJoin");
    TConverter converter;
    ASSERT_EQ(converter.AddTask(Fixture("audio.wav")), 0);
    // A file the libraries cannot read is refused with its kind.
    EXPECT_FALSE(converter.AddInput(0, Fixture("not_media.mp4")));
    EXPECT_FALSE(converter.LastErrorMessage().empty());
    // Removing the only task lets the next AddTask return index 0 again, which the rest of the
    // test relies on.
    converter.RemoveTask(0);

    ASSERT_EQ(converter.AddTask(Fixture("audio.wav")), 0);
    TInputOptions second;
    // The second input gets its own record, and AddInput writes that input's file name into it
    // just as AddTask does for the first.
    ASSERT_TRUE(converter.AddInput(0, Fixture("audio_stereo48.flac"), &second)) << converter.LastErrorMessage();
    EXPECT_EQ(second.FileName, Fixture("audio_stereo48.flac"));
    TOutputOptions output;
    // With Join set, the task's inputs go one after the other into the single output, which is why
    // the expected duration below is the sum of the two inputs' durations, allowing 0.2 s.
    output.Join = true;
    output.AudioCodec = "libmp3lame";
    ASSERT_TRUE(converter.SetOutputFile(0, dir + "/joined.mp3", &output)) << converter.LastErrorMessage();
    // Once the output is set, the inputs are what they are.
    EXPECT_FALSE(converter.AddInput(0, Fixture("audio.wav")));
    const auto ends = RunAll(converter);
    ASSERT_FALSE(ends.empty());
    EXPECT_TRUE(ends[0].Completed) << ends[0].ErrorText;
    const double expected = test::ToDouble(test::Probe(Fixture("audio.wav"))["format.duration"]) +
                            test::ToDouble(test::Probe(Fixture("audio_stereo48.flac"))["format.duration"]);
    EXPECT_NEAR(test::ToDouble(test::Probe(dir + "/joined.mp3")["format.duration"]), expected, 0.2);
}

// ss and f on one line joined by "<CRLF>": both take effect (a wrong forced format makes
// the open fail, a right one opens, and the start time shortens the output).
TEST_F(TaskListTest, InputExtOptionsJoinedByCrlfMarkerApplyEveryLine)
{
    const std::string dir = test::ScratchDir("InputExtOptionsJoinedByCrlfMarker");
    TConverter converter;
    TInputOptions input;
    // Here the line forces wav onto an mp3 file, with leading spaces, an upper-case key and a
    // trailing CRLF, and the add is refused with -1.
    input.ExtOptions = "  ss=1<CRLF>F=wav\r\n";
    EXPECT_EQ(converter.AddTask(Fixture("audio.mp3"), &input), -1);

    input.ExtOptions = "ss=1<CRLF>f=mp3";
    ASSERT_EQ(converter.AddTask(Fixture("audio.mp3"), &input), 0);
    ASSERT_TRUE(converter.SetOutputFile(0, dir + "/cut.wav")) << converter.LastErrorMessage();
    const auto ends = RunAll(converter);
    // This single task produces two termination events, and only the first is checked for
    // completion.
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_TRUE(ends[0].Completed) << ends[0].ErrorText;
    // The 1 s start offset from the ss line shortens the output to about 2 s, allowing 0.15 s
    // either way.
    EXPECT_NEAR(test::ToDouble(test::Probe(dir + "/cut.wav")["format.duration"]), 2.0, 0.15);

    // A codec line forces the input's decoder: an unknown one refuses the input.
    converter.ClearTasks();
    input.ExtOptions = "acodec=no_such_decoder";
    EXPECT_EQ(converter.AddTask(Fixture("audio.wav"), &input), -1);
    // The error message names the unknown decoder, which shows that the refusal came from the
    // codec line.
    EXPECT_NE(converter.LastErrorMessage().find("no_such_decoder"), std::string::npos) << converter.LastErrorMessage();
}

// What the output streams end up coded with, for records and ExtOptions together.
TEST_F(TaskListTest, OutputRecordFieldsAndExtOptionsMeetInTheirOrder)
{
    // Each case is one output built from one input; codecs lists the expected codec of each output
    // stream in order, and an empty bitRate skips the bit-rate check.
    struct Case {
        const char* name;
        const char* input;
        const char* audioCodec;
        int32_t audioBitrate;
        const char* extOptions;
        std::vector<std::string> codecs; // of the output's audio streams
        const char* bitRate;             // of the first stream; empty: not checked
    };
    const Case cases[] = {
        // An output's acodec line is only the default when the field is empty.
        {"line_is_default", "audio.wav", "", -1, "acodec=mp2", {"mp2"}, ""},
        {"field_wins_over_line", "audio.wav", "pcm_s16le", -1, "acodec=mp2", {"pcm_s16le"}, ""},
        // The bit-rate field is applied after the lines.
        {"bitrate_field_wins", "audio.wav", "mp2", 128000, "ab=64000", {"mp2"}, "128000"},
        {"bitrate_line_alone", "audio.wav", "mp2", -1, "ab=64000", {"mp2"}, "64000"},
        // Each added stream takes the next unused line of its kind.
        {"newaudio_takes_next_line", "two_audio.mkv", "mp2", -1, "newaudio=\nacodec=ac3", {"mp2", "ac3"}, ""},
        {"first_line_is_default_and_first_unused", "two_audio.mkv", "", -1, "acodec=mp2\nnewaudio=\nacodec=ac3",
         {"mp2", "mp2"}, ""},
    };
    const std::string dir = test::ScratchDir("OutputRecordFieldsAndExtOptions");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TConverter converter;
        ASSERT_EQ(converter.AddTask(Fixture(c.input)), 0) << converter.LastErrorMessage();
        TOutputOptions output;
        // With video and subtitles turned off, only audio streams remain, so stream i in the probe
        // is the i-th audio stream.
        output.DisableVideo = true;
        output.DisableSubtitle = true;
        output.AudioCodec = c.audioCodec;
        // An AudioBitrate of -1 leaves the field unset, so in bitrate_line_alone the ab line
        // decides the rate on its own.
        output.AudioBitrate = c.audioBitrate;
        output.ExtOptions = c.extOptions;
        const std::string file = dir + "/" + c.name + ".mkv";
        ASSERT_TRUE(converter.SetOutputFile(0, file, &output)) << converter.LastErrorMessage();
        // SetOutputFile writes the output name back into the record, just as AddTask does for
        // inputs.
        EXPECT_EQ(output.FileName, file);
        const auto ends = RunAll(converter);
        ASSERT_FALSE(ends.empty());
        EXPECT_TRUE(ends[0].Completed) << ends[0].ErrorText;
        auto probe = test::Probe(file);
        for (size_t i = 0; i < c.codecs.size(); ++i)
            EXPECT_EQ(probe["streams.stream." + std::to_string(i) + ".codec_name"], c.codecs[i]) << i;
        // No stream may exist beyond the expected ones; with two codecs,
        // "streams.stream.2.codec_name" must be absent.
        EXPECT_EQ(probe.count("streams.stream." + std::to_string(c.codecs.size()) + ".codec_name"), 0u);
        // An empty bitRate begins with its terminating null, so the check is skipped.
        if (*c.bitRate) {
            EXPECT_EQ(probe["streams.stream.0.bit_rate"], c.bitRate);
        }
    }
}

TEST_F(TaskListTest, MetadataAndTimestampReachTheOutput)
{
    const std::string dir = test::ScratchDir("MetadataAndTimestampReachTheOutput");
    TConverter converter;
    ASSERT_EQ(converter.AddTask(Fixture("audio.wav")), 0);
    TOutputOptions output;
    // A title that contains " = " must reach the file whole.
    output.Info.Title = "A = B";
    output.Info.Album = "Album";
    output.Info.Track = 7;
    output.Info.Timestamp = 25569.0 + 1.5; // 1970-01-02 12:00 local standard time
    ASSERT_TRUE(converter.SetOutputFile(0, dir + "/tagged.mkv", &output)) << converter.LastErrorMessage();
    RunAll(converter);
    auto probe = test::Probe(dir + "/tagged.mkv");
    EXPECT_EQ(probe["format.tags.title"], "A = B");
    EXPECT_EQ(probe["format.tags.ALBUM"], "Album"); // Matroska spells its tags in capitals
    EXPECT_EQ(probe["format.tags.track"], "7");
    // Only the presence of creation_time is checked, not its value.
    EXPECT_FALSE(probe["format.tags.creation_time"].empty());
}

TEST_F(TaskListTest, TimestampDayCountsBecomeUnixSecondsWithoutDaylightSaving)
{
    // TZ is saved here because the cases change it, and it is put back at the end.
    const char* saved = std::getenv("TZ");
    const std::string savedZone = saved ? saved : "";
    struct Case {
        const char* zone;
        double days;
        int64_t seconds;
    };
    // Day 25569.0 in UTC0 gives 0, and each day after it adds 86400 s: 25569.5 gives 43200 and
    // 25570.25 gives 1.25 × 86400 = 108000. In the CET zone the same day gives -3600, and 181 days
    // later, in summer, it gives 15638400 - 3600 = 15634800, still using the one-hour standard
    // offset.
    for (const Case& c : {Case{"UTC0", 25569.0, 0}, Case{"UTC0", 25569.5, 43200}, Case{"UTC0", 25570.25, 108000},
                          Case{"CET-1CEST,M3.5.0,M10.5.0/3", 25569.0, -3600},
                          // Summer: still the standard offset.
                          Case{"CET-1CEST,M3.5.0,M10.5.0/3", 25569.0 + 181, 181 * 86400 - 3600}}) {
        ::setenv("TZ", c.zone, 1);
        EXPECT_EQ(TimestampToUnixSeconds(c.days), c.seconds) << c.zone << " " << c.days;
    }
    ::setenv("TZ", "UTC0", 1);
    // A day count of 0.0 gives the current time, so it is compared with time() and allowed two
    // seconds.
    const int64_t now = std::time(nullptr);
    EXPECT_NEAR(static_cast<double>(TimestampToUnixSeconds(0.0)), static_cast<double>(now), 2.0);
    // The saved TZ, or its absence, is put back, and tzset reloads the zone so that later tests
    // see the original setting.
    if (saved)
        ::setenv("TZ", savedZone.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

TEST_F(TaskListTest, TheTwentyFirstOutputIsRefused)
{
    TConverter converter;
    ASSERT_EQ(converter.AddTask(Fixture("audio.wav")), 0);
    TOutputOptions output;
    // Each task accepts twenty outputs; all twenty must succeed before the refusal of the
    // twenty-first can be checked.
    for (int i = 0; i < 20; ++i) {
        // The record is reset on every turn because SetOutputFile writes the file name back into
        // it.
        InitOutputOptions(output);
        output.FileFormat = "null";
        ASSERT_TRUE(converter.SetOutputFile(0, "-", &output)) << i << ": " << converter.LastErrorMessage();
    }
    InitOutputOptions(output);
    output.FileFormat = "null";
    EXPECT_FALSE(converter.SetOutputFile(0, "-", &output));
    EXPECT_EQ(converter.LastErrorMessage(), "max output files 20 reached");
    EXPECT_EQ(converter.LastError().Kind, ErrorKind::Failure);
    // The limit error has the kind Failure and an OtherTask of -1.
    EXPECT_EQ(converter.LastError().OtherTask, -1);
}

TEST_F(TaskListTest, AfterABatchTheListIsLockedUntilClearTasks)
{
    const std::string dir = test::ScratchDir("AfterABatchTheListIsLocked");
    TConverter converter;
    ASSERT_EQ(converter.AddTask(Fixture("audio.wav")), 0);
    ASSERT_TRUE(converter.SetOutputFile(0, dir + "/a.wav"));
    RunAll(converter);
    // The helper returns the text of the std::runtime_error the call throws, or "no exception" if
    // the call returns normally, so a missing refusal shows up as a readable mismatch.
    auto refusal = [](auto&& call) {
        try {
            call();
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string("no exception");
    };
    EXPECT_EQ(refusal([&] { converter.AddTask(Fixture("audio.wav")); }), "Cannot AddTask while working.");
    EXPECT_EQ(refusal([&] { converter.SetOutputFile(0, dir + "/b.wav"); }), "Cannot SetOutputFile while working.");
    EXPECT_EQ(refusal([&] { converter.RemoveTask(0); }), "Cannot RemoveTask while working.");
    // StartTask(1) gets the lock message even though there is no task 1, so the lock is checked
    // before the index.
    EXPECT_EQ(refusal([&] { converter.StartTask(1); }), "Cannot StartTask while working.");
    // None of the refused calls changed the list; only ClearTasks unlocks it, after which AddTask
    // again returns index 0.
    EXPECT_EQ(converter.TasksCount(), 1);
    converter.ClearTasks();
    EXPECT_EQ(converter.TasksCount(), 0);
    EXPECT_EQ(converter.AddTask(Fixture("audio.wav")), 0);
}

// A task never writes over its own input, whatever the name it is given under.
TEST_F(TaskListTest, AnOutputThatIsTheInputIsRefusedAndTheSourceKept)
{
    namespace fs = std::filesystem;
    const std::string dir = test::ScratchDir("AnOutputThatIsTheInputIsRefused");
    const std::string source = dir + "/song.wav";
    // The fixture is copied into the scratch directory so the test's own file is the one at risk,
    // and its size is recorded to show afterwards that it was not touched.
    fs::copy_file(Fixture("audio.wav"), source);
    const auto size = fs::file_size(source);
    TConverter converter;
    ASSERT_EQ(converter.AddTask(source), 0);
    TOutputOptions output;
    output.ExtOptions = "y="; // overwriting allowed: the same-file rule still holds
    // Passing the input's own path as the output is refused with a message containing "same file
    // as input".
    EXPECT_FALSE(converter.SetOutputFile(0, source, &output));
    EXPECT_NE(converter.LastErrorMessage().find("same file as input"), std::string::npos)
        << converter.LastErrorMessage();
    EXPECT_EQ(fs::file_size(source), size);
}

} // namespace
} // namespace qv
