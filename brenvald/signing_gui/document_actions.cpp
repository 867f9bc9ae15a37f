// What the user can do with one row besides signing and verifying it: open
// the file it stands for, its folder, or the document inside a signed file,
// through the system's file manager and viewer.

#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QThread>
#include <QUrl>
#include <cstdio>
#include <optional>
#include <vector>
#include <filesystem>
#include <memory>

#include "brenvald/signing_core/encoding.h"
#include "brenvald/common/file_output.h"
#include "brenvald/common/logging.h"
#include "brenvald/signing_core/signed_format.h"
#include "brenvald/signing_core/powershell_bridge.h"
#include "brenvald/signing_core/verification.h"
#include "brenvald/signing_gui/display_text.h"
#include "brenvald/signing_gui/original_document.h"
#include "brenvald/signing_gui/main_window.h"
#include "brenvald/signing_gui/message_boxes.h"
#include "brenvald/signing_gui/qt_string.h"

namespace brenvald {

// The signed output once there is one, otherwise the file that was added. An unknown id gives an
// empty string, which the open functions below take as nothing to do.
std::string BrenvaldApp::current_file_of(const std::string& doc_id) const {
    const DocumentItem* doc = documents_.find(doc_id);
    if (!doc) return {};
    return doc->signed_output.empty() ? doc->path : doc->signed_output;
}

// Reports only failure in the status line and leaves the success message to the caller, which
// knows what was opened. fromLocalFile keeps characters such as "#" in a file name from being read
// as URL syntax.
bool BrenvaldApp::_open_url_of_file(const std::string& path) {
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(qs(path)))) return true;
    update_status(QStringLiteral("לא ניתן לפתוח: %1").arg(shown_name(path)), QStringLiteral("error"));
    return false;
}

void BrenvaldApp::open_current_file(const std::string& doc_id) {
    const std::string path = current_file_of(doc_id);
    if (!path.empty()) _open_url_of_file(path);
}

// Opens the folder of the current file: for "/docs/a.pdf.signed" that is "/docs".
void BrenvaldApp::open_output_folder(const std::string& doc_id) {
    const std::string path = current_file_of(doc_id);
    if (path.empty()) return;
    _open_url_of_file(QFileInfo(qs(path)).absolutePath().toStdString());
}

// Runs in three steps: a fresh folder is made here, a worker thread takes the document out into
// it, and the finished handler passes the result to _on_original_taken_out or _original_failed.
// While one extraction runs, original_busy_ makes further requests return without effect.
void BrenvaldApp::open_original(const std::string& doc_id) {
    const std::string path = current_file_of(doc_id);
    if (path.empty() || original_busy_) return;
    std::filesystem::path folder;
    try {
        if (!extract_dir_) {
            // In the private folder: no one else may read or replace what
            // is handed to the viewer.
            extract_dir_ = std::make_unique<QTemporaryDir>(
                qs((per_user_temp_dir() / "brenvald-originals-XXXXXX").u8string()));
        }
        // QTemporaryDir reports a failed creation through isValid and not by an exception;
        // throwing here sends it through the same catch as the other folder errors.
        if (!extract_dir_->isValid())
            throw std::runtime_error(extract_dir_->errorString().toStdString());
        // A folder of its own each time: a viewer may still hold an earlier
        // original of the same name.
        folder = utf8_path(extract_dir_->path().toStdString()) /
                 std::to_string(++originals_taken_);
        // The counter goes up before it is used, so the folders are named "1", "2" and so on.
        std::filesystem::create_directory(folder);
    } catch (const std::exception& e) {
        // original_busy_ is not set yet, so returning here leaves the next request free to run.
        _original_failed(path, e.what());
        return;
    }
    // Set only after the steps that can return early; from here on the finished handler is what
    // clears it.
    original_busy_ = true;
    update_status(QStringLiteral("מוציא את המסמך המקורי..."), QStringLiteral("info"));
    // Shared between the worker, which writes, and the finished handler, which reads: both outlive
    // this function's own variables. No lock is needed, because the handler runs only after the
    // worker's function has ended.
    auto taken = std::make_shared<OriginalDocument>();
    auto error = std::make_shared<std::optional<std::string>>();
    // On a thread of its own: a large document takes its time, and the
    // window keeps answering.
    QThread* thread = QThread::create([path, folder, taken, error] {
        // An exception that left the thread's function would end the whole program, so its text is
        // carried to the finished handler instead.
        try {
            *taken = take_out_original(path, folder);
        } catch (const std::exception& e) {
            *error = e.what();
        }
    });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // With `this` as the context object the handler runs in the window's thread, where widgets may
    // be touched, and is not called once the window is gone.
    connect(thread, &QThread::finished, this, [this, path, taken, error] {
        original_busy_ = false;
        if (*error)
            _original_failed(path, **error);
        else
            _on_original_taken_out(path, *taken);
    });
    thread->start();
}

