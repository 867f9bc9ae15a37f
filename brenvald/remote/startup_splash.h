#pragma once
// The small window that says the program is starting while the first check of
// the remote configuration runs, before the main window exists: that check
// can take up to its deadline, and nothing else is on screen meanwhile.

#include <QWidget>

class QLabel;

namespace brenvald {

class StartupSplash : public QWidget {
    Q_OBJECT

  public:
    StartupSplash();

    // The two lines it shows.
    QString heading() const;
    QString status() const;

  private:
    QLabel* heading_;
    QLabel* status_;
};

}  // namespace brenvald
