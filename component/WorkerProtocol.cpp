/*
 * Frames cross the link here: SendMessage writes a writer's whole frame, and TMessageStream
 * gathers received bytes and cuts each whole frame off the front of its buffer.
 */
#include "component/WorkerProtocol.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace qv {

namespace {
// Larger frames are no message of ours: the link is broken.
constexpr uint32_t MAX_FRAME_BYTES = 64u << 20;
} // namespace

bool SendMessage(int fd, TMessageWriter& message)
{
    const std::string& frame = message.Frame();
    size_t sent = 0;
    while (sent < frame.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE.
        const ssize_t n = ::send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A full non-blocking socket is waited on until it is writable, then the rest is sent.
            pollfd writable{fd, POLLOUT, 0};
            ::poll(&writable, 1, -1);
            continue;
        }
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool TMessageStream::TakeFrame()
{
    if (buffer_.size() < 5)
        return false;
    uint32_t length = 0;
    std::memcpy(&length, buffer_.data(), 4);
    // A length of zero cannot even hold the type byte.
    if (length == 0 || length > MAX_FRAME_BYTES)
        throw std::runtime_error("a message of the conversion process is broken");
    if (buffer_.size() < 4 + static_cast<size_t>(length))
        return false;
    const auto type = static_cast<TWorkerMessage>(buffer_[4]);
    // The length counts the type byte: a length of 3 makes a 7-byte frame whose fields are the 2
    // bytes from offset 5. Replacing current_ invalidates the reader handed out before.
    current_ = std::make_unique<TMessageReader>(type, buffer_.substr(5, length - 1));
    buffer_.erase(0, 4 + static_cast<size_t>(length));
    return true;
}

TMessageStream::TRead TMessageStream::Next(TMessageReader*& message, bool blocking)
{
    for (;;) {
        if (TakeFrame()) {
            message = current_.get();
            return TRead::Message;
        }
        char chunk[65536];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, blocking ? 0 : MSG_DONTWAIT);
        if (n > 0) {
            buffer_.append(chunk, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return TRead::NothingYet;
        // Bytes of a frame that is still incomplete are dropped.
        return TRead::Closed; // end of the link, or the link broken
    }
}

} // namespace qv
