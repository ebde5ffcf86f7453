#include "component/WorkerProcess.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "component/WorkerProtocol.h"
#include "platform/Exceptions.h"
#include "runtime/FFmpegLogger.h"

extern char** environ;

namespace qv {

namespace {

constexpr const char* WORKER_NAME = "quorvex-worker";
constexpr auto WORKER_END_GRACE = std::chrono::seconds(5);

std::atomic<int> gConversionProcessFaults{0};

bool IsProgram(const std::string& path)
{
    return !path.empty() && ::access(path.c_str(), X_OK) == 0;
}

} // namespace

std::string TProcessEnd::Describe() const
{
    if (signal > 0)
        return std::string(::strsignal(signal)) + " (signal " + std::to_string(signal) + ")";
    return "exit status " + std::to_string(exitStatus);
}

std::string FindWorkerProgram()
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const std::string beside = (self.parent_path() / WORKER_NAME).string();
        if (IsProgram(beside))
            return beside;
    }
#ifdef QUORVEX_INSTALLED_WORKER
    if (IsProgram(QUORVEX_INSTALLED_WORKER))
        return QUORVEX_INSTALLED_WORKER;
#endif
    return {};
}

TWorkerProcess::TWorkerProcess(const std::string& program)
{
    if (program.empty())
        throw FFmpegException(std::string("The conversion process cannot be started: ") + WORKER_NAME +
                              " is not installed beside this program");
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        throw FFmpegException(std::string("The conversion process cannot be started: ") + std::strerror(errno),
                              errno == ENOMEM ? ErrorKind::OutOfMemory : ErrorKind::Failure);
    // The process's end becomes its WORKER_LINK_FD (without close-on-exec); every other
    // descriptor of ours is close-on-exec and stays behind.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], WORKER_LINK_FD);
    // It starts with the default signal dispositions and an empty mask, whatever the
    // spawning thread has (a program's Ctrl-C handler, blocked signals).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    std::string argument0 = program;
    std::string argument1 = "--conversion-process";
    char* const arguments[] = {argument0.data(), argument1.data(), nullptr};
    const int failure = ::posix_spawn(&pid_, program.c_str(), &actions, &attributes, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(ends[1]);
    if (failure != 0) {
        ::close(ends[0]);
        pid_ = -1;
        throw FFmpegException("The conversion process cannot be started: " + program + ": " + std::strerror(failure));
    }
    link_ = ends[0];
}

TWorkerProcess::~TWorkerProcess()
{
    if (pid_ > 0 || link_ >= 0)
        Finish();
}

TProcessEnd TWorkerProcess::Finish()
{
    if (link_ >= 0) {
        ::close(link_);
        link_ = -1;
    }
    TProcessEnd end;
    if (pid_ <= 0)
        return end;
    // The process ends when it sees its link closed; one that does not is killed.
    const auto deadline = std::chrono::steady_clock::now() + WORKER_END_GRACE;
    int status = 0;
    for (;;) {
        const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
        if (ended == pid_ || (ended < 0 && errno != EINTR))
            break;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    pid_ = -1;
    if (WIFSIGNALED(status))
        end.signal = WTERMSIG(status);
    else if (WIFEXITED(status))
        end.exitStatus = WEXITSTATUS(status);
    return end;
}

std::unique_ptr<TWorkerProcess> TWorkerPool::Take()
{
    for (;;) {
        std::unique_ptr<TWorkerProcess> process;
        {
            std::lock_guard lock(mutex_);
            if (waiting_.empty())
                break;
            process = std::move(waiting_.back());
            waiting_.pop_back();
        }
        // A waiting process says nothing: a link that reads is one whose process is gone.
        pollfd link{process->Link(), POLLIN, 0};
        if (::poll(&link, 1, 0) == 0)
            return process;
    }
    return std::make_unique<TWorkerProcess>(program_);
}

void TWorkerPool::Give(std::unique_ptr<TWorkerProcess> process)
{
    std::lock_guard lock(mutex_);
    waiting_.push_back(std::move(process));
}

void TWorkerPool::Close()
{
    std::vector<std::unique_ptr<TWorkerProcess>> waiting;
    {
        std::lock_guard lock(mutex_);
        waiting.swap(waiting_);
    }
    // Every link closes first, then each is waited for: they end side by side. A process
    // asked to end after its work ends with status 0; anything else is its own report of
    // a fault (a sanitizer's, a leak) that no job saw.
    for (auto& process : waiting)
        ::close(process->ReleaseLink());
    for (auto& process : waiting) {
        const pid_t pid = process->Pid();
        const TProcessEnd end = process->Finish();
        if (end.signal != 0 || end.exitStatus != 0) {
            ++gConversionProcessFaults;
            Logger().LogFmt(nullptr, llError, "Conversion process %d ended badly after its work: %s",
                            static_cast<int>(pid), end.Describe().c_str());
        }
    }
}

int ConversionProcessFaults()
{
    return gConversionProcessFaults.load();
}

} // namespace qv
