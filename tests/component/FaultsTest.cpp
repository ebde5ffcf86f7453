// What goes wrong around a batch: sources that are no files, outputs that collide, folders
// that go away, a disk that fills, sources that change while they are read. Each fault ends
// its own task with a clear message, the other tasks go on, no output of a failed task is
// reported done, and no source changes.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "component/Converter.h"
#include "platform/MainThread.h"
#include "support/BatchLog.h"
#include "platform/PartialFiles.h"
#include "support/FilePermissions.h"
#include "support/TestSupport.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::Fixture;
using test::TBatchLog;

class FaultsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MainThreadDispatcher::Instance().BindToCurrentThread();
        test::LoadConverterLibraries();
        dir_ = test::ScratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    void TearDown() override
    {
        // A test may leave a folder read-only.
        std::error_code ignored;
        for (const auto& entry : fs::recursive_directory_iterator(dir_, ignored))
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }

    // A copy of a fixture in the test's folder, so that the test may change it.
    std::string Source(const char* fixture, const std::string& name)
    {
        const std::string path = dir_ + "/" + name;
        fs::copy_file(Fixture(fixture), path, fs::copy_options::overwrite_existing);
        return path;
    }
    // A task that reads its input at the pace of the clock (about 3 s for the fixture).
    void AddPacedTask(TConverter& converter, const std::string& source, const std::string& output,
                      const std::string& outputOptions = "")
    {
        TInputOptions input;
        input.ExtOptions = "re=";
        ASSERT_GE(converter.AddTask(source, &input), 0) << converter.LastErrorMessage();
        TOutputOptions options;
        options.ExtOptions = outputOptions;
        ASSERT_TRUE(converter.SetOutputFile(converter.TasksCount() - 1, output, &options))
            << converter.LastErrorMessage();
    }
    static void ExpectValid(const std::string& file, double minDuration_s)
    {
        EXPECT_GE(test::ToDouble(test::Probe(file)["format.duration"]), minDuration_s) << file;
        EXPECT_EQ(test::DecodeErrors(file), "") << file;
    }
    // Runs the batch two at a time; once each running task has converted media (its output
    // is being written), however long that takes here, does fault.
    template <typename Fault>
    void RunWithFault(TConverter& converter, TBatchLog& log, int tasks, Fault fault)
    {
        converter.SetProgressInterval(100);
        log.Attach(converter);
        std::set<int> writing; // tasks that reported converted media; main thread
        converter.OnProgress = [&writing, record = converter.OnProgress](TCustomConverter* sender, PProgressInfo info) {
            if (info->FileIndex >= 0 && info->CurrentDuration > 0)
                writing.insert(info->TaskIndex);
            record(sender, info);
        };
        converter.StartTask(2);
        const size_t running = static_cast<size_t>(std::min(tasks, 2));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (writing.size() < running && std::chrono::steady_clock::now() < deadline)
            MainThreadDispatcher::Instance().WaitAndProcess(20);
        ASSERT_EQ(writing.size(), running) << "the tasks write their outputs";
        fault();
        ASSERT_TRUE(log.WaitForSignal(static_cast<size_t>(tasks)));
    }

    std::string dir_;
};

// Sources that cannot be converted are refused when they are added, at once, with the reason.
TEST_F(FaultsTest, SourcesThatAreNoMediaFilesAreRefusedAtAdd)
{
    const std::string folder = dir_ + "/a folder.mp4";
    fs::create_directory(folder);
    const std::string fifo = dir_ + "/pipe.mp4";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string unreadable = Source("audio.wav", "unreadable.wav");
    ::chmod(unreadable.c_str(), 0);
    struct Case {
        std::string source;
        const char* reason;
    } cases[] = {
        {folder, "Is a directory"},
        {fifo, "a named pipe or socket, not a file"},
        {"/dev/zero", "Invalid data found when processing input"},
        {unreadable, "Permission denied"},
    };
    // Root reads a file without read permission; here permissions apply to everyone.
    test::FilePermissionsApply permissions;
    if (!permissions.Active())
        GTEST_SKIP() << "file permissions cannot be made to apply here: " << permissions.Why();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        // Opening a pipe for reading waits for a writer: should the add ever do that, this
        // writer releases it after 10 s and the test fails instead of hanging.
        std::atomic<bool> added{false};
        std::thread releaser([&] {
            for (int i = 0; i < 500 && !added; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (!added) {
                const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                if (fd >= 0)
                    ::close(fd);
            }
        });
        TConverter converter;
        const auto start = std::chrono::steady_clock::now();
        const int task = converter.AddTask(c.source);
        added = true;
        releaser.join();
        EXPECT_EQ(task, -1);
        EXPECT_EQ(converter.LastError().Kind, ErrorKind::InputUnreadable);
        EXPECT_NE(converter.LastErrorMessage().find(c.reason), std::string::npos) << converter.LastErrorMessage();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        EXPECT_EQ(converter.TasksCount(), 0);
    }
}

