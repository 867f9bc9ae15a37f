#include "brenvald/startup/instance_channel.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <QtEndian>
#include <algorithm>

#include "brenvald/signing_gui/main_window.h"

namespace brenvald {
namespace {

const QByteArray kMagic = QByteArrayLiteral("BRENVALD-FILES 1\n");
constexpr int kHeader = 17 + 4;  // the magic line, then the JSON's length
constexpr int kMaxFiles = 10000;
constexpr char kTaken = 'K';

// A message whose head is whole: the length it announces, else -1.
qint64 announced_length(const QByteArray& data) {
    if (data.size() < kHeader || !data.startsWith(kMagic)) return -1;
    return qFromBigEndian<quint32>(data.constData() + kMagic.size());
}

}  // namespace

QByteArray files_message(const QStringList& files) {
    const QByteArray body = QJsonDocument(QJsonArray::fromStringList(files)).toJson(QJsonDocument::Compact);
    QByteArray out = kMagic;
    char length[4];
    qToBigEndian<quint32>(static_cast<quint32>(body.size()), length);
    out.append(length, 4);
    out += body;
    return out;
}

QStringList files_of_message(const QByteArray& message) {
    const qint64 length = announced_length(message);
    if (length < 0 || message.size() != kHeader + length) return {};
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(message.mid(kHeader), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() > kMaxFiles)
        return {};
    QStringList files;
    for (const QJsonValue& v : doc.array()) {
        // Paths only, as the command line gives them: absolute, no NUL.
        const QString path = v.toString();
        if (!v.isString() || path.isEmpty() || path.contains(QChar(0)) || !QDir::isAbsolutePath(path))
            return {};
        files << path;
    }
    return files;
}

bool hand_files_to_running_window(const QStringList& files) {
    const QString name = instance_channel_name();
    if (name.isEmpty() || files.isEmpty()) return false;
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(1000)) return false;
    // Only to a window of this user.
    if (!peer_is_this_user(socket)) return false;
    socket.write(files_message(files));
    if (!socket.waitForBytesWritten(3000)) return false;
    while (socket.bytesAvailable() < 1)
        if (!socket.waitForReadyRead(5000)) return false;
    char answer = 0;
    return socket.read(&answer, 1) == 1 && answer == kTaken;
}

InstanceChannel::InstanceChannel(BrenvaldApp* window) : QObject(window), window_(window) {
    const QString name = instance_channel_name();
    if (name.isEmpty()) return;
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(name)) {
        // Left by a start that ended without closing it: nobody answers there
        // (a running start would have taken the files), so it is taken over.
        QLocalSocket probe;
        probe.connectToServer(name);
        if (probe.waitForConnected(500)) {
            delete server_;
            server_ = nullptr;
            return;  // another window serves this user already
        }
        QLocalServer::removeServer(name);
        if (!server_->listen(name)) {
            delete server_;
            server_ = nullptr;
            return;
        }
    }
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) _take(socket);
    });
}

bool InstanceChannel::listening() const {
    return server_ && server_->isListening();
}

void InstanceChannel::_take(QLocalSocket* socket) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (!peer_is_this_user(*socket)) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    // A start that says nothing, or too much, is dropped.
    QTimer::singleShot(10000, socket, [socket] { socket->abort(); });
    auto* received = new QByteArray;
    connect(socket, &QObject::destroyed, [received] { delete received; });
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, received] {
        *received += socket->readAll();
        const qint64 length = announced_length(*received);
        const int head = std::min<int>(received->size(), kMagic.size());
        if (received->left(head) != kMagic.left(head) ||
            (received->size() >= kHeader && length < 0) || length > kMaxMessage) {
            socket->abort();
            return;
        }
        if (length < 0 || received->size() < kHeader + length) return;
        const QStringList files = files_of_message(*received);
        if (files.isEmpty()) {
            socket->abort();
            return;
        }
        socket->write(&kTaken, 1);
        socket->flush();
        // Opened once this turn of the loop is over, as the command line's
        // are: a verification's dialog then stands over the window.
        QPointer<BrenvaldApp> window = window_;
        QTimer::singleShot(0, window_, [window, files] {
            if (!window) return;
            if (window->isMinimized()) window->showNormal();
            window->raise();
            window->activateWindow();
            window->open_files(files);
        });
    });
}

}  // namespace brenvald
