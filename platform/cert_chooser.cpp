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
#include <QStyledItemDelegate>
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

// Names, issuers and dates are Latin data in a right-to-left list: each cell
// reads left to right ("12/21/2026 7:29:03 AM", not "AM 7:29:03 12/21/2026")
// and stands at the right of its column.
class LatinCellDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

  protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->direction = Qt::LeftToRight;
        option->displayAlignment = Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignVCenter;
    }
};

// "OK" and "Cancel" at the foot of the dialog's layout, in Hebrew (the
// stand-in loads no Qt translation), accepting and rejecting it.
void add_ok_cancel(QDialog* dialog, QLayout* layout, QPushButton** ok,
                   QPushButton** cancel) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    *ok = buttons->button(QDialogButtonBox::Ok);
    *cancel = buttons->button(QDialogButtonBox::Cancel);
    (*ok)->setText(QStringLiteral("אישור"));
    (*cancel)->setText(QStringLiteral("ביטול"));
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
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
    // The stand-in is a process of its own and knows no window of the program
    // that started it: kept above the others, a click in the main window while
    // it waits cannot bury it there, with the program waiting for an answer
    // the user can no longer see.
    if (!parent) setWindowFlag(Qt::WindowStaysOnTopHint);
    setLayoutDirection(Qt::RightToLeft);
    setWindowTitle(text(title));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(text(message), this);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignVCenter);
    layout->addWidget(label);

    list_ = new QTreeWidget(this);
    list_->setItemDelegate(new LatinCellDelegate(list_));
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

    add_ok_cancel(this, layout, &ok_, &cancel_);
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
    add_ok_cancel(this, layout, &ok_, &cancel_);
    // OK means a PIN: while the field is empty neither OK nor Return sends
    // anything to the card, where an empty PIN would cost a try.
    ok_->setEnabled(false);
    connect(pin_, &QLineEdit::textChanged, this,
            [this](const QString& typed) { ok_->setEnabled(!typed.isEmpty()); });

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
    if (pin.isEmpty()) return std::nullopt;
    std::string out = pin.toStdString();
    pin.fill(QChar(u'0'));
    return out;
}

}  // namespace brenvald
