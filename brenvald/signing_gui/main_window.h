#pragma once
// The program's one top-level window: the document list with its buttons, the
// certificate panel, the options row, progress, log panel, status line and
// menu bar, and the flows that hang on them: signing, verification, recent
// files, the debug and log switches, and the information dialogs.

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "brenvald/config.h"
#include "brenvald/common/certificate_info.h"
#include "brenvald/common/error.h"
#include "brenvald/signing_core/signing_operations.h"
#include "brenvald/signing_core/verification.h"
#include "brenvald/signing_gui/document_table.h"

class QAction;
class QCheckBox;
class QCloseEvent;
class QFrame;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QTextEdit;
class QThread;
class QTreeWidget;
class QTreeWidgetItem;
class QPoint;
class QTemporaryDir;
class QVBoxLayout;

namespace brenvald {

class CertWorker;
class LogWidget;
class QTextEditLogHandler;
class SigningWorkerMulti;
struct OriginalDocument;

// The title of the question asked when the window is closed during a run.
inline constexpr const char* kCloseQuestionTitle = "החתימה עדיין פועלת";

class BrenvaldApp : public QMainWindow {
    Q_OBJECT

  public:
    // Shows itself once built.
    BrenvaldApp();
    ~BrenvaldApp() override;

    const DocumentTable& documents() const { return documents_; }
    const std::optional<CertificateInfo>& cert_info() const { return cert_info_; }
    const ConfigRecord& config() const { return config_; }
    bool debug_mode() const { return debug_mode_; }
    // What new signatures are made with: the settings' `signature_algorithm`
    // ("rsa-sha1", the default, or "rsa-sha256").
    const SignatureAlgorithm& signature_algorithm() const { return signature_algorithm_; }
    void set_signature_algorithm(const SignatureAlgorithm& algorithm);

    // A signing run is being prepared or is under way; a certificate selection
    // is under way. While either holds, the controls that start them are off
    // and further requests are ignored.
    bool signing_active() const { return signing_active_; }
    bool certificate_selection_active() const { return selection_active_; }
    // The current run's or selection's objects; null once they have ended.
    QThread* signing_thread() const;
    SigningWorkerMulti* signing_worker() const;
    QThread* cert_selection_thread() const;
    CertWorker* cert_worker() const;

    QTreeWidget* document_tree() const { return document_tree_; }
    // What the empty list says; whether a drag of files over it is shown.
    static QString empty_list_hint();
    bool drop_highlighted() const;
    QTextEdit* cert_info_text() const { return cert_info_text_; }
    QProgressBar* progress_bar() const { return progress_bar_; }
    QLabel* status_label() const { return status_label_; }
    QCheckBox* debug_checkbox() const { return debug_checkbox_; }
    QCheckBox* show_log_checkbox() const { return show_log_checkbox_; }
    LogWidget* log_widget() const { return log_widget_; }
    QPushButton* browse_button() const { return browse_button_; }
    QPushButton* verify_button() const { return verify_button_; }
    QPushButton* sign_button() const { return sign_button_; }
    QPushButton* remove_button() const { return remove_button_; }
    QPushButton* clear_button() const { return clear_button_; }
    // Shown during a run: stops it before the next document reaches the card.
    QPushButton* stop_button() const { return stop_button_; }

    // The file a row stands for now: the signed document once the row was
    // signed, else the listed file.
    std::string current_file_of(const std::string& doc_id) const;
    // The row's context menu, as a right click shows it (built, not shown).
    QMenu* make_context_menu(QTreeWidgetItem* item);

    // Document id to the last verification result of that document.
    const std::map<std::string, VerificationResult>& verification_results() const {
        return verification_results_;
    }
    QMenu* recent_menu() const { return recent_menu_; }
    QAction* sign_action() const { return sign_action_; }
    QAction* verify_action() const { return verify_action_; }
    QAction* debug_action() const { return debug_action_; }
    QAction* sha256_action() const { return sha256_action_; }
    QAction* show_log_action() const { return show_log_action_; }

  public Q_SLOTS:
    void update_status(const QString& message, const QString& status_type = QStringLiteral("info"));
    void update_document_status(const QString& doc_id, const QString& status,
                                const QString& status_text);

    void browse_files();
    // Files given to the program (its command line): added as "עיון..." adds
    // them; the signed documents among them are verified at once.
    void open_files(const QStringList& paths);
    // Where "עיון..." opens: the folder of the most recent file when it is
    // still there, else Documents; never the working folder, which the
    // Start-menu shortcut sets to the program's own.
    QString browse_folder() const;
    void open_recent_file(const QString& file_path);
    void update_recent_files_menu();
    void clear_recent_files();
    void remove_selected_documents();
    void clear_all();
    // As the checkboxes call them; the menu items also set their checkbox.
    void toggle_debug_mode(bool checked);
    void toggle_log_display(bool checked);

    void verify_documents();
    void update_document_verification_status(const std::string& doc_id,
                                             const VerificationResult& verification_result);
    void on_document_tree_item_clicked(QTreeWidgetItem* item, int column);

    void view_certificate_details();
    void show_about();
    void show_help();

    void sign_documents();
    void select_certificate();
    void perform_signing(const std::vector<std::string>& doc_ids);
    // "parallel" or "on_top"; none when the question was not answered with "חתום".
    std::optional<SignatureType> ask_signature_type();
    // The question naming the document; `remaining` signed documents of the
    // run follow it, and `apply_to_all` tells whether its answer is for them too.
    std::optional<SignatureType> ask_signature_type(const QString& filename, int remaining,
                                                    bool* apply_to_all);