// A refusal keeps its kind from where the engine meets it to the component's caller, also
// when it happens while an output's streams are made; the text stays as it was.
TEST_F(FaultsTest, ARefusalCarriesItsKindFromTheEngineToTheCaller)
{
    const std::string source = Source("audio.wav", "source.wav");
    const std::string notMedia = dir_ + "/notes.wav";
    std::ofstream(notMedia) << "these are words, not sound\n";
    const std::string existing = dir_ + "/existing.mp3";
    std::ofstream(existing) << "kept";
    struct Case {
        const char* what;
        std::string input;
        std::string inputOptions;
        std::string output;
        std::string audioCodec;
        ErrorKind kind;
        std::string message; // the whole text, or its start when it ends in "*"
    } cases[] = {
        {"unknown encoder", source, "", dir_ + "/a.mp3", "no-such-encoder", ErrorKind::NoEncoder,
         "new_audio_stream fail: Unknown encoder 'no-such-encoder'"},
        {"encoder of another kind", source, "", dir_ + "/b.mp3", "mpeg4", ErrorKind::NoEncoder,
         "new_audio_stream fail: Invalid encoder type 'mpeg4'"},
        {"unknown decoder", source, "acodec=no-such-decoder", "", "", ErrorKind::NoDecoder,
         "Unknown decoder 'no-such-decoder'"},
        {"unreadable input", notMedia, "", "", "", ErrorKind::InputUnreadable, notMedia + ": *"},
        {"missing input", dir_ + "/missing.wav", "", "", "", ErrorKind::InputUnreadable,
         dir_ + "/missing.wav: No such file or directory"},
        {"unwritable output folder", source, "", dir_ + "/no-such-folder/out.mp3", "", ErrorKind::OutputUnwritable,
         dir_ + "/no-such-folder/out.mp3: No such file or directory"},
        {"existing output", source, "", existing, "", ErrorKind::OutputExists,
         "File '" + existing + "' already exists; not overwriting it (use -y to allow)"},
        {"output is the input", source, "", source, "", ErrorKind::OutputSameAsInput,
         "Output file '" + source + "' is the same file as input file '" + source + "'; it would destroy the input"},
        {"unknown output format", source, "", dir_ + "/out.no-such-extension", "", ErrorKind::InvalidOption,
         "Unable to find a suitable output format for '" + dir_ + "/out.no-such-extension'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TConverter converter;
        TInputOptions input;
        input.ExtOptions = c.inputOptions;
        const int task = converter.AddTask(c.input, &input);
        if (c.output.empty()) {
            EXPECT_EQ(task, -1);
        } else {
            ASSERT_EQ(task, 0) << converter.LastErrorMessage();
            TOutputOptions output;
            output.AudioCodec = c.audioCodec;
            EXPECT_FALSE(converter.SetOutputFile(task, c.output, &output));
        }
        EXPECT_EQ(converter.LastError().Kind, c.kind) << converter.LastErrorMessage();
        if (c.message.back() == '*')
            EXPECT_EQ(converter.LastErrorMessage().substr(0, c.message.size() - 1), c.message.substr(0, c.message.size() - 1));
        else
            EXPECT_EQ(converter.LastErrorMessage(), c.message);
    }
    EXPECT_EQ(test::FileContents(existing), "kept");
    EXPECT_FALSE(fs::exists(dir_ + "/a.mp3"));
}

// A task that fails while it runs (in its conversion process) tells its caller why by its
// kind: the window turns each kind into a sentence of its own.
TEST_F(FaultsTest, AFailureWhileRunningCarriesItsKindToTheTermination)
{
    struct Case {
        const char* what;
        const char* fixture;
        const char* output;
        const char* videoCodec;
        const char* audioCodec;
        const char* frameSize;
        ErrorKind kind;
    } cases[] = {
        {"a codec the format cannot hold", "av_h264_aac.mp4", "pictures.wav", "mpeg4", "pcm_s16le", "",
         ErrorKind::UnsupportedInContainer},
        {"settings the encoder refuses", "av_h264_aac.mp4", "h263.3gp", "h263", "", "640x480", // not an H.263 size
         ErrorKind::EncoderRefused},
        {"nothing of the kind the output takes", "video_only.avi", "silent.mp3", "", "", "",
         ErrorKind::NothingToConvert},
    };
    TConverter converter;
    for (const Case& c : cases) {
        const std::string source = Source(c.fixture, std::string("source-") + c.output);
        ASSERT_GE(converter.AddTask(source), 0) << converter.LastErrorMessage();
        TOutputOptions options;
        options.VideoCodec = c.videoCodec;
        options.AudioCodec = c.audioCodec;
        options.FrameSize = c.frameSize;
        ASSERT_TRUE(converter.SetOutputFile(converter.TasksCount() - 1, dir_ + "/" + c.output, &options))
            << c.what << ": " << converter.LastErrorMessage();
    }
    TBatchLog log;
    log.Attach(converter);
    converter.StartTask(2);
    ASSERT_TRUE(log.WaitForSignal(std::size(cases)));
    ASSERT_EQ(log.ends.size(), std::size(cases));
    for (const TTerminateInfo& end : log.ends) {
        const Case& c = cases[end.TaskIndex];
        EXPECT_TRUE(end.Failed) << c.what;
        EXPECT_EQ(end.Kind, c.kind) << c.what << ": " << end.ErrorText;
        EXPECT_FALSE(fs::exists(dir_ + "/" + c.output)) << c.what << ": no output is left";
    }
}

// Two tasks never write one file, whatever its name; and no task writes over a source.
TEST_F(FaultsTest, OutputsAreNeitherSharedNorSources)
{
    const std::string source = Source("audio.wav", "source.wav");
    const std::string before = test::FileContents(source);
    fs::create_directory_symlink(dir_, dir_ + "/link");
    TConverter converter;
    TOutputOptions overwrite;
    overwrite.ExtOptions = "y=";
    ASSERT_EQ(converter.AddTask(source), 0);
    ASSERT_TRUE(converter.SetOutputFile(0, dir_ + "/out.mp3", &overwrite)) << converter.LastErrorMessage();
    ASSERT_EQ(converter.AddTask(source), 1);
    for (const std::string& name : {dir_ + "/out.mp3", dir_ + "/./out.mp3", dir_ + "/link/out.mp3"}) {
        TOutputOptions options = overwrite;
        EXPECT_FALSE(converter.SetOutputFile(1, name, &options)) << name;
        EXPECT_EQ(converter.LastError().Kind, ErrorKind::OutputOfAnotherTask) << converter.LastErrorMessage();
        EXPECT_EQ(converter.LastError().OtherTask, 0);
        EXPECT_EQ(converter.LastErrorMessage(), "Output file '" + name + "' is already the output of task 0");
    }
    TOutputOptions options = overwrite;
    EXPECT_FALSE(converter.SetOutputFile(1, dir_ + "/link/source.wav", &options));
    EXPECT_NE(converter.LastErrorMessage().find("is the same file as input file"), std::string::npos)
        << converter.LastErrorMessage();
    options = overwrite;
    ASSERT_TRUE(converter.SetOutputFile(1, dir_ + "/other.mp3", &options)) << converter.LastErrorMessage();
    TBatchLog log;
    log.Attach(converter);
    converter.StartTask(2);
    ASSERT_TRUE(log.WaitForSignal(2));
    for (const TTerminateInfo& end : log.ends)
        EXPECT_TRUE(end.Completed) << end.ErrorText;
    ExpectValid(dir_ + "/out.mp3", 2.9);
    ExpectValid(dir_ + "/other.mp3", 2.9);
    EXPECT_EQ(test::FileContents(source), before);
}

// The folder of one task's output goes away while it writes: that task fails and says so,
// the other one finishes.
TEST_F(FaultsTest, TheOutputFolderRemovedWhileATaskWrites)
{
    const std::string source = Source("av_h264_aac.mkv", "source.mkv");
    const std::string before = test::FileContents(source);
    fs::create_directory(dir_ + "/gone");
    fs::create_directory(dir_ + "/kept");
    TConverter converter;
    AddPacedTask(converter, source, dir_ + "/gone/out.avi");
    AddPacedTask(converter, source, dir_ + "/kept/out.avi");
    TBatchLog log;
    RunWithFault(converter, log, 2, [&] { fs::remove_all(dir_ + "/gone"); });
    const TTerminateInfo* gone = log.End(0);
    const TTerminateInfo* kept = log.End(1);
    ASSERT_TRUE(gone && kept);
    EXPECT_TRUE(gone->Failed && !gone->Completed);
    EXPECT_NE(gone->ErrorText.find("was removed while it was written"), std::string::npos) << gone->ErrorText;
    EXPECT_TRUE(kept->Completed && !kept->Failed) << kept->ErrorText;
    ExpectValid(dir_ + "/kept/out.avi", 2.5);
    EXPECT_EQ(test::FileContents(source), before);
}

// A folder made read-only does not take back the file already open in it, but the
// complete output can no longer take its name there: the task fails and says where the
// whole output is; nothing under the output's name is left half written.
TEST_F(FaultsTest, TheOutputFolderMadeReadOnlyWhileATaskWrites)
{
    const std::string source = Source("av_h264_aac.mkv", "source.mkv");
    fs::create_directory(dir_ + "/locked");
    // Root writes into a read-only folder; here permissions apply to everyone.
    test::FilePermissionsApply permissions;
    if (!permissions.Active())
        GTEST_SKIP() << "file permissions cannot be made to apply here: " << permissions.Why();
    TConverter converter;
    // What this thread gave up, a conversion process started as root has again: the
    // task runs here, where the permissions apply (the rule is the engine's either way).
    converter.SetIsolation(TaskIsolation::InProcess);
    AddPacedTask(converter, source, dir_ + "/locked/out.avi");
    TBatchLog log;
    RunWithFault(converter, log, 1, [&] {
        ASSERT_EQ(::chmod((dir_ + "/locked").c_str(), 0555), 0);
        // The folder now refuses new files to this process.
        EXPECT_LT(::open((dir_ + "/locked/probe").c_str(), O_WRONLY | O_CREAT, 0644), 0);
    });
    const TTerminateInfo* end = log.End(0);
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->Failed && !end->Completed);
    EXPECT_EQ(end->Kind, ErrorKind::OutputUnwritable);
    EXPECT_FALSE(fs::exists(dir_ + "/locked/out.avi"));
    const std::string kept = "' cannot take its name (Permission denied); the output is kept as '";
    const size_t at = end->ErrorText.find(kept);
    ASSERT_NE(at, std::string::npos) << end->ErrorText;
    const std::string partial = end->ErrorText.substr(at + kept.size(), end->ErrorText.size() - at - kept.size() - 1);
    ExpectValid(partial, 2.5);
}

