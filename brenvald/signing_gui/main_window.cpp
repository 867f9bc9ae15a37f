#include "brenvald/signing_gui/main_window.h"

#include <QAbstractButton>
#include <QAction>
#include <QKeySequence>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QColor>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFrame>
#include <QRegularExpression>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QFile>
#include <QGuiApplication>
#include <QResizeEvent>
#include <QScreen>
#include <QSizePolicy>
#include <QFileInfo>
#include <QPainter>
#include <QShortcut>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QStatusBar>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "brenvald/signing_core/encoding.h"
#include "brenvald/common/logging.h"
#include "brenvald/qt_style/font_size.h"
#include "brenvald/signing_core/signed_format.h"
#include "brenvald/signing_gui/cert_worker.h"
#include "brenvald/signing_gui/display_text.h"
#include "brenvald/signing_gui/document_list_delegate.h"
#include "brenvald/signing_gui/log_panel.h"
#include "brenvald/signing_gui/message_boxes.h"
#include "brenvald/signing_gui/qt_string.h"
#include "brenvald/signing_gui/signing_worker.h"

namespace brenvald {
namespace {

// Shown while no certificate is chosen: at the start and again after clear_all.
const char* const kNoCertificateText =
    "לא נבחרה תעודה. התעודה תיבחר אוטומטית בעת לחיצה על 'חתום מסמכים'.";

// The focus frame is a pixel thicker than the plain one and takes that pixel
// from the padding, so a focused button's text keeps its room.
// The window's rules reach only its own widgets: those below the central
// widget and the status bar. Dialogs are the window's children too, and
// unscoped rules would frame their labels and text boxes.
const char* const kStylesheet = R"(
QMainWindow { background-color: #f0f0f0; }
#windowContent QFrame { border: 1px solid #cccccc; border-radius: 5px; background-color: white; }
#windowContent QHeaderView::section { background-color: #e0e0e0; padding: 4px; border: 1px solid #cccccc; font-weight: bold; text-align: right; }
#windowContent QTreeWidget { text-align: right; }
#windowContent QTreeWidget::item { text-align: right; }
#windowContent QPushButton { padding: 6px 12px; border-radius: 4px; border: 1px solid #cccccc; background-color: #f8f8f8; }
#windowContent QPushButton:hover { background-color: #e8e8e8; }
#windowContent QPushButton:pressed { background-color: #d0d0d0; }
#windowContent QPushButton#primaryButton { background-color: #0072C6; color: white; font-weight: bold; }
#windowContent QPushButton#primaryButton:hover { background-color: #005ea3; }
#windowContent QPushButton:disabled { color: #5f6b6d; }
#windowContent QPushButton#primaryButton:disabled { background-color: #c9d9ea; color: #2b4c6b; }
#windowContent QLabel#headerLabel { color: white; font-size: {18}pt; font-weight: bold; text-align: right; }
#windowContent QLabel#sectionLabel { font-size: {14}pt; font-weight: bold; text-align: right; }
#windowContent QTextEdit { border: 1px solid #cccccc; border-radius: 4px; background-color: white; text-align: right; }
QMainWindow > QStatusBar { background-color: #f0f0f0; text-align: right; }
QMainWindow > QStatusBar QLabel { text-align: right; }
#windowContent QProgressBar { border: 1px solid #cccccc; border-radius: 4px; text-align: center; }
#windowContent QProgressBar::chunk { background-color: #0072C6; }
#windowContent QLabel { border: none; background: transparent; }
#windowContent QPushButton:focus { border: 2px solid #003e6b; padding: 5px 11px; }
#windowContent QTreeWidget:focus { border: 2px solid #003e6b; }
)";

// The local files of a drag from the file manager, in its order; none when
// the drag carries anything else.
QStringList local_files_of(const QMimeData* mime) {
    // URLs that are not local are skipped and the rest are kept: two files dragged along with a
    // web link give two paths. A null `mime` gives an empty list.
    QStringList out;
    if (!mime || !mime->hasUrls()) return out;
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile()) out << url.toLocalFile();
    return out;
}

// A PDF (by its first bytes or its name) or a signed document.
bool is_pdf_or_signed(const std::string& path) {
    const QString name = qs(path);
    if (name.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive) ||
        name.endsWith(QStringLiteral(".signed"), Qt::CaseInsensitive))
        return true;
    QFile file(name);
    return file.open(QIODevice::ReadOnly) && file.read(4) == "%PDF";
}

// Why a dropped or chosen path cannot become a document; empty when it can.
QString not_addable_reason(const std::string& path) {
    // With an error_code, status() does not throw; a path that cannot be examined fails one of the
    // tests below and so still gets a reason. Links are followed, so a link to a folder counts as
    // a folder.
    std::error_code ec;
    const std::filesystem::file_status st = std::filesystem::status(utf8_path(path), ec);
    if (!std::filesystem::exists(st)) return QStringLiteral("הקובץ לא נמצא");
    if (std::filesystem::is_directory(st)) return QStringLiteral("זוהי תיקייה");
    if (!std::filesystem::is_regular_file(st)) return QStringLiteral("אינו קובץ רגיל");
    // This asks only about permission. Reading can still fail later, which _add_files handles by
    // catching the exception from from_file.
    if (!QFileInfo(qs(path)).isReadable()) return QStringLiteral("אין הרשאה לקרוא את הקובץ");
    return {};
}

// The document list: while empty it says how documents get in, and a drag of
// files over it is shown as a dashed frame.
class DocumentTree : public QTreeWidget {
  public:
    using QTreeWidget::QTreeWidget;
    void set_drop_highlight(bool on) {
        if (highlight_ == on) return;
        highlight_ = on;
        viewport()->update();
    }
    bool drop_highlight() const { return highlight_; }
    int content_width(int column) const { return sizeHintForColumn(column); }

