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
#include <QUrl>
#include <filesystem>
#include <memory>

#include "brenvald/signing_core/encoding.h"
#include "brenvald/common/file_output.h"
#include "brenvald/common/logging.h"
#include "brenvald/signing_core/signed_format.h"
#include "brenvald/signing_core/verification.h"
#include "brenvald/signing_gui/display_text.h"
#include "brenvald/signing_gui/main_window.h"
#include "brenvald/signing_gui/message_boxes.h"
#include "brenvald/signing_gui/qt_string.h"

namespace brenvald {

std::string BrenvaldApp::current_file_of(const std::string& doc_id) const {
    const DocumentItem* doc = documents_.find(doc_id);
    if (!doc) return {};
    return doc->signed_output.empty() ? doc->path : doc->signed_output;
}

bool BrenvaldApp::_open_url_of_file(const std::string& path) {
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(qs(path)))) return true;
    update_status(QStringLiteral("לא ניתן לפתוח: %1").arg(shown_name(path)), QStringLiteral("error"));
    return false;
}

void BrenvaldApp::open_current_file(const std::string& doc_id) {
    const std::string path = current_file_of(doc_id);
    if (!path.empty()) _open_url_of_file(path);
}

void BrenvaldApp::open_output_folder(const std::string& doc_id) {
    const std::string path = current_file_of(doc_id);
    if (path.empty()) return;
    _open_url_of_file(QFileInfo(qs(path)).absolutePath().toStdString());
}

void BrenvaldApp::open_original(const std::string& doc_id) {
    const std::string path = current_file_of(doc_id);
    if (path.empty()) return;
    const QString title = QStringLiteral("פתיחת המסמך המקורי");
    try {
        Bytes octets = read_file(path);
        // Down through the signatures on top to the document first signed;
        // content whose signatures do not hold is not handed to a viewer.
        for (;;) {
            VerificationResult r = verify_signed_octets(octets, path, VerifyOptions{false});
            if (!r.is_signed) {
                show_warning(this, title, QStringLiteral("הקובץ אינו מסמך חתום."));
                return;
            }
            if (!r.valid) {
                show_warning(this, title,
                             QStringLiteral("החתימות במסמך אינן תקינות; המסמך המקורי לא נפתח."));
                return;
            }
            LoadedSignedXml loaded = load_signed_octets(std::move(octets), path);
            octets = std::move(loaded.payload);
            if (!looks_like_signed_document(as_text(octets))) break;
        }
        if (!extract_dir_) extract_dir_ = std::make_unique<QTemporaryDir>();
        if (!extract_dir_->isValid()) throw std::runtime_error("no private temporary folder");
        // Named after the signed file without its last ".signed": a name from
        // inside the document chooses nothing on this machine.
        std::string name = file_name_of(path);
        while (ends_with_signed(name)) name.resize(name.size() - 7);
        if (name.empty()) name = "document";
        const std::string target =
            (utf8_path(extract_dir_->path().toStdString()) / utf8_path(name)).u8string();
        write_file_atomically(target, [&octets](const OctetSink& sink) {
            sink(reinterpret_cast<const char*>(octets.data()), octets.size());
        });
        _open_url_of_file(target);
    } catch (const std::exception& e) {
        engine_logger().error("cannot open the original of " + path + ": " + e.what());
        show_critical(this, QStringLiteral("שגיאה"),
                      QStringLiteral("לא ניתן לפתוח את המסמך המקורי: %1")
                          .arg(QString::fromUtf8(e.what())));
    }
}

QMenu* BrenvaldApp::make_context_menu(QTreeWidgetItem* item) {
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const std::string id = item->data(0, Qt::UserRole).toString().toStdString();
    const std::string path = current_file_of(id);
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
    make_context_menu(item)->popup(document_tree_->viewport()->mapToGlobal(pos));
}

void BrenvaldApp::_on_item_double_clicked(QTreeWidgetItem* item, int) {
    if (item) open_current_file(item->data(0, Qt::UserRole).toString().toStdString());
}

}  // namespace brenvald
