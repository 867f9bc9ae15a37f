// Every button of every window and dialog shows its whole text, on a real X
// display under the styles and font sizes of a Debian desktop: GNOME's theme
// puts icons on the standard buttons (OK, Cancel, Open), and a desktop at 125 %
// or 150 % draws the same text larger inside the same pixel sizes.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QFontMetrics>
#include <QPointer>
#include <QTest>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "brenvald/qt_style/button_style.h"
#include "brenvald/remote/remote_notification_handler.h"
#include "brenvald/signing_gui/info_dialogs.h"
#include "brenvald/signing_gui/main_window.h"
#include "brenvald/signing_gui/message_boxes.h"
#include "brenvald/signing_gui/output_exists_dialog.h"
#include "brenvald/signing_gui/signature_type_dialog.h"
#include "brenvald/signing_gui/verification_result_dialog.h"
#include "platform/cert_chooser.h"
#include "tests/support/verification_samples.h"
#include "tests/support/x_desktop_app.h"

namespace brenvald::testing {
namespace {

// Where a button's label is drawn: the columns its text and icon ink, found
// by drawing the button once more without them.
struct Ink {
    int left = -1, right = -1;
};

Ink label_ink(QPushButton& button) {
    const QImage with = button.grab().toImage();
    const QString text = button.text();
    const QIcon icon = button.icon();
    button.setText(QString());
    button.setIcon(QIcon());
    const QImage without = button.grab().toImage();
    button.setText(text);
    button.setIcon(icon);
    Ink ink;
    if (with.size() != without.size()) return ink;
    const qreal ratio = with.devicePixelRatio();
    for (int x = 0; x < with.width(); ++x) {
        for (int y = 0; y < with.height(); ++y) {
            const QColor a = with.pixelColor(x, y), b = without.pixelColor(x, y);
            if (std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                    std::abs(a.blue() - b.blue()) >
                60) {
                const int logical = int(x / ratio);
                if (ink.left < 0) ink.left = logical;
                ink.right = logical;
                break;
            }
        }
    }
    return ink;
}

// The buttons under `top` whose text does not fit, one line for each: the
// text's advance with its icon and some air on both sides must be within the
// button, and what is drawn must stand clear of both borders.
std::vector<std::string> clipped_buttons(QWidget& top) {
    constexpr int kAir = 6;  // each side, beyond a frame of a pixel or two
    std::vector<std::string> out;
    for (QPushButton* button : top.findChildren<QPushButton*>()) {
        if (!button->isVisible() || button->text().isEmpty()) continue;
        int needed = button->fontMetrics().size(Qt::TextShowMnemonic, button->text()).width();
        if (!button->icon().isNull()) needed += button->iconSize().width() + 4;
        const Ink ink = label_ink(*button);
        const int width = button->width();
        std::ostringstream line;
        line << top.metaObject()->className() << " \"" << button->text().toStdString() << "\" ("
             << width << " px): ";
        if (needed + 2 * kAir > width)
            out.push_back(line.str() + "its label needs " + std::to_string(needed) + " px");
        else if (ink.left < 0)
            out.push_back(line.str() + "no label drawn");
        else if (ink.left < kAir || width - 1 - ink.right < kAir)
            out.push_back(line.str() + "label drawn at " + std::to_string(ink.left) + ".." +
                          std::to_string(ink.right));
    }
    return out;
}

struct Look {
    const char* style;
    int point_size;  // 10 is the program's own; 12.5 and 15 are a desktop at 125 % and 150 %
};

std::ostream& operator<<(std::ostream& os, const Look& look) {
    return os << look.style << " " << look.point_size << "pt";
}

class ButtonText : public GuiEnvironment, public ::testing::WithParamInterface<Look> {
  protected:
    void SetUp() override {
        if (!desktop_ready()) GTEST_SKIP() << desktop_reason();
        apply_button_style(GetParam().style);
        QFont font("Arial");
        font.setPointSizeF(GetParam().point_size);
        QApplication::setFont(font);
    }
    void TearDown() override {
        QApplication::setFont(QFont("Arial", 10));
        apply_button_style("Fusion");
    }

