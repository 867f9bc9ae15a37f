#pragma once
// The notices of the remote configuration: a small modal dialog per
// announcement, and the handler that decides which announcements are shown.

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QIcon>
#include <QPushButton>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "brenvald/remote/remote_config_manager.h"
#include "brenvald/remote/remote_record.h"
#include "brenvald/remote/startup_splash.h"

namespace brenvald {

// True for an http or https URL with a host and no user name or password: the
// only links a notice hands to the browser. Anything else (file:, a share, a
// program path, another protocol handler) could run something on the machine.
bool is_safe_web_link(const QString& link);

// Hands a link to the system's browser; tests replace it. Returns the previous one.
using LinkOpener = std::function<void(const QUrl&)>;
LinkOpener set_link_opener(LinkOpener opener);

class RemoteNotificationDialog : public QDialog {
    Q_OBJECT

  public:
    RemoteNotificationDialog(const QString& title, const QString& message,
                             const QString& message_type = QStringLiteral("info"),
                             bool blocking = false,
                             const std::optional<QString>& action_text = std::nullopt,
                             const std::optional<QString>& action_url = std::nullopt,
                             bool dont_show_again = false, QWidget* parent = nullptr);

    bool get_dont_show_again() const { return dont_show_checked_; }

    const std::optional<QString>& action_url() const { return action_url_; }
    bool blocking() const { return blocking_; }
    // "info", "warning", "error" or "update"; any other type is shown as "info".
    const QString& message_type() const { return message_type_; }
    // Null when not offered.
    QCheckBox* dont_show_checkbox() const { return dont_show_checkbox_; }
    // Null when the notice has no action.
    QPushButton* action_button() const { return action_button_; }
    QPushButton* close_button() const { return close_button_; }

    void reject() override;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void setup_ui(const QString& title, const QString& message,
                  const std::optional<QString>& action_text, bool dont_show_again);
    QIcon _get_icon_for_type() const;
    void _on_action_clicked();
    void _on_close_clicked();
    void _on_dont_show_toggled(bool checked);

    std::optional<QString> action_url_;
    bool blocking_;
    QString message_type_;
    bool dont_show_checked_ = false;
    QCheckBox* dont_show_checkbox_ = nullptr;
    QPushButton* action_button_ = nullptr;
    QPushButton* close_button_ = nullptr;
};

// Shows the notice modally, the start-up splash hidden meanwhile.
void run_notice_dialog(RemoteNotificationDialog& dialog);

class RemoteNotificationHandler {
  public:
    explicit RemoteNotificationHandler(RemoteConfigManager* remote_config);
    ~RemoteNotificationHandler();
    RemoteNotificationHandler(const RemoteNotificationHandler&) = delete;
    RemoteNotificationHandler& operator=(const RemoteNotificationHandler&) = delete;

    void show_app_disabled(const QString& message);
    void show_message(const RemoteRecord& message_data);
    void show_update_available(const RemoteRecord& update_info);
    void show_update_required(const RemoteRecord& update_info);

    // Shows a dialog modally; tests replace it to answer the dialog themselves.
    // The start-up splash is hidden while a notice is open (its text showed
    // beneath the notice) and shown again after.
    std::function<void(RemoteNotificationDialog&)> run_dialog = &run_notice_dialog;

    RemoteConfigManager* remote_config;
    std::set<std::string> shown_message_ids;
    std::set<std::string> skipped_message_ids;

  private:
    std::vector<QMetaObject::Connection> connections_;
};

// What start-up keeps for the whole run.
struct RemoteConfiguration {
    std::unique_ptr<RemoteConfigManager> manager;
    std::unique_ptr<RemoteNotificationHandler> handler;
    // Shown from before the first poll until start-up closes it, when the
    // main window opens.
    std::unique_ptr<StartupSplash> splash;
};

// Start-up's remote step, after the font is set and before the main window
// exists: the start-up splash, the client with the deployment's endpoint and
// token, its notices, and the first poll (which may show notices and queue a
// quit).
RemoteConfiguration start_remote_configuration(QApplication& app);

}  // namespace brenvald
