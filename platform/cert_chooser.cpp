#include "platform/cert_chooser.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

namespace brenvald {

namespace {
QString text(const std::string& utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<int>(utf8.size()));
}
}  // namespace

CertificateChooser::CertificateChooser(const std::string& title, const std::string& message,
                                       const std::vector<ChooserEntry>& entries, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(text(title));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(text(message), this);
    label->setWordWrap(true);
    layout->addWidget(label);

    list_ = new QTreeWidget(this);
    list_->setColumnCount(4);
    list_->setHeaderLabels({"Subject", "Issuer", "Valid From", "Valid To"});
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
    static int argc = 1;
    static char name[] = "powershell.exe";
    static char* argv[] = {name, nullptr};
    std::unique_ptr<QApplication> app;
    if (!QApplication::instance()) app = std::make_unique<QApplication>(argc, argv);
    CertificateChooser chooser(title, message, entries);
    if (chooser.exec() != QDialog::Accepted) return std::nullopt;
    int row = chooser.selected_row();
    if (row < 0) return std::nullopt;
    return static_cast<std::size_t>(row);
}

std::optional<std::string> run_pin_dialog(const std::string& token_label) {
    static int argc = 1;
    static char name[] = "powershell.exe";
    static char* argv[] = {name, nullptr};
    std::unique_ptr<QApplication> app;
    if (!QApplication::instance()) app = std::make_unique<QApplication>(argc, argv);
    bool ok = false;
    QString pin = QInputDialog::getText(
        nullptr, QStringLiteral("Smart card PIN"),
        QStringLiteral("PIN for %1:").arg(QString::fromStdString(token_label)), QLineEdit::Password,
        QString(), &ok);
    if (!ok) return std::nullopt;
    std::string out = pin.toStdString();
    pin.fill(QChar(u'0'));
    return out;
}

}  // namespace brenvald