  protected:
    void paintEvent(QPaintEvent* event) override {
        QTreeWidget::paintEvent(event);
        if (topLevelItemCount() > 0 && !highlight_) return;
        QPainter p(viewport());
        p.setRenderHint(QPainter::Antialiasing);
        if (topLevelItemCount() == 0) {
            p.setPen(QColor(0x5f, 0x6b, 0x6d));
            p.drawText(QRectF(viewport()->rect()).adjusted(16, 16, -16, -16),
                       Qt::AlignCenter | Qt::TextWordWrap, BrenvaldApp::empty_list_hint());
        }
        if (highlight_) {
            p.setPen(QPen(QColor(0x00, 0x72, 0xc6), 2, Qt::DashLine));
            p.setBrush(QColor(0x00, 0x72, 0xc6, 28));
            p.drawRoundedRect(QRectF(viewport()->rect()).adjusted(2, 2, -2, -2), 6, 6);
        }
    }

  private:
    bool highlight_ = false;
};

QLabel* section_label(const QString& text) {
    auto* label = new QLabel(text);
    label->setObjectName("sectionLabel");
    // Qt mirrors AlignLeft in a right-to-left widget unless AlignAbsolute is added, so the heading
    // sits at the right.
    label->setAlignment(Qt::AlignLeft);
    return label;
}

}  // namespace

// ---- The window ---------------------------------------------------------------

BrenvaldApp::BrenvaldApp() {
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::StrongFocus);
    setWindowFlags(Qt::Window | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowMaximizeButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setLayoutDirection(Qt::RightToLeft);

    setup_logging();

    config_ = load_config();
    auto stored = config_.find("debug_mode");
    debug_mode_ = stored != config_.end() && stored->is_boolean() && stored->get<bool>();
    DEBUG_MODE = debug_mode_;
    auto algorithm = config_.find("signature_algorithm");
    if (algorithm != config_.end() && algorithm->is_string()) {
        // A name this version does not know signs with the default.
        if (auto known = signature_algorithm_named(algorithm->get<std::string>()))
            signature_algorithm_ = *known;
    }

    setWindowTitle("Velmora");
    _place_window();

    auto* central = new QWidget;
    central->setObjectName("windowContent");  // the scope of the window's style sheet
    auto* layout = new QVBoxLayout(central);
    create_header(layout);

    auto* content = new QHBoxLayout;
    content->addWidget(create_document_section(), 2);
    content->addWidget(create_certificate_section(), 1);
    layout->addLayout(content);

    layout->addWidget(create_options_section());

    auto* progress_row = new QHBoxLayout;
    progress_bar_ = new QProgressBar;
    progress_bar_->setTextVisible(true);
    progress_bar_->hide();
    progress_row->addWidget(progress_bar_, 1);
    stop_button_ = new QPushButton(QStringLiteral("ע&צור"));
    stop_button_->setToolTip(QStringLiteral("עצירת החתימה לפני המסמך הבא"));
    stop_button_->setAccessibleName(QStringLiteral("עצירת החתימה"));
    stop_button_->hide();
    connect(stop_button_, &QPushButton::clicked, this, &BrenvaldApp::stop_signing);
    progress_row->addWidget(stop_button_);
    layout->addLayout(progress_row);

    log_widget_ = new LogWidget;
    log_widget_->hide();
    layout->addWidget(log_widget_);

    setCentralWidget(central);

    auto* status_bar = new QStatusBar;
    status_label_ = new QLabel(QStringLiteral("מוכן"));
    status_label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    status_bar->addPermanentWidget(status_label_, 1);
    setStatusBar(status_bar);

    create_menu_bar();
    apply_stylesheet();
    connect(document_tree_, &QTreeWidget::itemClicked, this,
            &BrenvaldApp::on_document_tree_item_clicked);
    setup_signals();
    update_recent_files_menu();
    show();
}

BrenvaldApp::~BrenvaldApp() {
    if (log_handler_) {
        // Detaching comes first: it waits for a write in progress and stops further posts to the
        // panel, even if a logging thread still holds the sink after its removal. The panel is
        // still alive here, since child widgets are destroyed only after this body has run.
        log_handler_->detach();
        engine_logger().remove_sink(log_handler_);
    }
}

// The thread and its worker can be null, and closeEvent tests each separately before use; callers
// of these accessors should do the same.
QThread* BrenvaldApp::signing_thread() const {
    return signing_thread_;
}
SigningWorkerMulti* BrenvaldApp::signing_worker() const {
    return signing_worker_;
}
QThread* BrenvaldApp::cert_selection_thread() const {
    return cert_selection_thread_;
}
CertWorker* BrenvaldApp::cert_worker() const {
    return cert_worker_;
}

