#pragma once
// One window per user: a second start with files (the file manager opening
// a document while the program runs) hands them to the running window and
// ends, instead of opening another window. The channel is a local socket
// that only the same user reaches; what goes over it is a list of paths,
// taken as files to open and nothing else. Where no private channel can be
// made (Windows for now), every start opens its own window.

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

namespace brenvald {

class BrenvaldApp;

// The channel's address for this user and settings folder (two users, or two
// settings folders, never share one); empty where there is none.
QString instance_channel_name();
// True when the other end of `socket` runs as this user.
bool peer_is_this_user(const QLocalSocket& socket);

// Gives `files` to the window of a running start; true when it took them
// (then this start has nothing more to do). Waits a few seconds at most.
bool hand_files_to_running_window(const QStringList& files);

// The running window's end: files handed over by later starts are opened in
// `window` as the command line's are.
class InstanceChannel : public QObject {
    Q_OBJECT

  public:
    explicit InstanceChannel(BrenvaldApp* window);
    // Whether later starts can reach this one.
    bool listening() const;

    // Handed over in one message: at most this many octets.
    static constexpr int kMaxMessage = 4 * 1024 * 1024;

  private:
    void _take(QLocalSocket* socket);

    BrenvaldApp* window_;
    QLocalServer* server_ = nullptr;
};

// The message that carries `files`, and the files of a whole message (none
// when it is not one).
QByteArray files_message(const QStringList& files);
QStringList files_of_message(const QByteArray& message);

}  // namespace brenvald