    // Shows the window as the program does, lets the window manager map it,
    // and reports its clipped buttons.
    void expect_every_text_fits(QWidget& widget) {
        widget.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&widget));
        drain_events();
        for (const std::string& line : clipped_buttons(widget)) ADD_FAILURE() << line;
    }
};

TEST_P(ButtonText, FitsInEveryWindowAndDialog) {
    // The window's boxes and dialogs are its children, under its style sheet.
    QPointer<BrenvaldApp> window = new BrenvaldApp;  // shows itself; deleted when closed
    window->stop_button()->show();
    expect_every_text_fits(*window);
    const std::vector<std::pair<MessageKind, QMessageBox::StandardButtons>> boxes = {
        {MessageKind::Information, QMessageBox::Ok},
        {MessageKind::Question, QMessageBox::Yes | QMessageBox::No},
        {MessageKind::Warning, QMessageBox::Ok | QMessageBox::Cancel},
    };
    for (const auto& [kind, buttons] : boxes) {
        std::unique_ptr<QMessageBox> box(make_message_box(
            window, kind, QStringLiteral("כותרת"), QStringLiteral("הודעה"), buttons,
            QMessageBox::NoButton));
        expect_every_text_fits(*box);
    }
    QWidget* parent = window;
    std::vector<std::function<QDialog*()>> dialogs = {
        [=] { return new SignatureTypeDialog(QStringLiteral("חוזה.pdf.signed"), 3, parent); },
        [=] {
            return new OutputExistsDialog(QStringLiteral("/tmp/חוזה.pdf.signed"),
                                          QStringLiteral("/tmp/חוזה.pdf (2).signed"), 2, parent);
        },
        [=] {
            return new VerificationResultDialog(
                result(true, true, std::nullopt,
                       {with_trust(signer(1, "ישראל ישראלי", "משרד", true, "CN=ישראל ישראלי"),
                                   "untrusted", "self-signed")}),
                QStringLiteral("/tmp/חוזה.pdf.signed"), parent);
        },
        [=] {
            return new CertificateDialog(CertificateInfo{{"success", true},
                                                         {"subject", "CN=ישראל ישראלי"},
                                                         {"issuer", "CN=Example CA"}},
                                         parent);
        },
        [=] { return new AboutDialog(parent); },
        [=] { return new HelpDialog(parent); },
        [=] {
            return new RemoteNotificationDialog(
                QStringLiteral("עדכון נדרש"), QStringLiteral("יש לעדכן"), "error", true,
                QStringLiteral("הורד עדכון"), QStringLiteral("https://example.org/"), false,
                parent);
        },
        [=] {
            // Qt's own file dialog, as a desktop without a native one shows it.
            auto* dialog = new QFileDialog(parent, QStringLiteral("בחר מסמכים"));
            dialog->setOption(QFileDialog::DontUseNativeDialog);
            dialog->setAcceptMode(QFileDialog::AcceptOpen);
            dialog->setFileMode(QFileDialog::ExistingFiles);
            return dialog;
        },
        [] {
            return new CertificateChooser("בחירת תעודה", "בחר תעודה",
                                          {{"CN=ישראל ישראלי", "CN=Example CA", "01/01/2026",
                                            "01/01/2027"}});
        },
        [] { return new PinWindow("Brenvald Card"); },
    };
    for (const auto& make : dialogs) {
        std::unique_ptr<QDialog> dialog(make());
        expect_every_text_fits(*dialog);
    }
    window->close();
}

INSTANTIATE_TEST_SUITE_P(DesktopLooks, ButtonText,
                         ::testing::Values(Look{"Fusion", 10}, Look{"Fusion", 13},
                                           Look{"Fusion", 15}, Look{"Windows", 10},
                                           Look{"Windows", 13}, Look{"Windows", 15}),
                         [](const ::testing::TestParamInfo<Look>& info) {
                             return std::string(info.param.style) +
                                    std::to_string(info.param.point_size) + "pt";
                         });

}  // namespace
}  // namespace brenvald::testing
