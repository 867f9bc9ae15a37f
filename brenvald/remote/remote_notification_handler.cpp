/*
 * Turns the signals of the remote configuration client into modal notices.
 * RemoteNotificationHandler receives each signal directly, decides from the record, the ids it
 * remembers and any pending quit whether to show anything, builds a RemoteNotificationDialog and
 * passes it to run_dialog, by default run_notice_dialog, which returns once the notice is closed.
 * The don't-show answer is then read from the dialog. A blocking notice queues the program's quit
 * when it is closed, and the show methods return early once quit_requested() is true.
 * start_remote_configuration creates the pieces in the order they depend on each other.
 */
#include "brenvald/remote/remote_notification_handler.h"

#include <QApplication>
#include <QDesktopServices>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QTextDocument>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <vector>

#include "brenvald/qt_style/font_size.h"
#include "brenvald/version.h"
#include "brenvald/remote/console_output.h"
#include "brenvald/remote/quit_request.h"

namespace brenvald {

namespace {

const char kUpdateButtonSheet[] =
    "QPushButton { background-color: #2e7d32; color: white; border: 1px solid #1f5b23;"
    " border-radius: 3px; padding: 4px 12px; }"
    " QPushButton:hover { background-color: #27692b; }"
    " QPushButton:pressed { background-color: #3b8a3e; }"
    " QPushButton:focus { border: 2px solid #2e6b30; }";

}  // namespace


namespace {

LinkOpener& link_opener() {
    static LinkOpener opener = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    return opener;
}

// Tells an absent or null key (nullopt) from a given text. The contains test comes first because
// the const operator[] of nlohmann's JSON must not be asked for a missing key.
std::optional<QString> optional_text(const RemoteRecord& record, const char* key) {
    if (!record.is_object() || !record.contains(key) || record[key].is_null()) return std::nullopt;
    return QString::fromStdString(text_value(record, key, ""));
}

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// A value put into a Hebrew sentence (a version number) as one left-to-right
// unit. For display only: the console keeps the plain text.
QString isolated(const std::string& value) {
    // U+2066 opens a left-to-right isolate and U+2069 closes it, so "1.4.0" keeps its order and
    // does not disturb the right-to-left words around it.
    return QChar(0x2066) + q(value) + QChar(0x2069);
}

// The service's message as the notice shows it: each link, and each bare web
// address, one unit in its own direction that wraps as a whole, never split
// over two lines.
QString shown_message(const QString& message) {
    // Tags are cut out first and copied through unchanged, so an address inside an href attribute
    // never gets joiners or a span.
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    static const QRegularExpression open_a(QStringLiteral("^<a[\\s>]"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression close_a(QStringLiteral("^</a\\s*>"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression address(QStringLiteral("https?://[^\\s<]+"),
                                            QRegularExpression::CaseInsensitiveOption);
    // No-wrap makes Qt's spaces unbreakable; a word joiner between the other
    // letters keeps an address from breaking after its "/", "." or "-".
    const QString keep = QStringLiteral("<span style=\"white-space:nowrap\">");
    auto joined = [](const QString& text) {
        QString out;
        for (int i = 0; i < text.size(); ++i) {
            out += text.at(i);
            // No joiner follows the last letter, and none goes between the two halves of a
            // surrogate pair, which would destroy the character. "a/b" becomes a, U+2060, /,
            // U+2060, b.
            if (i + 1 < text.size() && !text.at(i).isHighSurrogate()) out += QChar(0x2060);
        }
        return out;
    };
    auto bare_addresses = [&](const QString& text) {
        QString out;
        int at = 0;
        for (auto it = address.globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            out += text.mid(at, m.capturedStart() - at) + keep + joined(QChar(0x2066) + m.captured() + QChar(0x2069)) +
                   QStringLiteral("</span>");
            at = m.capturedEnd();
        }
        return out + text.mid(at);
    };
    QString out;
    int at = 0, depth = 0;
    // Walks from tag to tag, treating the text before each one by the depth that holds there. With
    // "See " before a link captioned "docs": "See " is read at depth 0, the opening tag raises
    // depth to 1, "docs" is joined whole, and the closing tag brings depth back to 0 and ends the
    // span.
    for (auto it = tag.globalMatch(message); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString text = message.mid(at, m.capturedStart() - at);
        // Text inside a link is joined whole; searching it for addresses too would wrap an address
        // used as a caption twice.
        out += depth > 0 ? joined(text) : bare_addresses(text);
        const QString t = m.captured();
        if (open_a.match(t).hasMatch()) {
            // Only the outermost link opens a span. U+2068 takes its direction from the first
            // strong letter inside, so a Hebrew caption runs right to left and a Latin one left to
            // right.
            if (depth++ == 0) out += keep + QChar(0x2068) + QChar(0x2060);
            out += t;
        } else if (close_a.match(t).hasMatch() && depth > 0) {
            out += t;
            if (--depth == 0) out += QStringLiteral("\u2060\u2069</span>");
        } else {
            // A closing tag with no link open also lands here, so depth never drops below zero.
            out += t;
        }
        at = m.capturedEnd();
    }
    const QString rest = message.mid(at);
    out += depth > 0 ? joined(rest) : bare_addresses(rest);
    if (depth > 0) out += QChar(0x2069) + QStringLiteral("</span>");
    return out;
}

QWidget* dialog_parent() {
    QWidget* active = QApplication::activeWindow();
    // The splash is about to go: a notice is never its child.
    if (qobject_cast<StartupSplash*>(active)) return nullptr;
    return active;
}

}  // namespace

void run_notice_dialog(RemoteNotificationDialog& dialog) {
    // QPointer turns null if a splash is destroyed while the notice's event loop runs, so the last
    // loop skips it instead of touching freed memory.
    std::vector<QPointer<QWidget>> hidden;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<StartupSplash*>(w) && w->isVisible()) {
            // Only splashes visible now are recorded. A notice opened while another is up finds
            // the splash already hidden, so it stays hidden until the outer notice closes.
            w->hide();
            hidden.emplace_back(w);
        }
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.exec();
    for (const QPointer<QWidget>& w : hidden)
        if (w) w->show();
}

// Strict parsing rejects a malformed address instead of repairing it. The scheme is compared in
// lower case, so "HTTPS" passes; a file address fails at the scheme, and one with a user name
// before an "@" fails on the last line.
bool is_safe_web_link(const QString& link) {
    const QUrl url(link.trimmed(), QUrl::StrictMode);
    if (!url.isValid()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme != "http" && scheme != "https") return false;
    if (url.host().isEmpty()) return false;
    return url.userName().isEmpty() && url.password().isEmpty();
}

LinkOpener set_link_opener(LinkOpener opener) {
    LinkOpener old = std::move(link_opener());
    link_opener() = std::move(opener);
    return old;
}

RemoteNotificationDialog::RemoteNotificationDialog(const QString& title, const QString& message,
                                                   const QString& message_type_in, bool blocking_in,
                                                   const std::optional<QString>& action_text,
                                                   const std::optional<QString>& action_url_in,
                                                   bool dont_show_again, QWidget* parent)
    : QDialog(parent), action_url_(action_url_in), blocking_(blocking_in) {
    static const QStringList known = {"info", "warning", "error", "update"};
    // The comparison is case-sensitive, so "Warning" falls back to "info" like any unknown type.
    message_type_ = known.contains(message_type_in) ? message_type_in : QStringLiteral("info");
    setWindowTitle(title);
    setMinimumWidth(400);
    // Leaves the title bar without a close button. The flags are set here, before the first show,
    // because changing them hides a visible widget.
    if (blocking_) setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    dont_show_checked_ = false;
    // Must come last: setup_ui reads message_type_, blocking_ and action_url_ to choose the icon,
    // the captions and whether there is an action button.
    setup_ui(title, message, action_text, dont_show_again);
}

void RemoteNotificationDialog::setup_ui(const QString& title, const QString& message,
                                        const std::optional<QString>& action_text,
                                        bool dont_show_again) {
    auto* layout = new QVBoxLayout(this);

    auto* header = new QHBoxLayout();
    auto* icon_label = new QLabel(this);
    icon_label->setObjectName("icon_label");
    icon_label->setPixmap(_get_icon_for_type().pixmap(32, 32));
    header->addWidget(icon_label);
    auto* title_label = new QLabel(title, this);
    title_label->setObjectName("title_label");
    title_label->setStyleSheet("font-weight: bold; " + font_size_rule(10.5));
    header->addWidget(title_label, 1);
    layout->addLayout(header);

    // Rich text so the service's markup renders; links in it stay inert, only
    // the action button opens one.
    auto* message_label = new QLabel(shown_message(message), this);
    message_label->setObjectName("message_label");
    message_label->setWordWrap(true);
    message_label->setTextFormat(Qt::RichText);
    message_label->setOpenExternalLinks(false);
    // As wide as its widest unbreakable part (a link), within the screen: a
    // long address is drawn whole rather than broken.
    QTextDocument units;
    units.setDefaultFont(message_label->font());
    units.setDocumentMargin(0);
    units.setHtml(message_label->text());
    // A width of 1 makes the document break wherever it may, so idealWidth() comes out as the
    // width of the widest part that cannot be broken.
    units.setTextWidth(1);
    int widest = static_cast<int>(std::ceil(units.idealWidth()));
    // The cap is three quarters of the available width, 1440 on a screen 1920 wide.
    if (const QScreen* screen = this->screen())
        widest = std::min(widest, screen->availableGeometry().width() * 3 / 4);
    message_label->setMinimumWidth(widest);
    layout->addWidget(message_label);

    if (dont_show_again) {
        dont_show_checkbox_ = new QCheckBox(QStringLiteral("אל תציג הודעה זו שוב"), this);
        dont_show_checkbox_->setChecked(false);
        connect(dont_show_checkbox_, &QCheckBox::toggled, this,
                &RemoteNotificationDialog::_on_dont_show_toggled);
        layout->addWidget(dont_show_checkbox_);
    }

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    // Both the caption and the address must be non-empty; otherwise no button is made and
    // action_button_ stays null. The address itself is checked only on the click.
    if (action_text && !action_text->isEmpty() && action_url_ && !action_url_->isEmpty()) {
        action_button_ = new QPushButton(*action_text, this);
        // With a border the sheet draws the whole button: native styles
        // (Windows' own) paint no background colour of a bare one, and the
        // white caption would stand on a light button.
        if (message_type_ == "update")
            action_button_->setStyleSheet(QString::fromLatin1(kUpdateButtonSheet));
        connect(action_button_, &QPushButton::clicked, this,
                &RemoteNotificationDialog::_on_action_clicked);
        buttons->addWidget(action_button_);
    }
    close_button_ = new QPushButton(
        blocking_ ? QStringLiteral("סגור את התוכנה") : QStringLiteral("סגור"), this);
    connect(close_button_, &QPushButton::clicked, this,
            &RemoteNotificationDialog::_on_close_clicked);
    buttons->addWidget(close_button_);
    layout->addLayout(buttons);
}

QIcon RemoteNotificationDialog::_get_icon_for_type() const {
    QStyle::StandardPixmap which = QStyle::SP_MessageBoxInformation;
    if (message_type_ == "error")
        which = QStyle::SP_MessageBoxCritical;
    else if (message_type_ == "warning")
        which = QStyle::SP_MessageBoxWarning;
    else if (message_type_ == "update")
        which = QStyle::SP_BrowserReload;
    return style()->standardIcon(which);
}

void RemoteNotificationDialog::_on_action_clicked() {
    if (action_url_ && !action_url_->isEmpty()) {
        if (is_safe_web_link(*action_url_)) {
            // Trimmed and parsed strictly just as is_safe_web_link did, so the address opened is
            // the one that was checked. Calling an empty std::function would throw, hence the
            // test.
            if (link_opener()) link_opener()(QUrl(action_url_->trimmed(), QUrl::StrictMode));
        } else {
            write_console_line("הקישור לא נפתח, מותרות רק כתובות http או https: " +
                               action_url_->toStdString());
        }
    }
    // A blocking notice stays open after its action, so that it still ends through a path that
    // queues the quit.
    if (!blocking_) accept();
}

void RemoteNotificationDialog::_on_close_clicked() {
    // done() closes without a close event, so the quit is queued once.
    accept();
    if (blocking_) request_application_quit();
}

// Kept in a field that the handler reads after run_dialog returns, so a tick counts however the
// notice was closed.
void RemoteNotificationDialog::_on_dont_show_toggled(bool checked) {
    dont_show_checked_ = checked;
}

void RemoteNotificationDialog::closeEvent(QCloseEvent* event) {
    event->accept();
    if (blocking_) request_application_quit();
    QDialog::done(QDialog::Rejected);  // not reject(): the quit is queued already
}

// Escape rejects without a close event; a blocking_ notice must not be left
// that way with the program still running.
void RemoteNotificationDialog::reject() {
    if (blocking_) request_application_quit();
    QDialog::reject();
}

RemoteNotificationHandler::RemoteNotificationHandler(RemoteConfigManager* remote_config_in)
    : remote_config(remote_config_in) {
    // Direct: the client's pass waits until the notice has been closed.
    connections_ = {
        QObject::connect(
            remote_config, &RemoteConfigManager::app_disabled, remote_config,
            [this](const QString& m) { show_app_disabled(m); }, Qt::DirectConnection),
        QObject::connect(
            remote_config, &RemoteConfigManager::new_message, remote_config,
            [this](const RemoteRecord& m) { show_message(m); }, Qt::DirectConnection),
        QObject::connect(
            remote_config, &RemoteConfigManager::update_available, remote_config,
            [this](const RemoteRecord& u) { show_update_available(u); }, Qt::DirectConnection),
        QObject::connect(
            remote_config, &RemoteConfigManager::update_required, remote_config,
            [this](const RemoteRecord& u) { show_update_required(u); }, Qt::DirectConnection),
    };
    shown_message_ids.clear();
    skipped_message_ids.clear();
}

// The connections' context object is remote_config, not this handler, so Qt does not drop them
// when the handler dies; left in place, the lambdas would call through a dangling this.
RemoteNotificationHandler::~RemoteNotificationHandler() {
    for (const auto& c : connections_) QObject::disconnect(c);
}

void RemoteNotificationHandler::show_app_disabled(const QString& message) {
    // The program is ending: nothing more is shown.
    if (quit_requested()) return;
    RemoteNotificationDialog dialog(QStringLiteral("האפליקציה הושבתה"), message,
                                    QStringLiteral("error"), true, std::nullopt, std::nullopt,
                                    false, dialog_parent());
    run_dialog(dialog);
}

void RemoteNotificationHandler::show_message(const RemoteRecord& message_data) {
    if (quit_requested()) return;
    const std::string id = text_value(message_data, "id", "");
    if (shown_message_ids.count(id) || skipped_message_ids.count(id)) return;
    if (message_data.is_object() && message_data.contains("active") &&
        is_json_false(message_data["active"])) {
        write_console_line("הודעה " + id + " לא פעילה, לא תוצג");
        return;
    }
    // Recorded after the active test, so a message switched on later can still appear, and before
    // run_dialog, whose event loop may let a nested poll deliver the same id again.
    shown_message_ids.insert(id);

    const bool blocking = message_data.is_object() && message_data.contains("blocking") &&
                          is_truthy(message_data["blocking"]);
    // The defaults differ: with both keys absent the notice does not block and offers the
    // checkbox, while a false or zero "allow_dont_show_again" removes the checkbox.
    const bool allow_dont_show = !message_data.is_object() ||
                                 !message_data.contains("allow_dont_show_again") ||
                                 is_truthy(message_data["allow_dont_show_again"]);
    RemoteNotificationDialog dialog(
        q(text_value(message_data, "title", "הודעת מערכת")),
        q(text_value(message_data, "message", "")), q(text_value(message_data, "type", "info")),
        blocking, optional_text(message_data, "action_text"),
        optional_text(message_data, "action_url"), allow_dont_show, dialog_parent());
    run_dialog(dialog);
    if (allow_dont_show && dialog.get_dont_show_again()) {
        skipped_message_ids.insert(id);
        remote_config->mark_message_as_read(id);
    }
}

// An update has no shown-once rule: unless the configuration marks it inactive, it comes back with
// each signal until its box is ticked. The key, "update_1.4.0" for version 1.4.0, is prefixed to
// keep it apart from message ids in the same set.
void RemoteNotificationHandler::show_update_available(const RemoteRecord& update_info) {
    if (quit_requested()) return;
    const std::string version = text_value(update_info, "latest_version", "");
    if (skipped_message_ids.count("update_" + version)) return;

    // The client's current configuration, which a nested poll may have replaced.
    const RemoteRecord& config = remote_config->config;
    if (config.is_object() && config.contains("updates") && config["updates"].is_array()) {
        for (const auto& u : config["updates"]) {
            if (u.is_object() && u.contains("version") && u["version"].is_string() &&
                u["version"].get_ref<const std::string&>() == version) {
                if (u.contains("active") && is_json_false(u["active"])) {
                    write_console_line("עדכון " + version + " לא פעיל, לא תוצג הודעה");
                    return;
                }
                // The first entry with this version decides; one without an "active" key counts as
                // active.
                break;
            }
        }
    }

    // The two-argument arg() fills both places in one pass, so a "%2" inside the first version is
    // not taken for a placeholder.
    const QString fallback = QStringLiteral("גרסה חדשה %1 זמינה להורדה. הגרסה הנוכחית שלך היא %2.")
                                 .arg(isolated(version),
                                      isolated(text_value(update_info, "current_version", "")));
    const bool given = update_info.is_object() && update_info.contains("message");
    RemoteNotificationDialog dialog(
        QStringLiteral("עדכון חדש זמין"), given ? q(text_value(update_info, "message", "")) : fallback,
        QStringLiteral("update"), false, QStringLiteral("הורד עדכון"),
        q(text_value(update_info, "download_url", "")), true, dialog_parent());
    run_dialog(dialog);
    // Remembered by this handler only; unlike a skipped message, it is not reported to
    // remote_config.
    if (dialog.get_dont_show_again()) skipped_message_ids.insert("update_" + version);
}

// Blocking, with no checkbox and no id remembered, so the user cannot silence it; the download
// button leaves it open.
void RemoteNotificationHandler::show_update_required(const RemoteRecord& update_info) {
    if (quit_requested()) return;
    const QString fallback = QStringLiteral("גרסה %1 אינה נתמכת עוד. נדרש לעדכן לגרסה %2 לפחות.")
                                 .arg(isolated(text_value(update_info, "current_version", "")),
                                      isolated(text_value(update_info, "required_version", "")));
    const bool given = update_info.is_object() && update_info.contains("message");
    RemoteNotificationDialog dialog(
        QStringLiteral("עדכון נדרש"), given ? q(text_value(update_info, "message", "")) : fallback,
        QStringLiteral("error"), true, QStringLiteral("הורד עדכון"),
        q(text_value(update_info, "download_url", "")), false, dialog_parent());
    run_dialog(dialog);
}

RemoteConfiguration start_remote_configuration(QApplication& app) {
    // Empty endpoint and token: the client takes the deployment's, beside the program.
    RemoteConfiguration remote;
    remote.splash = std::make_unique<StartupSplash>();
    remote.splash->show();
    // Drawn before the request, whose own loop then keeps it drawn.
    app.processEvents(QEventLoop::ExcludeUserInputEvents);
    remote.manager = std::make_unique<RemoteConfigManager>(kProgramVersion, std::string(),
                                                           std::string(), std::string(), 60);
    // Connected before start_monitoring(), or the signals of the first poll would find no
    // receiver. The handler keeps a bare pointer to the manager, which stays valid when the struct
    // is moved because moving a unique_ptr leaves its object in place.
    remote.handler = std::make_unique<RemoteNotificationHandler>(remote.manager.get());
    remote.manager->start_monitoring();
    return remote;
}

}  // namespace brenvald