// A source cut short, or rewritten in place, while it is read.
TEST_F(FaultsTest, ASourceChangedWhileItIsRead)
{
    const std::string truncated = Source("long_h264_aac.mkv", "truncated.mkv");
    const std::string rewritten = Source("long_h264_aac.mkv", "rewritten.mkv");
    const std::string other = test::FileContents(Fixture("av_h264_aac.mkv"));
    TConverter converter;
    AddPacedTask(converter, truncated, dir_ + "/truncated.avi");
    AddPacedTask(converter, rewritten, dir_ + "/rewritten.avi");
    TBatchLog log;
    RunWithFault(converter, log, 2, [&] {
        ASSERT_EQ(::truncate(truncated.c_str(), static_cast<off_t>(fs::file_size(truncated) / 2)), 0);
        std::ofstream(rewritten, std::ios::binary | std::ios::trunc) << other;
    });
    for (int task : {0, 1}) {
        const TTerminateInfo* end = log.End(task);
        ASSERT_TRUE(end);
        SCOPED_TRACE(task);
        EXPECT_TRUE(end->Failed && !end->Completed);
        EXPECT_NE(end->ErrorText.find("changed while it was read"), std::string::npos) << end->ErrorText;
    }
    // Nothing of the failed outputs is left, under their names or their partial names.
    for (const char* name : {"/truncated.avi", "/rewritten.avi"}) {
        EXPECT_FALSE(fs::exists(dir_ + name)) << name;
        EXPECT_FALSE(PartialFileExists(dir_ + name)) << name;
    }
}

