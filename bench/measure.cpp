// bench-measure: runs one program and records what it cost.
//
//   bench-measure [--tree] RESULT_FILE LOG_FILE PROGRAM [ARGUMENT ...]
//
// The program runs with standard input from /dev/null and both output streams sent to
// LOG_FILE. When it ends, RESULT_FILE gets one line:
//   wall_s cpu_user_s cpu_sys_s peak_rss_kib exit_status
// taken from the monotonic clock around fork and wait, and from the child's own resource
// usage as wait4() reports it (so our own footprint does not count; the CPU time includes
// the processes the program started and waited for, and the peak is the largest of
// theirs and its own). Exit status is the program's, or 128 + signal. With --tree the
// program and the processes it starts are sampled every 20 ms while it runs, and the line
// gets three more figures:
//   total_peak_kib main_peak_kib other_peak_kib
// the largest sum of their resident memory at one time, the program's own peak, and the
// largest peak of one of the processes it started. bench-measure itself exits 0 when it
// could measure, else 2.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace {

double Seconds(timeval tv)
{
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

// The memory of a process tree, sampled while it runs.
struct TreeMemory {
    long total_kib = 0; // the largest sum of resident memory at one sample
    long main_kib = 0;  // the root's own peak
    long other_kib = 0; // the largest peak of a descendant
};

// A small file of /proc; empty when it cannot be read (its process may end meanwhile).
std::string ReadProcFile(const std::string& path)
{
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char chunk[4096];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<size_t>(n));
    close(fd);
    return text;
}

// "VmRSS" and "VmHWM" of a process, in KiB (0 when it is gone).
void ReadMemory(pid_t pid, long& rss_kib, long& peak_kib)
{
    rss_kib = peak_kib = 0;
    std::istringstream status(ReadProcFile("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            rss_kib = std::atol(line.c_str() + 6);
        else if (line.rfind("VmHWM:", 0) == 0)
            peak_kib = std::atol(line.c_str() + 6);
    }
}

void SampleTree(pid_t root, TreeMemory& memory)
{
    std::map<pid_t, pid_t> parents;
    if (DIR* proc = opendir("/proc")) {
        while (dirent* entry = readdir(proc)) {
            char* end = nullptr;
            const long pid = std::strtol(entry->d_name, &end, 10);
            if (end == entry->d_name || *end != '\0')
                continue;
            const std::string text = ReadProcFile(std::string("/proc/") + entry->d_name + "/stat");
            const size_t close = text.rfind(')');
            if (close == std::string::npos)
                continue;
            std::istringstream rest(text.substr(close + 1));
            std::string state;
            long parent = 0;
            rest >> state >> parent;
            parents[static_cast<pid_t>(pid)] = static_cast<pid_t>(parent);
        }
        closedir(proc);
    }
    std::set<pid_t> tree{root};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, parent] : parents) {
            if (tree.count(parent) && tree.insert(pid).second)
                grew = true;
        }
    }
    long total = 0;
    for (const pid_t pid : tree) {
        long rss = 0, peak = 0;
        ReadMemory(pid, rss, peak);
        total += rss;
        if (pid == root)
            memory.main_kib = std::max(memory.main_kib, peak);
        else
            memory.other_kib = std::max(memory.other_kib, peak);
    }
    memory.total_kib = std::max(memory.total_kib, total);
}

} // namespace

int main(int argc, char** argv)
{
    const bool tree = argc > 1 && std::strcmp(argv[1], "--tree") == 0;
    if (tree) {
        --argc;
        ++argv;
    }
    if (argc < 4) {
        fprintf(stderr, "usage: bench-measure [--tree] RESULT_FILE LOG_FILE PROGRAM [ARGUMENT ...]\n");
        return 2;
    }
    const char* resultPath = argv[1];
    const char* logPath = argv[2];

    timespec start{}, end{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    const pid_t child = fork();
    if (child < 0) {
        perror("bench-measure: fork");
        return 2;
    }
    if (child == 0) {
        const int input = open("/dev/null", O_RDONLY);
        const int log = open(logPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (input < 0 || log < 0 || dup2(input, 0) < 0 || dup2(log, 1) < 0 || dup2(log, 2) < 0)
            _exit(126);
        execvp(argv[3], argv + 3);
        dprintf(2, "bench-measure: cannot run %s: %s\n", argv[3], strerror(errno));
        _exit(127);
    }

    int status = 0;
    rusage usage{};
    pid_t waited;
    TreeMemory memory;
    do {
        waited = wait4(child, &status, tree ? WNOHANG : 0, &usage);
        if (tree && waited == 0) {
            SampleTree(child, memory);
            timespec pause{0, 20 * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
    } while ((waited < 0 && errno == EINTR) || waited == 0);
    clock_gettime(CLOCK_MONOTONIC, &end);
    if (waited < 0) {
        perror("bench-measure: wait4");
        return 2;
    }

    const double wall_s = static_cast<double>(end.tv_sec - start.tv_sec) +
                          static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
    const int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    FILE* result = fopen(resultPath, "w");
    if (result == nullptr) {
        perror("bench-measure: result file");
        return 2;
    }
    fprintf(result, "%.6f %.6f %.6f %ld %d", wall_s, Seconds(usage.ru_utime), Seconds(usage.ru_stime),
            usage.ru_maxrss, exitStatus);
    if (tree)
        fprintf(result, " %ld %ld %ld", memory.total_kib, memory.main_kib, memory.other_kib);
    fprintf(result, "\n");
    return fclose(result) == 0 ? 0 : 2;
}