void BrenvaldApp::create_header(QVBoxLayout* layout) {
    auto* header = new QFrame;
    header->setStyleSheet("background-color: #0072C6; border-radius: 0px; border: none;");
    auto* row = new QHBoxLayout(header);

    auto* title = new QLabel(QStringLiteral("חתימה דיגיטלית ואימות עם כרטיס חכם"));
    title->setObjectName("headerLabel");
    title->setStyleSheet("color: white; " + font_size_rule(18) + " font-weight: bold;");
    // On a narrow screen at a large scale the title takes two lines, not the logo's room.
    title->setWordWrap(true);
    // The title takes the room the logo leaves, and wraps only when that is too little.
    row->addWidget(title, 1);

    auto* logo = new QLabel("Velmora");
    logo->setStyleSheet("color: white; " + font_size_rule(24) + " font-weight: bold;");
    logo->setAlignment(Qt::AlignCenter);
    // As wide as its text at the user's font size (a fixed box cut the title
    // at larger sizes), never less than it was.
    logo->setMinimumSize(220, 50);
    logo->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    row->addWidget(logo);
    layout->addWidget(header);
}

QFrame* BrenvaldApp::create_document_section() {
    auto* frame = new QFrame;
    frame->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    auto* layout = new QVBoxLayout(frame);
    layout->addWidget(section_label(QStringLiteral("מסמכים")));

    auto* buttons = new QHBoxLayout;
    browse_button_ = new QPushButton(QStringLiteral("&עיון..."));
    connect(browse_button_, &QPushButton::clicked, this, &BrenvaldApp::browse_files);
    buttons->addWidget(browse_button_);
    verify_button_ = new QPushButton(QStringLiteral("&אימות"));
    verify_button_->setStyleSheet("background-color: #1e7e34; color: white; font-weight: bold;");
    connect(verify_button_, &QPushButton::clicked, this, &BrenvaldApp::verify_documents);
    buttons->addWidget(verify_button_);
    sign_button_ = new QPushButton(QStringLiteral("&חתום מסמכים"));
    sign_button_->setObjectName("primaryButton");
    connect(sign_button_, &QPushButton::clicked, this, &BrenvaldApp::sign_documents);
    buttons->addWidget(sign_button_);
    buttons->addStretch();
    layout->addLayout(buttons);

    document_tree_ = new DocumentTree;
    document_tree_->setHeaderLabels(
        {QStringLiteral("מסמך"), QStringLiteral("גודל"), QStringLiteral("סטטוס")});
    document_tree_->setRootIsDecorated(false);
    document_tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    document_tree_->setAlternatingRowColors(true);
    document_tree_->setLayoutDirection(Qt::RightToLeft);
    document_tree_->setItemDelegate(new DocumentListDelegate(document_tree_));
    document_tree_->setAccessibleName(QStringLiteral("רשימת המסמכים"));
    document_tree_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(document_tree_, &QWidget::customContextMenuRequested, this,
            &BrenvaldApp::_show_context_menu);
    connect(document_tree_, &QTreeWidget::itemDoubleClicked, this,
            &BrenvaldApp::_on_item_double_clicked);
    QHeaderView* header = document_tree_->header();
    header->setDefaultAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Every column is sized to its contents. Qt's ResizeToContents mode
    // measures every row again on each cell change, which makes a run's status
    // updates quadratic in the list's length and stalls the window; instead
    // the columns are fitted once per turn of the event loop after changes,
    // and, as with that mode, the user cannot resize them.
    for (int column = 0; column < document_tree_->columnCount(); ++column)
        header->setSectionResizeMode(column, QHeaderView::Fixed);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    header->setStretchLastSection(false);
    document_tree_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QAbstractItemModel* model = document_tree_->model();
    connect(model, &QAbstractItemModel::dataChanged, this, &BrenvaldApp::_schedule_column_fit);
    connect(model, &QAbstractItemModel::rowsInserted, this, &BrenvaldApp::_schedule_column_fit);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &BrenvaldApp::_schedule_column_fit);
    _fit_columns();
    // Files from the file manager; the list has no drags of its own.
    document_tree_->setAcceptDrops(true);
    document_tree_->viewport()->setAcceptDrops(true);
    document_tree_->viewport()->installEventFilter(this);
    layout->addWidget(document_tree_);

    auto* list_buttons = new QHBoxLayout;
    remove_button_ = new QPushButton(QStringLiteral("&הסר מסמך"));
    connect(remove_button_, &QPushButton::clicked, this, &BrenvaldApp::remove_selected_documents);
    list_buttons->addWidget(remove_button_);
    clear_button_ = new QPushButton(QStringLiteral("&נקה הכל"));
    connect(clear_button_, &QPushButton::clicked, this, &BrenvaldApp::clear_all);
    list_buttons->addWidget(clear_button_);
    list_buttons->addStretch();
    layout->addLayout(list_buttons);
    return frame;
}

QFrame* BrenvaldApp::create_certificate_section() {
    auto* frame = new QFrame;
    frame->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    auto* layout = new QVBoxLayout(frame);
    layout->addWidget(section_label(QStringLiteral("תעודה דיגיטלית")));
    cert_info_text_ = new QTextEdit;
    cert_info_text_->setReadOnly(true);
    cert_info_text_->setLayoutDirection(Qt::RightToLeft);
    // Set as plain text, so nothing in it is read as markup.
    cert_info_text_->setPlainText(QString::fromUtf8(kNoCertificateText));
    layout->addWidget(cert_info_text_);
    return frame;
}

QFrame* BrenvaldApp::create_options_section() {
    auto* frame = new QFrame;
    frame->setMaximumHeight(scaled_pixels(60));
    auto* row = new QHBoxLayout(frame);
    auto* label = new QLabel(QStringLiteral("הגדרות:"));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(label);
    // States are set before any change handler is attached, so building the
    // row runs none.
    debug_checkbox_ = new QCheckBox(QStringLiteral("אפשר מצב ניפוי &שגיאות"));
    debug_checkbox_->setChecked(debug_mode_);
    row->addWidget(debug_checkbox_);
    show_log_checkbox_ = new QCheckBox(QStringLiteral("הצג &לוג"));
    show_log_checkbox_->setChecked(false);
    row->addWidget(show_log_checkbox_);
    row->addStretch();
    connect(debug_checkbox_, &QCheckBox::toggled, this, &BrenvaldApp::toggle_debug_mode);
    connect(show_log_checkbox_, &QCheckBox::toggled, this, &BrenvaldApp::toggle_log_display);
    return frame;
}

