// One Quorvex window per user (per settings file): a second start hands the files it was
// given to the running window and exits, so two windows never share the list's save file.
// The running window listens on a local socket in the user's runtime folder; the check
// and the listen happen under a lock file, so two starts at once make one window.
//
// Threads: the main thread only; the receiver is called from the event loop.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QObject>

class QLocalServer;

namespace qv::app {

class TSingleInstance : public QObject {
    Q_OBJECT
public:
    // The instance of the settings file in use, at its usual socket.
    TSingleInstance();
    // At a socket of the caller's choice (tests).
    explicit TSingleInstance(std::string socketPath);
    ~TSingleInstance() override;

    enum class TStart {
        stFirst,   // no window runs: this one is it, and it listens now
        stHanded,  // a window runs and took the files: this start ends
        stNoAnswer // a window runs but did not answer: this start ends with a message
    };
    // Hands files (possibly none: the window comes to the front) to a running window, or
    // becomes the running one.
    TStart Start(const std::vector<std::string>& files);

    const std::string& SocketPath() const { return socketPath_; }

    // Who takes the files a second start hands over (empty: only show the window), from
    // the event loop. Files that came before there was a receiver (while the window was
    // being made) are handed to it at once.
    using TReceiver = std::function<void(const std::vector<std::string>& files)>;
    void SetReceiver(TReceiver receiver);

private:
    void Accept();
    void Deliver(const std::vector<std::string>& files);

    std::string socketPath_;
    QLocalServer* server_ = nullptr;
    TReceiver receiver_;
    std::vector<std::vector<std::string>> waiting_; // handed over before a receiver was set
};

// Where the running window of a settings file listens: in runtimeFolder (the user's
// runtime folder, XDG_RUNTIME_DIR, when none is given; /tmp when it is unusable).
std::string InstanceSocketPath(const std::string& settingsFile, const std::string& runtimeFolder = std::string());

} // namespace qv::app
