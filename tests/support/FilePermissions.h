// Root passes every permission check on files, so a test of what a user meets when a file or
// a folder refuses access would pass as root without testing anything. Within the scope of
// a FilePermissionsApply the calling thread, and every thread it starts meanwhile, gives up
// the two capabilities that override file permissions (the process stays root otherwise);
// they are taken back at the end of the scope. For anyone but root permissions apply anyway.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace qv::test {

class FilePermissionsApply {
public:
    FilePermissionsApply()
    {
        if (::geteuid() != 0) {
            active_ = true;
            return;
        }
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        header_.pid = 0; // this thread
        if (::syscall(SYS_capget, &header_, saved_) != 0) {
            why_ = std::string("capget: ") + std::strerror(errno);
            return;
        }
        __user_cap_data_struct reduced[2];
        std::memcpy(reduced, saved_, sizeof reduced);
        for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
            reduced[capability / 32].effective &= ~(1u << (capability % 32));
        if (::syscall(SYS_capset, &header_, reduced) != 0) {
            why_ = std::string("capset: ") + std::strerror(errno);
            return;
        }
        dropped_ = active_ = true;
    }
    ~FilePermissionsApply()
    {
        if (dropped_)
            ::syscall(SYS_capset, &header_, saved_);
    }
    FilePermissionsApply(const FilePermissionsApply&) = delete;
    FilePermissionsApply& operator=(const FilePermissionsApply&) = delete;

    // Whether file permissions now apply to this thread; if not, Why() says why not.
    bool Active() const { return active_; }
    const std::string& Why() const { return why_; }

private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
    bool active_ = false;
    bool dropped_ = false;
    std::string why_;
};

} // namespace qv::test
