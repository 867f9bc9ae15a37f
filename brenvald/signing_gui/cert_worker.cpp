/*
 * Runs a certificate selection callable and turns its outcome, be it a record, no value or an
 * exception, into one signal. The constructor settles which callable that is; select_cert then
 * blocks its own thread until the callable returns.
 */
#include "brenvald/signing_gui/cert_worker.h"

#include "brenvald/signing_core/certificate_selector.h"

namespace brenvald {

CertWorker::CertWorker(Selector selector, QObject* parent)
    : QObject(parent), selector_(std::move(selector)) {
    // A queued connection, as used between threads, can carry the record only once its type is
    // registered.
    qRegisterMetaType<CertificateInfo>();
    if (!selector_) selector_ = run_powershell_certificate_selector;
}

void CertWorker::select_cert() {
    try {
        std::optional<CertificateInfo> result = selector_();
        if (!result) {
            Q_EMIT error_occurred(QStringLiteral("נכשלה בחירת תעודה"));
            return;
        }
        const CertificateInfo& record = *result;
        if (record.is_object() && record.contains("success") && record.at("success") == true) {
            Q_EMIT cert_selected(*result);
            return;
        }
        // An empty text tells the user no more than a missing one.
        std::string error = cert_text(*result, "error");
        Q_EMIT error_occurred(error.empty() ? QStringLiteral("שגיאה לא ידועה")
                                            : QString::fromStdString(error));
    } catch (const std::exception& e) {
        Q_EMIT error_occurred(QString::fromStdString(e.what()));
    }
}

}  // namespace brenvald