    void on_certificate_selected(const brenvald::CertificateInfo& cert_info);
    void on_certificate_error(const QString& error_msg);
    void on_signing_finished(int signed_count, int failed_count);
    void on_signing_error(const QString& error_msg);
    // The cancel button: the run stops before its next document.
    void stop_signing();

    // Through the system's file manager and viewer.
    void open_output_folder(const std::string& doc_id);
    void open_current_file(const std::string& doc_id);
    // The document inside a signed file, taken out on a thread of its own into
    // the private folder; opened only when it is a PDF, else offered "save as".
    void open_original(const std::string& doc_id);
    bool original_busy() const { return original_busy_; }

  protected:
    void closeEvent(QCloseEvent* event) override;
    // Files dropped on the document list.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void create_header(QVBoxLayout* layout);
    void create_menu_bar();
    void setup_signals();
    QFrame* create_document_section();
    QFrame* create_certificate_section();
    QFrame* create_options_section();
    void apply_stylesheet();

    // The documents of the table whose status lets them be signed, in order.
    std::vector<std::string> _signable(const std::vector<std::string>& candidates) const;
    // The first row whose column 0 carries the id; null when there is none.
    QTreeWidgetItem* _row_of(const QString& doc_id) const;
    // The status line without its log line.
    void _show_status_text(const QString& message, const QString& status_type);
    void _show_row_status(const std::string& doc_id, RowStatus row);
    void _record_document_status(const QString& doc_id, const QString& status);
    void _start_certificate_selection(std::optional<std::vector<std::string>> then_sign);
    void _start_signing_worker(const std::vector<std::string>& doc_ids,
                               const std::map<std::string, SignatureType>& signing_info);
    void _refresh_start_controls();
    // Adds the files as "עיון..." does; returns how many were added.
    // A drop takes documents only (`documents_only`): PDFs and signed documents.
    int _add_files(const QStringList& paths, bool documents_only = false);
    void _set_drop_highlight(bool on);
    void _append_row(const DocumentItem& doc);
    void _show_verification_dialog(const VerificationResult& result, const QString& path);
    void _schedule_column_fit();
    void _place_window();
    void _fit_frame_to_screen();
    void _fit_columns();
    void _on_signing_thread_finished();
    void _withdraw_close_question();
    void _on_selection_thread_finished();
    void _on_document_failed(const QString& doc_id, brenvald::ErrorCode code, int pin_tries_left);
    void _on_phase_progress(bool preparing, int number, int total);
    void _show_context_menu(const QPoint& pos);
    void _on_item_double_clicked(QTreeWidgetItem* item, int column);
    // Asks, for outputs that exist already, whether to keep, replace or write
    // beside them; drops the kept ones from the run.
    void _resolve_existing_outputs(std::vector<std::string>& run);
    bool _open_url_of_file(const std::string& path);
    void _on_original_taken_out(const std::string& path, const OriginalDocument& taken);
    void _original_failed(const std::string& path, const std::string& error);
    void _save_original_as(const std::string& from, const std::string& to);
    // Where the run's signed documents went: their one folder, or beside each.
    QString _outputs_place() const;

    DocumentTable documents_;
    std::optional<CertificateInfo> cert_info_;
    ConfigRecord config_;
    bool debug_mode_ = false;
    SignatureAlgorithm signature_algorithm_ = kRsaSha1;
    std::map<std::string, VerificationResult> verification_results_;
    std::shared_ptr<QTextEditLogHandler> log_handler_;

    QPointer<SigningWorkerMulti> signing_worker_;
    QPointer<QThread> signing_thread_;
    QPointer<QThread> cert_selection_thread_;
    QPointer<CertWorker> cert_worker_;
    bool signing_active_ = false;
    bool selection_active_ = false;
    // A summary that arrived while the run's error box was still open.
    bool error_box_open_ = false;
    std::optional<std::pair<int, int>> deferred_summary_;
    // The question whether to stop a run and close is open; a run that ends
    // meanwhile withdraws it and keeps its error and summary until it has gone.
    bool close_question_open_ = false;
    std::optional<QString> deferred_error_;
    // Set by closing: what a stopped run still reports is not shown.
    bool closing_ = false;
    bool column_fit_pending_ = false;
    // The run under way: its documents, and the codes of its failures.
    std::vector<std::string> run_ids_;
    std::map<ErrorCode, int> run_failures_;
    int run_pin_tries_left_ = -1;
    // Told by the run that a stop ended it: true when the card had already
    // signed it and the stop ended the writing.
    std::optional<bool> run_stopped_after_card_;
    bool stop_pressed_ = false;
    int progress_shown_ = 0;  // the run's count so far, which never falls back
    // Originals taken out of signed documents for viewing; removed with the window.
    std::unique_ptr<QTemporaryDir> extract_dir_;
    int originals_taken_ = 0;
    bool original_busy_ = false;  // one original is taken out at a time

    QTreeWidget* document_tree_ = nullptr;
    QTextEdit* cert_info_text_ = nullptr;
    QProgressBar* progress_bar_ = nullptr;
    QLabel* status_label_ = nullptr;
    QCheckBox* debug_checkbox_ = nullptr;
    QCheckBox* show_log_checkbox_ = nullptr;
    LogWidget* log_widget_ = nullptr;
    QPushButton* browse_button_ = nullptr;
    QPushButton* verify_button_ = nullptr;
    QPushButton* sign_button_ = nullptr;
    QPushButton* remove_button_ = nullptr;
    QPushButton* clear_button_ = nullptr;
    QPushButton* stop_button_ = nullptr;
    QMenu* recent_menu_ = nullptr;
    QAction* sign_action_ = nullptr;
    QAction* verify_action_ = nullptr;
    QAction* debug_action_ = nullptr;
    QAction* sha256_action_ = nullptr;
    QAction* show_log_action_ = nullptr;
};

}  // namespace brenvald