void BrenvaldApp::create_menu_bar() {
    // Alt and a letter ("&" before it) reaches every button, box and menu of
    // the window, and each item of an open menu: Hebrew letters, as a Hebrew
    // keyboard gives them, none used twice in the window (the buttons,
    // boxes and menu titles share it) nor twice in a menu.
    QMenuBar* bar = menuBar();

    QMenu* file_menu = bar->addMenu(QStringLiteral("&קובץ"));
    QAction* open_action = file_menu->addAction(QStringLiteral("&פתח מסמך..."));
    open_action->setShortcut(QKeySequence::Open);
    connect(open_action, &QAction::triggered, this, &BrenvaldApp::browse_files);
    // Delete works in the list only, where the rows are selected.
    QAction* remove_action = file_menu->addAction(QStringLiteral("&הסר מסמך"));
    remove_action->setShortcut(QKeySequence::Delete);
    remove_action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    document_tree_->addAction(remove_action);
    connect(remove_action, &QAction::triggered, this, &BrenvaldApp::remove_selected_documents);
    recent_menu_ = file_menu->addMenu(QStringLiteral("&קבצים אחרונים"));
    file_menu->addSeparator();
    sign_action_ = file_menu->addAction(QStringLiteral("&חתום מסמך"));
    sign_action_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    connect(sign_action_, &QAction::triggered, this, &BrenvaldApp::sign_documents);
    verify_action_ = file_menu->addAction(QStringLiteral("&אמת חתימות"));
    verify_action_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    connect(verify_action_, &QAction::triggered, this, &BrenvaldApp::verify_documents);
    // The buttons name their keys.
    sign_button_->setToolTip(QStringLiteral("חתימה על המסמכים (%1)")
                                 .arg(sign_action_->shortcut().toString(QKeySequence::NativeText)));
    verify_button_->setToolTip(QStringLiteral("אימות החתימות (%1)")
                                   .arg(verify_action_->shortcut().toString(QKeySequence::NativeText)));
    // Enter in the list verifies the selected rows (one row opens its result).
    for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* enter = new QShortcut(QKeySequence(key), document_tree_);
        enter->setContext(Qt::WidgetShortcut);
        connect(enter, &QShortcut::activated, this, &BrenvaldApp::verify_documents);
    }
    file_menu->addSeparator();
    QAction* quit_action = file_menu->addAction(QStringLiteral("&יציאה"));
    quit_action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quit_action, &QAction::triggered, this, &QWidget::close);

    QMenu* cert_menu = bar->addMenu(QStringLiteral("&תעודה"));
    connect(cert_menu->addAction(QStringLiteral("&בחר תעודה...")), &QAction::triggered, this,
            &BrenvaldApp::select_certificate);
    connect(cert_menu->addAction(QStringLiteral("&הצג פרטי תעודה")), &QAction::triggered, this,
            &BrenvaldApp::view_certificate_details);

    // A menu item sets its checkbox, quietly so that the switch runs once; the
    // checkbox never sets the item, whose mark follows only its own use.
    QMenu* options_menu = bar->addMenu(QStringLiteral("א&פשרויות"));
    debug_action_ = options_menu->addAction(QStringLiteral("&מצב ניפוי שגיאות"));
    debug_action_->setCheckable(true);
    debug_action_->setChecked(debug_mode_);
    connect(debug_action_, &QAction::triggered, this, [this](bool checked) {
        {
            QSignalBlocker quiet(debug_checkbox_);
            debug_checkbox_->setChecked(checked);
        }
        toggle_debug_mode(checked);
    });
    // "sign with RSA-SHA256 (instead of RSA-SHA1)"
    sha256_action_ =
        options_menu->addAction(QStringLiteral("&חתימה ב-RSA-SHA256 (במקום RSA-SHA1)"));
    sha256_action_->setCheckable(true);
    sha256_action_->setChecked(signature_algorithm_ == kRsaSha256);
    connect(sha256_action_, &QAction::triggered, this, [this](bool checked) {
        set_signature_algorithm(checked ? kRsaSha256 : kRsaSha1);
    });
    show_log_action_ = options_menu->addAction(QStringLiteral("הצג &לוג"));
    show_log_action_->setCheckable(true);
    show_log_action_->setChecked(false);
    connect(show_log_action_, &QAction::triggered, this, [this](bool checked) {
        {
            QSignalBlocker quiet(show_log_checkbox_);
            show_log_checkbox_->setChecked(checked);
        }
        toggle_log_display(checked);
    });

    QMenu* help_menu = bar->addMenu(QStringLiteral("ע&זרה"));
    connect(help_menu->addAction(QStringLiteral("&אודות")), &QAction::triggered, this,
            &BrenvaldApp::show_about);
    QAction* help_action = help_menu->addAction(QStringLiteral("&נושאי עזרה"));
    help_action->setShortcut(QKeySequence::HelpContents);
    connect(help_action, &QAction::triggered, this, &BrenvaldApp::show_help);
}