// An output exists under its name only once it is complete: while it is written it is a
// partial file that the collision rule sees; a failure removes it and leaves the file it
// would have replaced as it was; a stopped output, finished, takes its name.
TEST_F(FaultsTest, AnOutputTakesItsNameOnlyWhenComplete)
{
    const std::string source = Source("av_h264_aac.mkv", "source.mkv");
    const std::string failing = Source("long_h264_aac.mkv", "failing.mkv");
    const std::string kept = dir_ + "/kept.avi";
    std::ofstream(kept, std::ios::binary) << "an earlier file the user keeps";
    TConverter converter;
    AddPacedTask(converter, source, dir_ + "/whole.avi");
    AddPacedTask(converter, failing, kept, "y=");
    TBatchLog log;
    RunWithFault(converter, log, 2, [&] {
        EXPECT_FALSE(fs::exists(dir_ + "/whole.avi")) << "not under its name while it is written";
        EXPECT_TRUE(PartialFileExists(dir_ + "/whole.avi"));
        EXPECT_TRUE(PartialFileExists(kept));
        ASSERT_EQ(::truncate(failing.c_str(), static_cast<off_t>(fs::file_size(failing) / 2)), 0);
    });
    ASSERT_TRUE(log.End(0) && log.End(1));
    EXPECT_TRUE(log.End(0)->Completed) << log.End(0)->ErrorText;
    ExpectValid(dir_ + "/whole.avi", 2.5);
    EXPECT_TRUE(log.End(1)->Failed);
    EXPECT_EQ(test::FileContents(kept), "an earlier file the user keeps") << "replaced only by a complete output";
    for (const auto& entry : fs::directory_iterator(dir_))
        EXPECT_EQ(entry.path().filename().string().find(".quorvex-"), std::string::npos) << entry.path();

    // Stopped: the output is finished with its trailer and takes its name.
    TConverter stopped;
    AddPacedTask(stopped, source, dir_ + "/stopped.avi");
    TBatchLog stopLog;
    RunWithFault(stopped, stopLog, 1, [&] { stopped.Stop(false); });
    ASSERT_TRUE(stopLog.End(0));
    EXPECT_FALSE(stopLog.End(0)->Failed) << stopLog.End(0)->ErrorText;
    EXPECT_EQ(test::DecodeErrors(dir_ + "/stopped.avi"), "");
}