// Used for a failed extraction and for a failed save; in the second case `path` is the file that
// was to be written. The path goes to the log only, while the message box shows the error text.
void BrenvaldApp::_original_failed(const std::string& path, const std::string& error) {
    engine_logger().error("cannot open the original of " + path + ": " + error);
    update_status(QStringLiteral("לא ניתן לפתוח את המסמך המקורי"), QStringLiteral("error"));
    show_critical(this, QStringLiteral("שגיאה"),
                  QStringLiteral("לא ניתן לפתוח את המסמך המקורי: %1").arg(QString::fromUtf8(error.c_str())));
}

// Only the Ready outcome gets past the switch; the other two warn and return with nothing opened
// or saved. A Ready document is then opened if it is a PDF, and otherwise only offered for saving.
void BrenvaldApp::_on_original_taken_out(const std::string& path, const OriginalDocument& taken) {
    const QString title = QStringLiteral("פתיחת המסמך המקורי");
    switch (taken.outcome) {
        case OriginalDocument::Outcome::NotSigned:
            update_status(QStringLiteral("הקובץ אינו מסמך חתום"), QStringLiteral("error"));
            show_warning(this, title, QStringLiteral("הקובץ אינו מסמך חתום."));
            return;
        case OriginalDocument::Outcome::NotValid:
            update_status(QStringLiteral("המסמך המקורי לא נפתח: החתימות אינן תקינות"),
                          QStringLiteral("error"));
            show_warning(this, title,
                         QStringLiteral("החתימות במסמך אינן תקינות; המסמך המקורי לא נפתח."));
            return;
        case OriginalDocument::Outcome::Ready:
            break;
    }
    if (taken.is_pdf) {
        const QString name = isolated_by_first_letter(qs(taken.name));
        // On failure _open_url_of_file has already written its error to the status line, so
        // nothing may overwrite it here.
        if (_open_url_of_file(taken.file))
            update_status(QStringLiteral("המסמך המקורי נפתח: %1").arg(name), QStringLiteral("info"));
        return;
    }
    // Anything but a PDF could be a program or a page that runs one: it is
    // not handed to the desktop, only saved where the user chooses.
    update_status(QStringLiteral("המסמך המקורי אינו קובץ PDF ולא נפתח"), QStringLiteral("info"));
    const auto answer = message_boxes().show_message(
        this, MessageKind::Warning, title,
        QStringLiteral("המסמך המקורי אינו קובץ PDF, ולכן הוא לא נפתח:\n%1\n\n"
                       "אפשר לשמור אותו בשם ולפתוח אותו בתוכנה המתאימה לו.")
            .arg(isolated_by_first_letter(qs(taken.name))),
        QMessageBox::Save | QMessageBox::Cancel, QMessageBox::Save);
    if (answer != QMessageBox::Save) return;
    // Suggests the original's own name beside the file it came from: an original "a.txt" out of
    // "/docs/b.signed" gives "/docs/a.txt".
    const QString suggested =
        QFileInfo(qs(path)).absoluteDir().filePath(qs(taken.name));
    const QString chosen =
        message_boxes().save_file_name(this, QStringLiteral("שמירת המסמך המקורי"), suggested);
    // An empty name means the user cancelled the file dialog.
    if (chosen.isEmpty()) return;
    _save_original_as(taken.file, chosen.toStdString());
}