void BrenvaldApp::setup_signals() {
    // Shared ownership lets a thread that is in the middle of logging keep the sink alive after it
    // is removed. The sink itself holds only a plain pointer to the panel, which is why the
    // destructor must detach it.
    log_handler_ = std::make_shared<QTextEditLogHandler>(log_widget_);
    engine_logger().add_sink(log_handler_);
}

void BrenvaldApp::apply_stylesheet() {
    // Its sizes ("{18}pt") in proportion to the application's font.
    QString sheet = QString::fromUtf8(kStylesheet);
    static const QRegularExpression size(QStringLiteral("\\{([0-9.]+)\\}pt"));
    for (auto m = size.match(sheet); m.hasMatch(); m = size.match(sheet))
        sheet.replace(m.capturedStart(), m.capturedLength(),
                      QStringLiteral("%1pt").arg(scaled_points(m.captured(1).toDouble())));
    setStyleSheet(sheet);
    // The headers' bold font and padding come with the style sheet: the
    // columns are fitted again under it, or the empty list's headers are cut.
    document_tree_->header()->ensurePolished();
    _fit_columns();
}

void BrenvaldApp::_schedule_column_fit() {
    // However many cells change in one turn of the event loop, only the first starts a timer: 200
    // status updates in a row lead to one fit. The timer is bound to this window and does not fire
    // once the window is gone.
    if (column_fit_pending_) return;
    column_fit_pending_ = true;
    QTimer::singleShot(0, this, &BrenvaldApp::_fit_columns);
}

void BrenvaldApp::_fit_columns() {
    column_fit_pending_ = false;
    // The size and the status (the column that matters) take what their
    // texts need; the file name gets the rest and is shortened in its middle,
    // the full path in its tip. A status longer than the list allows is
    // shortened too, with its full text in the tip.
    QHeaderView* header = document_tree_->header();
    const int room = document_tree_->viewport()->width();
    const auto* tree = static_cast<const DocumentTree*>(document_tree_);
    const int size_width = std::max(tree->content_width(1), header->sectionSizeHint(1));
    header->resizeSection(1, size_width);
    const int name_least = std::min(room / 3, 160);
    const int status_width =
        std::max(tree->content_width(2), header->sectionSizeHint(2));
    header->resizeSection(2, std::max(header->sectionSizeHint(2),
                                      std::min(status_width, room - size_width - name_least)));
}

void BrenvaldApp::_place_window() {
    // The window fits the screen it opens on, whatever the scale: the size
    // and place it had when last closed, else 800 by 600 at 100,100 (larger
    // in proportion when the user's text is larger), each made to fit the
    // screen's free area (less the title bar).
    QScreen* screen = QGuiApplication::primaryScreen();
    QRect wanted(100, 100, scaled_pixels(800), scaled_pixels(600));
    bool maximized = false;
    const auto stored = config_.find("window_size");
    if (stored != config_.end() && stored->is_object() && stored->contains("x") &&
        stored->contains("y")) {
        auto number = [&](const char* key, int fallback) {
            const auto it = stored->find(key);
            return it != stored->end() && it->is_number_integer() ? it->get<int>() : fallback;
        };
        wanted = QRect(number("x", 100), number("y", 100), number("width", 800), number("height", 600));
        const auto m = stored->find("maximized");
        maximized = m != stored->end() && m->is_boolean() && m->get<bool>();
        if (QScreen* at = QGuiApplication::screenAt(wanted.center())) screen = at;
    }
    const QRect free = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    // Room for a window manager's frame until the real one is known.
    const int title_bar = 32, border = 4;
    const QSize most(free.width() - 2 * border, std::max(200, free.height() - title_bar - border));
    setMinimumSize(std::min(600, most.width()), std::min(450, most.height()));
    const QSize size = wanted.size().boundedTo(most).expandedTo(minimumSize());
    QPoint at = wanted.topLeft();
    at.setX(std::clamp(at.x(), free.left() + border,
                       std::max(free.left() + border, free.right() + 1 - border - size.width())));
    at.setY(std::clamp(at.y(), free.top() + title_bar,
                       std::max(free.top() + title_bar, free.bottom() + 1 - border - size.height())));
    setGeometry(QRect(at, size));
    if (maximized) setWindowState(windowState() | Qt::WindowMaximized);
}

void BrenvaldApp::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Once the window manager has framed it, the frame too must fit.
    QTimer::singleShot(150, this, &BrenvaldApp::_fit_frame_to_screen);
}

void BrenvaldApp::_fit_frame_to_screen() {
    if (isMaximized() || isFullScreen() || !screen()) return;
    const QRect free = screen()->availableGeometry();
    const QRect frame = frameGeometry(), inner = geometry();
    const QMargins margins(inner.left() - frame.left(), inner.top() - frame.top(),
                           frame.right() - inner.right(), frame.bottom() - inner.bottom());
    const QSize most(free.width() - margins.left() - margins.right(),
                     free.height() - margins.top() - margins.bottom());
    setMinimumSize(minimumSize().boundedTo(most));
    const QSize size = inner.size().boundedTo(most);
    QPoint at = frame.topLeft();
    at.setX(std::clamp(at.x(), free.left(), free.right() + 1 - (size.width() + margins.left() + margins.right())));
    at.setY(std::clamp(at.y(), free.top(), free.bottom() + 1 - (size.height() + margins.top() + margins.bottom())));
    if (size != inner.size()) resize(size);
    if (at != frame.topLeft()) move(at);
}

void BrenvaldApp::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    if (document_tree_) _schedule_column_fit();
}

