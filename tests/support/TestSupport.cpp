/*
 * Implements the helpers shared by the test programs. Fixture and scratch paths come from
 * build-time macros. Run starts an external program with fork and exec, sends its standard output
 * and error to temporary files, and returns the captured text and exit code. Probe, DecodeErrors
 * and MeasuredBitRate_kbps call ffprobe or ffmpeg through Run and parse what it printed. The /proc
 * scans read process files through FileContents, which shares ReadAll with Run.
 */
#include "support/TestSupport.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "runtime/FFmpegLoader.h"

namespace qv::test {

std::string Fixture(const std::string& name)
{
    return std::string(QUORVEX_FIXTURES) + "/" + name;
}

std::string ScratchDir(const std::string& testName)
{
    namespace fs = std::filesystem;
    // If the fixtures folder is build/fixtures, a test's outputs go to build/scratch/<testName>;
    // anything an earlier run left there is removed first.
    fs::path dir = fs::path(QUORVEX_FIXTURES).parent_path() / "scratch" / testName;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir.string();
}

void LoadConverterLibraries()
{
    // A failed ASSERT only returns from this helper, so the calling test keeps running unless it
    // checks for a fatal failure.
    ASSERT_TRUE(FFLoader().LoadLibraries(CONVERTER_LIBRARIES)) << FFLoader().LastError();
}

namespace {
// Yields an empty string when the file cannot be opened, since inserting a failed stream's buffer
// adds nothing.
std::string ReadAll(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}
} // namespace

CommandResult Run(const std::vector<std::string>& command)
{
    namespace fs = std::filesystem;
    // The folder is named after this process's id, so test programs running side by side never
    // share capture files.
    const fs::path dir = fs::temp_directory_path() / ("qv-run-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string out = (dir / "out").string(), err = (dir / "err").string();
    CommandResult result;
    // The child sends its output to the two files and reads standard input from /dev/null, so a
    // program that reads input cannot wait forever.
    const pid_t child = ::fork();
    if (child == 0) {
        const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int nullFd = ::open("/dev/null", O_RDONLY);
        ::dup2(outFd, 1);
        ::dup2(errFd, 2);
        ::dup2(nullFd, 0);
        std::vector<char*> argv;
        for (const std::string& argument : command)
            argv.push_back(const_cast<char*>(argument.c_str()));
        // execvp needs a null-terminated argument list and searches PATH for argv[0].
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A program killed by a signal reports 128 plus the signal number, for example 137 for SIGKILL
    // (9).
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.output = ReadAll(out);
    result.errors = ReadAll(err);
    fs::remove_all(dir);
    return result;
}

std::string FileContents(const std::string& path)
{
    return ReadAll(path);
}

std::string CliPath()
{
    return QUORVEX_CLI;
}

std::map<std::string, std::string> Probe(const std::string& file)
{
    std::map<std::string, std::string> values;
    const CommandResult result =
        Run({"ffprobe", "-v", "error", "-show_format", "-show_streams", "-of", "flat=s=.", file});
    if (result.exitCode != 0)
        return values;
    std::istringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string value = line.substr(eq + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        values[line.substr(0, eq)] = value;
    }
    return values;
}

std::string DecodeErrors(const std::string& file)
{
    // A failing run always gives non-empty text, even when ffmpeg printed nothing.
    const CommandResult result = Run({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-f", "null", "-"});
    return result.exitCode == 0 ? result.errors : "exit " + std::to_string(result.exitCode) + ": " + result.errors;
}

double MeasuredBitRate_kbps(const std::string& file, const std::string& stream, double fps)
{
    // Each line reads like size=1234|duration_time=0.033333.
    const CommandResult result = Run({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                                      "packet=size,duration_time", "-of", "compact=p=0", file});
    double bytes = 0, seconds = 0;
    int packets = 0;
    std::istringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string field;
        while (std::getline(fields, field, '|')) {
            // rfind at position 0 tests for a prefix.
            if (field.rfind("size=", 0) == 0) {
                bytes += std::atof(field.c_str() + 5);
                ++packets;
            } else if (field.rfind("duration_time=", 0) == 0) {
                seconds += std::atof(field.c_str() + 14); // "N/A" reads as 0
            }
        }
    }
    // For example, 60 packets at 30 fps cover 2 s, and 150000 bytes then give 150000*8/2/1000 =
    // 600 kbit/s.
    if (fps > 0)
        seconds = packets / fps;
    // With no measured time (no packets, or every duration N/A and no fps), the result is 0
    // instead of a division by zero.
    return seconds > 0 ? bytes * 8 / seconds / 1000 : 0;
}

double ToDouble(const std::string& text)
{
    try {
        // stod reads a leading number, so "12abc" gives 12; text it cannot read, such as a missing
        // Probe key, gives -1.
        return std::stod(text);
    } catch (...) {
        return -1.0;
    }
}

namespace {

// Calls visit(pid, folder) for every process in /proc.
template <typename Visit> void ForEachProcess(Visit&& visit)
{
    std::error_code error;
    // The error_code overload means /proc failing to open yields no visits instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        // Only folders with all-digit names are processes; entries such as "self" are skipped.
        if (name.find_first_not_of("0123456789") == std::string::npos)
            visit(std::stoi(name), entry.path().string());
    }
}

} // namespace

std::vector<int> ConversionProcesses()
{
    std::vector<int> found;
    ForEachProcess([&found](int pid, const std::string& folder) {
        // "PID (COMM) STATE PPID ...": the name may hold spaces and parentheses.
        const std::string stat = FileContents(folder + "/stat");
        const size_t open = stat.find('(');
        const size_t close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            return;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        int parent = 0;
        rest >> state >> parent;
        // Only direct children of this test program whose name is exactly quorvex-worker are
        // counted.
        if (parent == ::getpid() && stat.substr(open + 1, close - open - 1) == "quorvex-worker")
            found.push_back(pid);
    });
    return found;
}

std::vector<int> ProcessesWithEnvironment(const std::string& entry)
{
    std::vector<int> found;
    ForEachProcess([&found, &entry](int pid, const std::string& folder) {
        // Entries are NUL-separated; an environ file that cannot be read arrives empty, so that
        // process is skipped.
        std::istringstream entries(FileContents(folder + "/environ"));
        for (std::string item; std::getline(entries, item, '\0');) {
            if (item == entry) {
                found.push_back(pid);
                // Leaving after the first match lists each process once.
                return;
            }
        }
    });
    return found;
}

} // namespace qv::test
