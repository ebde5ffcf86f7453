#include "app/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <functional>

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include "appcore/settings/AppSettings.h"

namespace qv::app {

namespace {

constexpr int kAnswer_ms = 5000;
// A second start's message: "open", the files one per line, and an empty line.
constexpr const char* kOpen = "open";
constexpr const char* kTaken = "taken";

// Holds an exclusive lock on a file while it lives.
class TFileLock {
public:
    explicit TFileLock(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        if (fd_ >= 0)
            ::flock(fd_, LOCK_EX);
    }
    ~TFileLock()
    {
        if (fd_ >= 0)
            ::close(fd_); // releases the lock
    }
    TFileLock(const TFileLock&) = delete;
    TFileLock& operator=(const TFileLock&) = delete;

private:
    int fd_;
};

bool ReadLine(QLocalSocket& socket, QByteArray& line)
{
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(kAnswer_ms))
            return false;
    }
    line = socket.readLine();
    line.chop(1);
    return true;
}

} // namespace

std::string InstanceSocketPath(const std::string& settingsFile, const std::string& runtimeFolder)
{
    const std::string key = std::to_string(::getuid()) + "-" + std::to_string(std::hash<std::string>()(settingsFile) & 0xffffffffu);
    const char* given = runtimeFolder.empty() ? std::getenv("XDG_RUNTIME_DIR") : runtimeFolder.c_str();
    const std::string folder = given && *given && ::access(given, W_OK) == 0 ? given : "/tmp";
    return folder + "/quorvex-" + key + ".sock";
}

TSingleInstance::TSingleInstance() : TSingleInstance(InstanceSocketPath(SettingsFileName())) {}

TSingleInstance::TSingleInstance(std::string socketPath) : socketPath_(std::move(socketPath)) {}

TSingleInstance::~TSingleInstance()
{
    if (server_ != nullptr)
        server_->close(); // removes the socket file
}

TSingleInstance::TStart TSingleInstance::Start(const std::vector<std::string>& files)
{
    TFileLock lock(socketPath_ + ".lock");
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(socketPath_));
    if (socket.waitForConnected(kAnswer_ms)) {
        QByteArray message = QByteArray(kOpen) + '\n';
        for (const std::string& file : files)
            message += QByteArray::fromStdString(file) + '\n';
        message += '\n';
        socket.write(message);
        socket.waitForBytesWritten(kAnswer_ms);
        QByteArray answer;
        return ReadLine(socket, answer) && answer == kTaken ? TStart::stHanded : TStart::stNoAnswer;
    }
    // No window listens: a socket file left by one that was killed goes.
    QLocalServer::removeServer(QString::fromStdString(socketPath_));
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (server_->listen(QString::fromStdString(socketPath_)))
        connect(server_, &QLocalServer::newConnection, this, &TSingleInstance::Accept);
    return TStart::stFirst;
}

void TSingleInstance::SetReceiver(TReceiver receiver)
{
    receiver_ = std::move(receiver);
    std::vector<std::vector<std::string>> waiting;
    waiting.swap(waiting_);
    for (const std::vector<std::string>& files : waiting)
        Deliver(files);
}

void TSingleInstance::Deliver(const std::vector<std::string>& files)
{
    if (receiver_)
        receiver_(files);
    else
        waiting_.push_back(files);
}

void TSingleInstance::Accept()
{
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // The message is read as it arrives; the files go to the window once it is whole.
        auto files = std::make_shared<std::vector<std::string>>();
        auto opened = std::make_shared<bool>(false);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, files, opened] {
            while (socket->canReadLine()) {
                QByteArray line = socket->readLine();
                line.chop(1);
                if (!*opened) {
                    *opened = line == kOpen;
                    if (!*opened) {
                        socket->disconnectFromServer();
                        return;
                    }
                } else if (line.isEmpty()) {
                    socket->write(QByteArray(kTaken) + '\n');
                    socket->flush();
                    // The receiver runs from the event loop, not inside this slot: it
                    // may open dialogs, whose event loops would see this socket closed
                    // and deleted while the slot still reads from it.
                    QTimer::singleShot(0, this, [this, handed = *files] { Deliver(handed); });
                    files->clear();
                    *opened = false;
                } else {
                    files->push_back(line.toStdString());
                }
            }
        });
    }
}

} // namespace qv::app
