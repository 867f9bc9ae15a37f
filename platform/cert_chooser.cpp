#include "platform/cert_chooser.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "brenvald/qt_style/button_style.h"

namespace brenvald {

namespace {

QString text(const std::string& utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<int>(utf8.size()));
}

// The standard buttons in Hebrew: the stand-in loads no Qt translation.
void name_buttons(QDialogButtonBox* buttons) {
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("אישור"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("ביטול"));
}

// The application as the desktop program sets it up, made only when the
// process has none; the caller keeps it for as long as its window is open.
std::unique_ptr<QApplication> application_if_none() {
    static int argc = 1;
    static char name[] = "powershell.exe";
    static char* argv[] = {name, nullptr};
    std::unique_ptr<QApplication> app;
    if (!QApplication::instance()) {
        app = std::make_unique<QApplication>(argc, argv);
        app->setFont(QFont("Arial", 10));
        apply_button_style();
    }
    QApplication::setLayoutDirection(Qt::RightToLeft);
    return app;
}

}  // namespace

CertificateChooser::CertificateChooser(const std::string& title, const std::string& message,
                                       const std::vector<ChooserEntry>& entries, QWidget* parent)
    : QDialog(parent) {
    setLayoutDirection(Qt::RightToLeft);
    setWindowTitle(text(title));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(text(message), this);
    label->setWordWrap(true);
    layout->addWidget(label);

    list_ = new QTreeWidget(this);
    list_->setColumnCount(4);
    list_->setHeaderLabels({QStringLiteral("נושא"), QStringLiteral("מנפיק"),
                            QStringLiteral("בתוקף מתאריך"), QStringLiteral("בתוקף עד")});
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    for (const ChooserEntry& e : entries)
        list_->addTopLevelItem(new QTreeWidgetItem(
            QStringList{text(e.subject), text(e.issuer), text(e.valid_from), text(e.valid_to)}));
    // Every column as wide as its text: the subject is what tells two
    // certificates of one issuer apart, so it is never cut; a list wider than
    // the window scrolls.
    QHeaderView* header = list_->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list_->setTextElideMode(Qt::ElideNone);
    layout->addWidget(list_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    name_buttons(buttons);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    cancel_ = buttons->button(QDialogButtonBox::Cancel);
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { accept(); });
    // OK means a certificate: only while one is highlighted.
    connect(list_, &QTreeWidget::itemSelectionChanged, this,
            [this] { ok_->setEnabled(selected_row() >= 0); });
    if (list_->topLevelItemCount() > 0) list_->setCurrentItem(list_->topLevelItem(0));
    ok_->setEnabled(selected_row() >= 0);

    // Wide enough to show every column whole, within the screen.
    int columns = 0;
    const QAbstractItemView* view = list_;  // the tree's override is not public
    for (int i = 0; i < list_->columnCount(); ++i)
        columns += std::max(view->sizeHintForColumn(i), header->sectionSizeHint(i));
    const QMargins margins = layout->contentsMargins();
    int wanted = columns + 2 * list_->frameWidth() +
                 list_->verticalScrollBar()->sizeHint().width() + margins.left() + margins.right();
    int width = std::max(820, wanted);
    if (const QScreen* screen = this->screen())
        width = std::min(width, screen->availableGeometry().width());
    resize(width, 360);
}

int CertificateChooser::selected_row() const {
    const QList<QTreeWidgetItem*> selected = list_->selectedItems();
    return selected.isEmpty() ? -1 : list_->indexOfTopLevelItem(selected.first());
}

std::optional<std::size_t> run_certificate_chooser(const std::string& title,
                                                   const std::string& message,
                                                   const std::vector<ChooserEntry>& entries) {
    std::unique_ptr<QApplication> app = application_if_none();
    CertificateChooser chooser(title, message, entries);
    if (chooser.exec() != QDialog::Accepted) return std::nullopt;
    int row = chooser.selected_row();
    if (row < 0) return std::nullopt;
    return static_cast<std::size_t>(row);
}

PinWindow::PinWindow(const std::string& token_label, QWidget* parent) : QDialog(parent) {
    setLayoutDirection(Qt::RightToLeft);
    const QString title = QStringLiteral("קוד PIN של הכרטיס החכם");
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    // The card's label is the card's own, in its own direction.
    auto* label = new QLabel(QStringLiteral("הקש את קוד ה-PIN של הכרטיס %1%2%3:")
                                 .arg(QChar(0x2068), text(token_label), QChar(0x2069)),
                             this);
    label->setWordWrap(true);
    layout->addWidget(label);
    pin_ = new QLineEdit(this);
    pin_->setEchoMode(QLineEdit::Password);
    pin_->setLayoutDirection(Qt::LeftToRight);
    pin_->setAccessibleName(QStringLiteral("קוד PIN"));
    layout->addWidget(pin_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    name_buttons(buttons);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    cancel_ = buttons->button(QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // The window manager draws the title in its own, usually larger and bold,
    // font between the window's icon and its buttons: a window as narrow as
    // its field would show it cut in the middle.
    QFont bar_font = font();
    bar_font.setBold(true);
    bar_font.setPointSizeF(bar_font.pointSizeF() * 1.25);
    const int title_room = QFontMetrics(bar_font).horizontalAdvance(title) + 160;
    setMinimumWidth(std::max(title_room, 360));
}

std::optional<std::string> run_pin_dialog(const std::string& token_label) {
    std::unique_ptr<QApplication> app = application_if_none();
    PinWindow window(token_label);
    if (window.exec() != QDialog::Accepted) {
        window.pin_field()->clear();
        return std::nullopt;
    }
    QString pin = window.pin_field()->text();
    window.pin_field()->clear();
    std::string out = pin.toStdString();
    pin.fill(QChar(u'0'));
    return out;
}

}  // namespace brenvald
