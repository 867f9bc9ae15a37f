#include "brenvald/startup/instance_channel.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLocalSocket>

#include "brenvald/config.h"

namespace brenvald {
namespace {

// A folder only this user can enter: the user's runtime folder when it is
// one, else "brenvald-UID" in the temporary folder, made so when missing.
// Empty when neither is (someone else's, or open to others).
QByteArray private_folder() {
    auto ours = [](const QByteArray& path) {
        struct stat st {};
        return !path.isEmpty() && lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
               st.st_uid == getuid() && (st.st_mode & 077) == 0;
    };
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (ours(runtime)) return runtime;
    const QByteArray own =
        QFile::encodeName(QDir::tempPath()) + "/brenvald-" + QByteArray::number(getuid());
    mkdir(own.constData(), 0700);  // an existing one is checked below
    return ours(own) ? own : QByteArray();
}

}  // namespace

QString instance_channel_name() {
    const QByteArray folder = private_folder();
    if (folder.isEmpty()) return QString();
    // One channel per settings folder: the same user's starts with another
    // home (a test, a second profile) keep to themselves.
    const QByteArray key = QCryptographicHash::hash(
        QFile::encodeName(QString::fromStdString(get_config_dir().string())),
        QCryptographicHash::Sha256);
    return QFile::decodeName(folder + "/brenvald-" + key.toHex().left(16) + ".socket");
}

bool peer_is_this_user(const QLocalSocket& socket) {
#ifdef SO_PEERCRED
    struct ucred peer {};
    socklen_t size = sizeof peer;
    if (getsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer,
                   &size) != 0)
        return false;
    return peer.uid == getuid();
#else
    uid_t uid = 0;
    gid_t gid = 0;
    return getpeereid(static_cast<int>(socket.socketDescriptor()), &uid, &gid) == 0 &&
           uid == getuid();
#endif
}

}  // namespace brenvald
