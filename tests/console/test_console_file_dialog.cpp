// The console's open-file dialog, opened offscreen through select_pdf_file and
// answered as a user would: what each filter shows, and the chosen path.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QTimer>
#include <functional>
#include <set>
#include <string>

#include "brenvald/signing_core/console/console_file_dialog.h"
#include "tests/support/test_support.h"

using namespace brenvald;
using namespace brenvald::testing;

namespace {

using Names = std::set<std::string>;

// The files the dialog lists in its folder once it has read it.
Names listed(QFileDialog* dialog, std::size_t expected) {
    auto* view = dialog->findChild<QListView*>(QStringLiteral("listView"));
    EXPECT_NE(view, nullptr);
    if (!view) return {};
    Names names;
    QElapsedTimer waited;
    waited.start();
    // The folder is read on a thread of the model's own.
    while (waited.elapsed() < 10000) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        names.clear();
        const QModelIndex root = view->rootIndex();
        for (int row = 0; row < view->model()->rowCount(root); ++row)
            names.insert(view->model()->index(row, 0, root).data().toString().toStdString());
        if (names.size() == expected) break;
    }
    return names;
}

// Runs `answer` on the file dialog once it is up and modal; a dialog the
// answer left open (a failed assertion) is cancelled, so the test goes on.
void when_shown(std::function<void(QFileDialog*)> answer) {
    QTimer::singleShot(10, [answer] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) return when_shown(answer);
        answer(dialog);
        if (dialog->isVisible()) dialog->reject();
    });
}

}  // namespace

TEST(ConsoleFileDialog, AllFilesListsNamesWithoutADotAndTheLabelsReadAsGiven) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    TempDir dir("brenvald-file-dialog");
    ScopedEnv config("XDG_CONFIG_HOME", dir / "config");  // Qt's own dialog settings
    for (const char* name : {"README", "contract.pdf", "contract.pdf.signed", "notes.txt"})
        spit(dir.path() / name, "x");
    static int argc = 1;
    static char name[] = "test_console_file_dialog";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);

    struct Seen {
        QStringList labels;
        Names all, pdf_and_signed, pdf, signed_files;
    } seen;
    when_shown([&](QFileDialog* dialog) {
        dialog->setDirectory(QString::fromStdString(dir.path().string()));
        auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        ASSERT_NE(types, nullptr);
        for (int i = 0; i < types->count(); ++i) seen.labels << types->itemText(i);
        seen.all = listed(dialog, 4);
        const QStringList filters = dialog->nameFilters();
        dialog->selectNameFilter(filters[1]);
        seen.pdf_and_signed = listed(dialog, 2);
        dialog->selectNameFilter(filters[2]);
        seen.pdf = listed(dialog, 1);
        dialog->selectNameFilter(filters[3]);
        seen.signed_files = listed(dialog, 1);
        dialog->selectNameFilter(filters[0]);
        listed(dialog, 4);
        // Typed into the name field, as selectFile leaves a focused field alone.
        auto* name_field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name_field, nullptr);
        name_field->setText(QStringLiteral("README"));
        static_cast<QDialog*>(dialog)->accept();  // the file dialog's own, as OK does
    });
    const std::string chosen = select_pdf_file();

    EXPECT_EQ(seen.labels, (QStringList{"All files (*.*)", "PDF & Signed files (*.pdf *.signed)",
                                        "PDF files (*.pdf)", "Signed files (*.signed)"}));
    EXPECT_EQ(seen.all, (Names{"README", "contract.pdf", "contract.pdf.signed", "notes.txt"}));
    EXPECT_EQ(seen.pdf_and_signed, (Names{"contract.pdf", "contract.pdf.signed"}));
    EXPECT_EQ(seen.pdf, Names{"contract.pdf"});
    EXPECT_EQ(seen.signed_files, Names{"contract.pdf.signed"});
    EXPECT_EQ(chosen, (dir.path() / "README").string());

    // Cancelled: nothing.
    when_shown([](QFileDialog* dialog) { dialog->reject(); });
    EXPECT_EQ(select_pdf_file(), "");
}