// Searches by id because two rows may show the same file name. Null means that the row has been
// removed, which can happen during a run, so callers must check. Each lookup walks the list from
// the top.
QTreeWidgetItem* BrenvaldApp::_row_of(const QString& doc_id) const {
    for (int i = 0; i < document_tree_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = document_tree_->topLevelItem(i);
        if (item->data(0, Qt::UserRole).toString() == doc_id) return item;
    }
    return nullptr;
}

void BrenvaldApp::update_status(const QString& message, const QString& status_type) {
    _show_status_text(message, status_type);
    if (status_type == "error")
        engine_logger().error(message.toStdString());
    else if (status_type == "warning")
        engine_logger().warning(message.toStdString());
    else
        engine_logger().info(message.toStdString());
}

void BrenvaldApp::_show_status_text(const QString& message, const QString& status_type) {
    status_label_->setText(message);
    status_label_->setAlignment(Qt::AlignLeft);
    if (status_type == "success")
        status_label_->setStyleSheet("color: #1b7a43; font-weight: bold;");
    else if (status_type == "error")
        status_label_->setStyleSheet("color: #c0392b; font-weight: bold;");
    else if (status_type == "warning")  // done, but not everything is as it should be
        status_label_->setStyleSheet("color: #a35200; font-weight: bold;");
    else
        status_label_->setStyleSheet("font-weight: bold;");
}

void BrenvaldApp::update_document_status(const QString& doc_id, const QString& status,
                                         const QString& status_text) {
    QTreeWidgetItem* item = _row_of(doc_id);
    if (!item) return;
    item->setText(2, status_text);
    item->setToolTip(2, status_text);
    item->setIcon(2, QIcon());  // a verdict's mark goes with the verdict
    item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    item->setForeground(2, status_colour(status));
}

void BrenvaldApp::_show_row_status(const std::string& doc_id, RowStatus row) {
    const RowStatusEntry& entry = row_status(row);
    // The table decides whether this row status also becomes the document's stored status. The
    // cell's text and colour change either way, so the row can show something that the document
    // does not record.
    if (entry.sets_status) {
        if (DocumentItem* doc = documents_.find(doc_id)) doc->set_status(entry.shown_as);
    }
    update_document_status(qs(doc_id), document_status_name(entry.shown_as), row_status_text(row));
}

void BrenvaldApp::_record_document_status(const QString& doc_id, const QString& status) {
    DocumentItem* doc = documents_.find(doc_id.toStdString());
    std::optional<DocumentStatus> value = document_status_from_name(status.toStdString());
    // A document removed in the meantime, or a name that matches no status, leaves everything as
    // it was.
    if (!doc || !value) return;
    doc->set_status(*value);
    // Everything below describes a written file, so other statuses end here and keep the row's
    // name and tooltips.
    if (*value != DocumentStatus::Signed) return;
    // The row now stands for what the run wrote: verifying and opening it
    // reach the signed document.
    doc->signed_output = doc->output_path;
    // A failure from an earlier attempt no longer applies. Its code goes here, and the status
    // cell's tooltip is emptied below.
    doc->failure_code.reset();
    if (QTreeWidgetItem* item = _row_of(doc_id)) {
        // For a.pdf signed into b.signed the cell reads "a.pdf" with "← b.signed" on a second
        // line. The full path of the output goes into the tooltip.
        item->setText(0, qs(doc->filename) + QStringLiteral("\n← ") + qs(file_name_of(doc->signed_output)));
        item->setToolTip(0, qs(doc->signed_output));
        item->setToolTip(2, QString());
    }
}

void BrenvaldApp::_append_row(const DocumentItem& doc) {
    auto* item = new QTreeWidgetItem;
    item->setText(0, qs(doc.filename));
    item->setToolTip(0, qs(doc.path));  // the name may be shortened to fit
    item->setData(0, Qt::UserRole, qs(doc.id));
    item->setText(1, size_text(doc.size));
    item->setText(2, row_status_text(RowStatus::Pending));
    item->setForeground(2, status_colour(document_status_name(DocumentStatus::Pending)));
    for (int column = 0; column < 3; ++column)
        item->setTextAlignment(column, Qt::AlignRight | Qt::AlignVCenter);
    document_tree_->addTopLevelItem(item);
    document_tree_->scrollToItem(item);
}

int BrenvaldApp::_add_files(const QStringList& paths, bool documents_only) {
    int added = 0;
    QStringList refused;
    for (const QString& qpath : paths) {
        const std::string path = qpath.toStdString();
        // What cannot be signed is named with its reason, in Hebrew. A drop
        // takes what "עיון..." offers at first: PDFs and signed documents.
        QString reason = not_addable_reason(path);
        if (reason.isEmpty() && documents_only && !is_pdf_or_signed(path))
            reason = QStringLiteral("אינו מסמך PDF או מסמך חתום");
        if (!reason.isEmpty()) {
            engine_logger().error("שגיאה בהוספת מסמך " + path + ": " + reason.toStdString());
            refused << QStringLiteral("%1 (%2)").arg(shown_name(file_name_of(path)), reason);
            continue;
        }
        try {
            DocumentItem doc = DocumentItem::from_file(path);
            _append_row(doc);
            documents_.add(std::move(doc));
            config_["recent_files"] = update_recent_files(path);
            ++added;
        } catch (const std::exception& e) {
            engine_logger().error("שגיאה בהוספת מסמך " + path + ": " + e.what());
            refused << QStringLiteral("%1 (%2)").arg(shown_name(file_name_of(path)),
                                                    QStringLiteral("לא ניתן לקרוא את הקובץ"));
        }
    }
    update_recent_files_menu();
    QString message;
    if (added > 0)
        message = added == 1 ? QStringLiteral("נוסף מסמך אחד")
                             : QStringLiteral("נוספו %1 מסמכים").arg(added);
    if (!refused.isEmpty()) {
        const QString part = QStringLiteral("לא נוסף: ") + refused.join(QStringLiteral(", "));
        message = message.isEmpty() ? part : message + QStringLiteral("; ") + part;
    }
    // The refusals are logged above one by one; the status line is not logged again.
    if (!refused.isEmpty())
        _show_status_text(message, QStringLiteral("error"));
    else if (added > 0)
        update_status(message);
    return added;
}

