#pragma once
// A main window under test in a signing environment: every box and dialog
// answered by `boxes_`, files added through "עיון..." as a user adds them.

#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTreeWidget>
#include <string>
#include <vector>

#include "brenvald/signing_gui/main_window.h"
#include "brenvald/signing_gui/signing_worker.h"
#include "tests/support/gui_test_support.h"

namespace brenvald::testing {

class WindowTest : public SigningEnvironment {
  protected:
    ~WindowTest() override { close_window(); }

    // Closes the window, if one is open, and waits until it is gone.
    void close_window() {
        SigningWorkerMulti::set_checkpoint_hook({});
        if (window_) window_->close();
        wait_until([this] { return window_.isNull(); }, 10000);
    }

    BrenvaldApp& w() { return *window_; }

    // Adds the files through "עיון..."; the ids of their new rows, in order.
    std::vector<std::string> add(const std::vector<std::string>& paths) {
        QStringList list;
        for (const std::string& p : paths) list << QString::fromStdString(p);
        boxes_.next_files = list;
        w().browse_button()->click();
        std::vector<std::string> ids;
        const int count = w().document_tree()->topLevelItemCount();
        for (int i = count - int(paths.size()); i < count; ++i) ids.push_back(id_of(i));
        return ids;
    }

    std::string id_of(int row) const {
        return window_->document_tree()
            ->topLevelItem(row)
            ->data(0, Qt::UserRole)
            .toString()
            .toStdString();
    }

    RecordingBoxes boxes_;
    QPointer<BrenvaldApp> window_;
};

}  // namespace brenvald::testing
