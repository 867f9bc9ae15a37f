#pragma once
// One signing run on a thread of its own. The documents are grouped by kind of
// signature; every group is collected, the whole run is signed in one run of
// the card (one PIN prompt) and every group is written. Everything the window
// learns comes through the signals, in the order sent.

#include <QObject>
#include <QString>
#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "brenvald/common/certificate_info.h"
#include "brenvald/common/error.h"
#include "brenvald/signing_core/signing_operations.h"
#include "brenvald/signing_gui/document_table.h"

namespace brenvald {

class SigningWorkerMulti : public QObject {
    Q_OBJECT

  public:
    // The points at which a run looks at `stop_requested`.
    enum class Checkpoint { Grouping, Group, Collect, Batch, Sign };
    // Called on the worker thread at each checkpoint, just before the flag is
    // read, with the id's position (Grouping), the group's position in the
    // order regular, parallel, on top (Group), 0 (Batch, the run's one signer
    // run) or the document's position in its group (Collect, Sign). What it raises is an error of
    // the run at that point. Lets tests stop or fail a run at an exact place.
    using CheckpointHook = std::function<void(Checkpoint, std::size_t)>;
    // Taken by the workers made afterwards; an empty hook removes it.
    static void set_checkpoint_hook(CheckpointHook hook);

    // Keeps its own copy of the table, so that documents added, removed or
    // cleared in the window while the run goes on do not reach it; the
    // window learns the new statuses from `document_status_updated`.
    SigningWorkerMulti(const DocumentTable& documents, CertificateInfo cert_info,
                       std::map<std::string, SignatureType> signing_info,
                       QObject* parent = nullptr);

    // What the run's signatures are made with (RSA-SHA1 unless set).
    void set_algorithm(const SignatureAlgorithm& algorithm) { algorithm_ = algorithm; }
    const SignatureAlgorithm& algorithm() const { return algorithm_; }

    // The run; returns when it is over. The outcome is told by the signals.
    void sign_documents(const std::vector<std::string>& doc_ids);
    // Safe from any thread; the run stops at its next checkpoint.
    void stop() { stop_requested_ = true; }
    bool stop_requested() const { return stop_requested_; }

    // The worker's copy, with the statuses it has written.
    const DocumentTable& documents() const { return documents_; }

  Q_SIGNALS:
    void progress_updated(int percent);
    void status_updated(const QString& message, const QString& status_type);
    void document_status_updated(const QString& doc_id, const QString& status,
                                 const QString& status_text);
    // A document of the run failed, with the engine's error code (General
    // when the engine gave none) and, after a wrong PIN, the tries the card
    // says are left (-1 when it did not say). The type is named in full, as
    // a queued connection finds its registration by that name.
    void document_failed(const QString& doc_id, brenvald::ErrorCode code, int pin_tries_left);
    // Which document of its phase is under way: `preparing` true while the
    // documents are collected, false while they are signed; `number` from 1
    // to `total`, the number of documents the run groups.
    void phase_progress(bool preparing, int number, int total);
    // The run ended at a checkpoint because it was asked to stop; sent just
    // before `signing_finished`. `after_card` true: the card had already
    // signed the whole run, and the stop ended the writing of the documents.
    void run_stopped(bool after_card);
    void signing_finished(int signed_count, int failed_count);
    void error_occurred(const QString& message);

  private:
    bool checkpoint(Checkpoint where, std::size_t index);
    void run_groups(const std::vector<std::string>& doc_ids, int& signed_count, int& failed_count);
    void set_document_status(const std::string& id, DocumentStatus status, RowStatus row);
    void fail_document(const std::string& id, ErrorCode code, int pin_tries_left = -1);

    DocumentTable documents_;
    CertificateInfo cert_info_;
    std::map<std::string, SignatureType> signing_info_;
    SignatureAlgorithm algorithm_ = kRsaSha1;
    std::atomic<bool> stop_requested_{false};
    std::optional<Checkpoint> stopped_at_;  // the checkpoint that ended the run
    CheckpointHook hook_;
};

}  // namespace brenvald

Q_DECLARE_METATYPE(brenvald::ErrorCode)
