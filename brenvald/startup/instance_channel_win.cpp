#include "brenvald/startup/instance_channel.h"

#include <QLocalSocket>

namespace brenvald {

// A named pipe's name can be taken first by another user of the machine;
// until the pipe's owner is checked, each start opens its own window.
QString instance_channel_name() {
    return QString();
}

bool peer_is_this_user(const QLocalSocket&) {
    return false;
}

}  // namespace brenvald