QString BrenvaldApp::browse_folder() const {
    const auto recent = config_.find("recent_files");
    if (recent != config_.end() && recent->is_array() && !recent->empty() &&
        recent->front().is_string()) {
        const QString folder =
            QFileInfo(QString::fromStdString(recent->front().get<std::string>())).absolutePath();
        if (QFileInfo(folder).isDir()) return folder;
    }
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

void BrenvaldApp::browse_files() {
    const QStringList paths = message_boxes().open_file_names(
        this, QStringLiteral("בחר מסמכים"), browse_folder(),
        QStringLiteral("מסמכי PDF (*.pdf);;מסמכים חתומים (*.signed);;כל הקבצים (*)"));
    if (paths.isEmpty()) return;
    _add_files(paths);
}

bool BrenvaldApp::eventFilter(QObject* watched, QEvent* event) {
    if (document_tree_ && watched == document_tree_->viewport()) {
        switch (event->type()) {
            case QEvent::DragEnter:
            case QEvent::DragMove: {
                auto* drag = static_cast<QDragMoveEvent*>(event);
                if (local_files_of(drag->mimeData()).isEmpty()) {
                    drag->ignore();
                } else {
                    drag->setDropAction(Qt::CopyAction);
                    drag->accept();
                    _set_drop_highlight(true);
                }
                return true;
            }
            case QEvent::DragLeave:
                _set_drop_highlight(false);
                return true;
            case QEvent::Drop: {
                auto* drop = static_cast<QDropEvent*>(event);
                const QStringList paths = local_files_of(drop->mimeData());
                if (paths.isEmpty()) {
                    drop->ignore();
                    return true;
                }
                drop->setDropAction(Qt::CopyAction);
                drop->accept();
                _set_drop_highlight(false);
                _add_files(paths, /*documents_only=*/true);
                return true;
            }
            default:
                break;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

QString BrenvaldApp::empty_list_hint() {
    return QStringLiteral("אין מסמכים ברשימה.\nגררו לכאן קובצי PDF או מסמכים חתומים, או לחצו "
                          "על \"עיון...\"");
}

void BrenvaldApp::_set_drop_highlight(bool on) {
    static_cast<DocumentTree*>(document_tree_)->set_drop_highlight(on);
}

bool BrenvaldApp::drop_highlighted() const {
    return static_cast<const DocumentTree*>(document_tree_)->drop_highlight();
}

void BrenvaldApp::open_recent_file(const QString& file_path) {
    const std::string path = file_path.toStdString();
    std::error_code ec;
    if (!std::filesystem::exists(utf8_path(path), ec)) {
        show_warning(this, QStringLiteral("אזהרה"),
                     QStringLiteral("הקובץ לא נמצא: %1").arg(shown_name(file_path)));
        std::vector<std::string> recent = get_recent_files();
        auto it = std::find(recent.begin(), recent.end(), path);
        if (it != recent.end()) {
            recent.erase(it);
            config_["recent_files"] = recent;
            save_config(config_);
            update_recent_files_menu();
        }
        return;
    }
    try {
        DocumentItem doc = DocumentItem::from_file(path);
        const QString name = shown_name(doc.filename);
        _append_row(doc);
        documents_.add(std::move(doc));
        config_["recent_files"] = update_recent_files(path);
        update_status(QStringLiteral("נפתח קובץ: %1").arg(name), QStringLiteral("info"));
    } catch (const std::exception& e) {
        engine_logger().error("שגיאה בפתיחת קובץ " + path + ": " + e.what());
        show_critical(this, QStringLiteral("שגיאה"),
                      QStringLiteral("שגיאה בפתיחת קובץ: %1").arg(QString::fromUtf8(e.what())));
    }
}

void BrenvaldApp::update_recent_files_menu() {
    if (!recent_menu_) return;
    recent_menu_->clear();
    const std::vector<std::string> recent = get_recent_files();
    if (recent.empty()) {
        recent_menu_->addAction(QStringLiteral("אין קבצים אחרונים"))->setEnabled(false);
        return;
    }
    for (const std::string& path : recent) {
        std::error_code ec;
        if (!std::filesystem::exists(utf8_path(path), ec)) continue;
        const QString full = qs(path);
        // A "&" in a name is shown, not taken for a mnemonic.
        QAction* action =
            recent_menu_->addAction(qs(file_name_of(path)).replace('&', QStringLiteral("&&")));
        action->setData(full);
        connect(action, &QAction::triggered, this, [this, full] { open_recent_file(full); });
    }
    recent_menu_->addSeparator();
    connect(recent_menu_->addAction(QStringLiteral("&נקה קבצים אחרונים")), &QAction::triggered, this,
            &BrenvaldApp::clear_recent_files);
}

void BrenvaldApp::clear_recent_files() {
    config_["recent_files"] = std::vector<std::string>{};
    save_config(config_);
    update_recent_files_menu();
}

void BrenvaldApp::remove_selected_documents() {
    // This list is a copy, so deleting rows in the loop does not disturb the iteration, and its
    // size still gives the number removed for the message.
    const QList<QTreeWidgetItem*> selected = document_tree_->selectedItems();
    if (selected.isEmpty()) return;
    // A run under way keeps its own copy of the table and is not disturbed.
    for (QTreeWidgetItem* item : selected) {
        // The id is read before the row is deleted. Deleting an item also takes it out of the
        // tree.
        documents_.remove(item->data(0, Qt::UserRole).toString().toStdString());
        delete item;
    }
    update_status(selected.size() == 1 ? QStringLiteral("הוסר מסמך אחד")
                                       : QStringLiteral("הוסרו %1 מסמכים").arg(selected.size()),
                  QStringLiteral("info"));
}

void BrenvaldApp::clear_all() {
    // Signed rows (their outputs' record) and a run under way are not dropped
    // without asking.
    const bool any_signed = std::any_of(documents_.begin(), documents_.end(), [](const DocumentItem& d) {
        return d.status == DocumentStatus::Signed || d.status == DocumentStatus::Processing;
    });
    if (any_signed || signing_active_) {
        const auto answer = message_boxes().show_message(
            this, MessageKind::Question, QStringLiteral("ניקוי הרשימה"),
            QStringLiteral("ברשימה יש מסמכים שנחתמו או שנמצאים בחתימה.\nלנקות את הרשימה ואת "
                           "התעודה שנבחרה? (הקבצים החתומים נשארים בדיסק)"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes) return;
    }
    document_tree_->clear();
    documents_.clear();
    cert_info_.reset();
    cert_info_text_->setPlainText(QString::fromUtf8(kNoCertificateText));
    update_status(QStringLiteral("נוקה הכל"), QStringLiteral("info"));
}

void BrenvaldApp::set_signature_algorithm(const SignatureAlgorithm& algorithm) {
    signature_algorithm_ = algorithm;
    config_["signature_algorithm"] = algorithm.name;
    set_stored_signature_algorithm(algorithm.name);
    if (sha256_action_) sha256_action_->setChecked(algorithm == kRsaSha256);
    engine_logger().info(std::string("Signature algorithm: ") + algorithm.name);
}

// Keeps the window's own flag, the global DEBUG_MODE, the stored setting and the engine's level in
// step. The setting is only placed in config_ here and reaches the disk at the next save, at the
// latest on closing.
void BrenvaldApp::toggle_debug_mode(bool checked) {
    debug_mode_ = checked;
    DEBUG_MODE = checked;
    config_["debug_mode"] = checked;
    set_debug_mode(checked);
    if (checked) {
        // The level is lowered before the message is logged; at the info level this debug line
        // would be filtered out.
        engine_logger().set_level(LogLevel::Debug);
        engine_logger().debug("מצב ניפוי שגיאות מופעל");
    } else {
        engine_logger().set_level(LogLevel::Info);
        engine_logger().info("מצב ניפוי שגיאות מבוטל");
    }
}

void BrenvaldApp::toggle_log_display(bool checked) {
    // The sink feeds the panel whether or not it is visible, so opening it also shows the lines
    // logged while it was hidden.
    log_widget_->setVisible(checked);
}

// ---- Closing ------------------------------------------------------------------

void BrenvaldApp::_withdraw_close_question() {
    // Answered "No" for the user: there is nothing left to stop, and the
    // window stays to tell how the run ended.
    for (QMessageBox* box : findChildren<QMessageBox*>()) {
        if (box->windowTitle() != QString::fromUtf8(kCloseQuestionTitle) || !box->isVisible())
            continue;
        if (QAbstractButton* no = box->button(QMessageBox::No)) no->click();
    }
}

void BrenvaldApp::closeEvent(QCloseEvent* event) {
    // A run under way is not dropped without asking; its documents already
    // written stay, and the one at the card is finished or left untouched.
    if (!closing_ && signing_thread_ && signing_thread_->isRunning()) {
        close_question_open_ = true;
        const auto answer = message_boxes().show_message(
            this, MessageKind::Question, QString::fromUtf8(kCloseQuestionTitle),
            QStringLiteral("תהליך החתימה עדיין פועל.\nלעצור את החתימה ולסגור את התוכנה?\n"
                           "(\"לא\" ממשיך בחתימה)"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
        close_question_open_ = false;
        if (answer != QMessageBox::Yes) {
            event->ignore();
            // A run that ended while the question was open (and withdrew it)
            // is told now, as it would have been.
            if (deferred_error_) {
                const QString message = *deferred_error_;
                deferred_error_.reset();
                on_signing_error(message);
            } else if (deferred_summary_) {
                auto [signed_count, failed_count] = *deferred_summary_;
                deferred_summary_.reset();
                on_signing_finished(signed_count, failed_count);
            }
            return;
        }
    }
    closing_ = true;
    if (signing_thread_ && signing_thread_->isRunning()) {
        if (signing_worker_) signing_worker_->stop();
        signing_thread_->quit();
        signing_thread_->wait(1000);
    }
    // Where the window was, for the next start (its size before maximizing).
    const QRect normal = normalGeometry().isValid() ? normalGeometry() : geometry();
    config_["window_size"] = {{"width", normal.width()},   {"height", normal.height()},
                              {"x", normal.x()},           {"y", normal.y()},
                              {"maximized", isMaximized()}};
    save_config(config_);
    event->accept();
}

}  // namespace brenvald