// Works like open_original: the copy runs on a worker thread, and the outcome comes back to the
// window's thread through `error`, which stays empty on success.
void BrenvaldApp::_save_original_as(const std::string& from, const std::string& to) {
    auto error = std::make_shared<std::optional<std::string>>();
    // Copied in pieces, in place only when whole: a file the user chose to
    // replace is never left cut short.
    QThread* thread = QThread::create([from, to, error] {
        try {
            // The smart pointer closes the input on each way out, exceptions included, and does
            // not call fclose on a null file.
            std::unique_ptr<FILE, int (*)(FILE*)> in(open_regular_file(from), &std::fclose);
            if (!in) throw std::runtime_error("cannot read " + from);
            write_file_atomically(to, [&in](const OctetSink& sink) {
                // One buffer of 1 MiB (1 << 20 bytes) is reused, so memory use does not grow with
                // the document.
                std::vector<char> piece(1 << 20);
                std::size_t n;
                while ((n = std::fread(piece.data(), 1, piece.size(), in.get())) > 0)
                    sink(piece.data(), n);
                // fread returns 0 both at the end of the file and on an error. Without this check
                // a failed read would pass for the end, and a shortened copy would count as whole.
                if (std::ferror(in.get())) throw std::runtime_error("read failed");
            });
        } catch (const std::exception& e) {
            *error = e.what();
        }
    });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(thread, &QThread::finished, this, [this, to, error] {
        if (*error) {
            _original_failed(to, **error);
            return;
        }
        update_status(QStringLiteral("המסמך המקורי נשמר: %1")
                          .arg(isolated_ltr(QDir::toNativeSeparators(qs(to)))),
                      QStringLiteral("success"));
    });
    thread->start();
}

void BrenvaldApp::open_files(const QStringList& paths) {
    // New rows are recognised by position: with 3 rows before and 5 after, rows 3 and 4 are
    // examined. This relies on _add_files appending at the end of the list.
    const int before = document_tree_->topLevelItemCount();
    _add_files(paths);
    // A signed document opened from the file manager is opened to be
    // checked: its rows alone are selected and verified (one shows its
    // result at once, as a click on "אימות" does).
    QList<QTreeWidgetItem*> to_verify;
    for (int i = before; i < document_tree_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = document_tree_->topLevelItem(i);
        const DocumentItem* doc = documents_.find(item->data(0, Qt::UserRole).toString().toStdString());
        // Either test is enough, and the name is tried first. A file that merely carries the
        // signed suffix is therefore verified too, and the user sees the result.
        if (doc && (ends_with_signed(doc->path) || is_signed_document(doc->path))) to_verify << item;
    }
    // With no signed document among the new rows, the user's selection stays as it was.
    if (to_verify.isEmpty()) return;
    document_tree_->clearSelection();
    for (QTreeWidgetItem* item : to_verify) item->setSelected(true);
    verify_documents();
}

// The menu deletes itself when it closes, so a caller shows it once and does not keep the pointer.
// Its actions hold the row's id and not the item: if the row is removed meanwhile, the lookup
// finds nothing and the action does nothing.
QMenu* BrenvaldApp::make_context_menu(QTreeWidgetItem* item) {
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const std::string id = item->data(0, Qt::UserRole).toString().toStdString();
    const std::string path = current_file_of(id);
    // Decided once, when the menu is built; it chooses the first entry's wording and whether the
    // original can be opened.
    const bool signed_file = !path.empty() && is_signed_document(path);
    connect(menu->addAction(signed_file ? QStringLiteral("פתח את המסמך החתום")
                                        : QStringLiteral("פתח את המסמך")),
            &QAction::triggered, this, [this, id] { open_current_file(id); });
    connect(menu->addAction(QStringLiteral("פתח את התיקייה")), &QAction::triggered, this,
            [this, id] { open_output_folder(id); });
    QAction* original = menu->addAction(QStringLiteral("פתח את המסמך המקורי"));
    original->setEnabled(signed_file);
    connect(original, &QAction::triggered, this, [this, id] { open_original(id); });
    return menu;
}

void BrenvaldApp::_show_context_menu(const QPoint& pos) {
    QTreeWidgetItem* item = document_tree_->itemAt(pos);
    if (!item) return;
    // popup returns at once and does not wait for a choice. The position is relative to the list's
    // viewport and has to be turned into screen coordinates.
    make_context_menu(item)->popup(document_tree_->viewport()->mapToGlobal(pos));
}

// Does the same as the first entry of the context menu, whichever column was clicked.
void BrenvaldApp::_on_item_double_clicked(QTreeWidgetItem* item, int) {
    if (item) open_current_file(item->data(0, Qt::UserRole).toString().toStdString());
}

}  // namespace brenvald