// Partial files of a program that was killed are removed at the next start; those of a
// program still writing are not.
TEST(PartialFiles, LeftoversOfProcessesThatAreGoneAreRemoved)
{
    const std::string dir = test::ScratchDir("PartialLeftovers");
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ASSERT_GT(gone, 0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    const std::string mine = PartialFileName(dir + "/mine.mp4");
    const std::string left = dir + "/.left.mp4.quorvex-" + std::to_string(gone) + "-1.part";
    const std::string running = dir + "/.running.mp4.quorvex-1-3.part"; // pid 1 runs
    const std::string other = dir + "/.notes.quorvex-x-1.part";           // not one of ours
    for (const std::string& file : {mine, left, running, other})
        std::ofstream(file) << "data";
    EXPECT_TRUE(PartialFileExists(dir + "/left.mp4"));
    EXPECT_FALSE(PartialFileExists(dir + "/left"));
    // The index of many names lists the folder once and answers alike.
    TPartialFileIndex index;
    for (const char* name : {"left.mp4", "running.mp4", "mine.mp4", "left", "notes", "other.mp4"})
        EXPECT_EQ(index.Exists(dir + "/" + name), PartialFileExists(dir + "/" + name)) << name;
    EXPECT_FALSE(index.Exists(dir + "/missing-folder/left.mp4"));
    EXPECT_EQ(RemoveLeftoverPartialFiles(dir), 1);
    EXPECT_FALSE(fs::exists(left));
    for (const std::string& file : {mine, running, other})
        EXPECT_TRUE(fs::exists(file)) << file;
}

} // namespace
} // namespace qv
