#pragma once
// Certificate selection away from the interface thread: the chooser is an
// outside program that the user may keep open for as long as they like.

#include <QMetaType>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "brenvald/common/certificate_info.h"

Q_DECLARE_METATYPE(brenvald::CertificateInfo)

namespace brenvald {

class CertWorker : public QObject {
    Q_OBJECT

  public:
    using Selector = std::function<std::optional<CertificateInfo>()>;

    // `selector` runs the selection; by default the certificate selection script.
    explicit CertWorker(Selector selector = {}, QObject* parent = nullptr);

  public Q_SLOTS:
    // Sends exactly one of the two signals.
    void select_cert();

  Q_SIGNALS:
    void cert_selected(const brenvald::CertificateInfo& cert_info);
    void error_occurred(const QString& message);

  private:
    Selector selector_;
};

}  // namespace brenvald
