// The signing worker on its own thread, through the real engine and the
// PowerShell stand-in: the order of its signals, grouping by kind, one signer
// run for the whole run, stopping at each checkpoint, and failures.

#include <gtest/gtest.h>

#include <QThread>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "brenvald/common/logging.h"
#include "brenvald/signing_core/signing_operations.h"
#include "brenvald/signing_core/verification.h"
#include "brenvald/common/error.h"
#include "brenvald/signing_gui/signing_worker.h"
#include "tests/support/gui_test_support.h"
#include "tests/support/log_capture.h"

using namespace brenvald;
using namespace brenvald::testing;

namespace {

using Checkpoint = SigningWorkerMulti::Checkpoint;

class SigningWorker : public SigningEnvironment {
  protected:
    // The hook is static and would outlive the test that set it. Clearing it here covers tests
    // that end early on an ASSERT or leave their hook in place.
    ~SigningWorker() override { SigningWorkerMulti::set_checkpoint_hook({}); }

    // A listed document, by its short name.
    std::string add(const std::string& name, const std::string& path) {
        DocumentItem d = DocumentItem::from_file(path);
        names_[d.id] = name;
        ids_[name] = d.id;
        table_.add(d);
        return d.id;
    }
    std::string add_pdf(const std::string& name) { return add(name, file(name)); }
    // A signed document made beforehand by a co-signer; its signer run is
    // not counted.
    std::string add_signed(const std::string& name) {
        const std::string pdf = file(name + ".pdf");
        EXPECT_TRUE(sign_pdf_with_xmldsig(pdf, pdf + ".signed", co_signer_info()));
        baseline_ = key_accesses();
        return add(name, pdf + ".signed");
    }
    const DocumentItem& doc(const std::string& name) const { return *table_.find(ids_.at(name)); }

    // Runs the worker on a thread of its own as the window does, recording
    // every signal in the order received on this thread.
    void run(const std::vector<std::string>& ids, std::map<std::string, SignatureType> info,
             const std::function<void(SigningWorkerMulti&)>& while_running = {}) {
        auto* thread = new QThread;
        worker_ = std::make_unique<SigningWorkerMulti>(table_, info_, std::move(info));
        SigningWorkerMulti* w = worker_.get();
        w->moveToThread(thread);
        QObject::connect(thread, &QThread::started, w, [w, thread, ids] {
            w->sign_documents(ids);
            thread->quit();
        });
        QObject receiver;
        QObject::connect(w, &SigningWorkerMulti::progress_updated, &receiver, [this](int p) {
            events_.push_back("progress " + std::to_string(p));
            progress_.push_back(p);
        });
        QObject::connect(
            w, &SigningWorkerMulti::status_updated, &receiver,
            [this](const QString& m, const QString& kind) {
                events_.push_back("status " + m.toStdString() + " | " + kind.toStdString());
            });
        QObject::connect(w, &SigningWorkerMulti::document_status_updated, &receiver,
                         [this](const QString& id, const QString& status, const QString& text) {
                             auto name = names_.find(id.toStdString());
                             events_.push_back(
                                 "doc " + (name == names_.end() ? id.toStdString() : name->second) +
                                 " " + status.toStdString() + " " + text.toStdString());
                         });
        QObject::connect(w, &SigningWorkerMulti::phase_progress, &receiver,
                         [this](bool preparing, int number, int total) {
                             phases_.push_back((preparing ? "prepare " : "sign ") +
                                               std::to_string(number) + "/" +
                                               std::to_string(total));
                         });
        QObject::connect(w, &SigningWorkerMulti::document_failed, &receiver,
                         [this](const QString& id, ErrorCode code, int) {
                             failures_[names_.at(id.toStdString())] = code;
                         });
        QObject::connect(w, &SigningWorkerMulti::signing_finished, &receiver, [this](int s, int f) {
            events_.push_back("finished " + std::to_string(s) + " " + std::to_string(f));
        });
        QObject::connect(
            w, &SigningWorkerMulti::error_occurred, &receiver,
            [this](const QString& m) { events_.push_back("error " + m.toStdString()); });
        thread->start();
        if (while_running) while_running(*w);
        EXPECT_TRUE(wait_until([thread] { return thread->isFinished(); }));
        thread->wait();
        drain_events();
        delete thread;
    }

    // Signer runs since the baseline was last taken, by add_signed or by the test itself.
    int signer_runs() const { return key_accesses() - baseline_; }

    DocumentTable table_;
    std::map<std::string, std::string> names_, ids_;
    std::unique_ptr<SigningWorkerMulti> worker_;
    std::vector<std::string> events_;
    std::vector<int> progress_;
    // "prepare n/N" and "sign n/N" in order; the failure code of each failed document.
    std::vector<std::string> phases_;
    std::map<std::string, ErrorCode> failures_;
    int baseline_ = 0;
};

// Picks out the status events and cuts the 7 characters of "status ", so "status X | info" becomes
// "X | info". rfind with position 0 matches at the start only, which makes it a prefix test.
std::vector<std::string> statuses_in(const std::vector<std::string>& events) {
    std::vector<std::string> out;
    for (const std::string& e : events)
        if (e.rfind("status ", 0) == 0) out.push_back(e.substr(7));
    return out;
}

}  // namespace

TEST_F(SigningWorker, GroupsByKindWithOneSignerRunForTheWholeRun) {
    add_signed("p");
    add_signed("t");
    add_pdf("a.pdf");
    add_pdf("b.pdf");
    LogCapture log;
    // The table order mixes the kinds; the groups run regular, parallel, on top.
    run({ids_["p"], ids_["a.pdf"], ids_["t"], ids_["b.pdf"]},
        {{ids_["p"], SignatureType::Parallel},
         {ids_["a.pdf"], SignatureType::Regular},
         {ids_["t"], SignatureType::OnTop},
         {ids_["b.pdf"], SignatureType::Regular}});

    // Every group is collected, the card signs them all at once, then every
    // group is written; the bar and the counter run over the whole run.
    const std::vector<std::string> expected = {
        "status חותם 4 מסמכים... | info",
        "progress 10",
        "doc p processing מעבד...",
        "doc a.pdf processing מעבד...",
        "doc t processing מעבד...",
        "doc b.pdf processing מעבד...",
        "status חותם 2 מסמכים בשיטת חתימה חדשה... | info",
        "status חותם מסמך אחד בשיטת חתימה במקביל... | info",
        "status חותם מסמך אחד בשיטת חתימה מעל... | info",
        "status חותם מסמכים... | info",
        "progress 50",
        "progress 50",
        "doc a.pdf signed חתום",
        "progress 60",
        "doc b.pdf signed חתום",
        "progress 70",
        "doc p signed חתום",
        "progress 80",
        "doc t signed חתום",
        "progress 100",
        "finished 4 0",
    };
    EXPECT_EQ(events_, expected);
    EXPECT_EQ(phases_,
              (std::vector<std::string>{"prepare 1/4", "prepare 2/4", "prepare 3/4", "prepare 4/4",
                                        "sign 1/4", "sign 2/4", "sign 3/4", "sign 4/4"}));
    EXPECT_EQ(signer_runs(), 1);
    EXPECT_TRUE(log.contains(LogLevel::Info, "Executing batch signing for 4 items"));
    EXPECT_FALSE(log.contains(LogLevel::Warning, "No batch data available for signing"));

    struct {
        const char* name;
        const char* type;
        std::size_t signatures;
    } outputs[] = {
        {"a.pdf", "single", 1}, {"b.pdf", "single", 1}, {"p", "parallel", 2}, {"t", "on_top", 2}};
    for (const auto& o : outputs) {
        SCOPED_TRACE(o.name);
        VerificationResult r = verify_signed_document(doc(o.name).output_path);
        EXPECT_TRUE(r.valid);
        EXPECT_EQ(r.signature_type, o.type);
        EXPECT_EQ(r.signature_info.size(), o.signatures);
        EXPECT_EQ(worker_->documents().find(ids_[o.name])->status, DocumentStatus::Signed);
    }
    // The caller's table is not the worker's: it learns statuses from the signals.
    EXPECT_EQ(doc("a.pdf").status, DocumentStatus::Pending);
}

TEST_F(SigningWorker, StopAtEachCheckpoint) {
    // One stop position and what the run should have done by then. The index counts groups for
    // Group and documents for Collect and Sign. signer_runs turns to 1 once the batch has run,
    // even if no document gets written afterwards.
    struct Case {
        const char* name;
        Checkpoint where;
        std::size_t index;
        std::vector<int> progress;
        int signed_count;
        int signer_runs;
        bool group_started;
        bool batch_ran;
    };
    // A stopped run still sends 100 and "finished". Stopping before the second sign gives 10, 50,
    // 50, 100: the second 50 belongs to the first document, and the second document's 70 is not
    // reached.
    const Case cases[] = {
        {"while grouping", Checkpoint::Grouping, 0, {10, 100}, 0, 0, false, false},
        {"before the group", Checkpoint::Group, 0, {10, 100}, 0, 0, false, false},
        {"during collect, first", Checkpoint::Collect, 0, {10, 100}, 0, 0, true, false},
        {"during collect, second", Checkpoint::Collect, 1, {10, 100}, 0, 0, true, false},
        {"before the batch", Checkpoint::Batch, 0, {10, 100}, 0, 0, true, false},
        {"before the first sign", Checkpoint::Sign, 0, {10, 50, 100}, 0, 1, true, true},
        {"before the second sign", Checkpoint::Sign, 1, {10, 50, 50, 100}, 1, 1, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        table_.clear();
        events_.clear();
        progress_.clear();
        // add_pdf does not move the baseline, so it is taken anew for each case. Otherwise the
        // last case would also count the signer run of the one before it and see 2 instead of 1.
        baseline_ = key_accesses();
        // The case name is part of the file name, so the checks on output files below cannot be
        // met by a file from another case.
        const std::string a = add_pdf(std::string("a-") + c.name + ".pdf");
        const std::string b = add_pdf(std::string("b-") + c.name + ".pdf");

        // The run waits at the checkpoint until this thread has asked it to stop.
        Gate gate;
        // Called on the worker's thread, which blocks in the gate at the chosen checkpoint and
        // passes the others. The hook refers to gate, a local of this iteration, so it is cleared
        // after run and before gate goes away.
        SigningWorkerMulti::set_checkpoint_hook([&gate, &c](Checkpoint where, std::size_t i) {
            if (where == c.where && i == c.index) gate.arrive_and_wait();
        });
        // The order makes the outcome independent of timing: wait until the worker is held, set
        // the stop request, then let it go on. Released first, the worker could get past the
        // checkpoint before the request arrived.
        run({a, b}, {}, [&gate](SigningWorkerMulti& w) {
            ASSERT_TRUE(wait_until([&gate] { return gate.arrived(); }));
            w.stop();
            gate.release();
        });
        SigningWorkerMulti::set_checkpoint_hook({});

        EXPECT_TRUE(worker_->stop_requested());
        EXPECT_EQ(progress_, c.progress);
        // Documents that were not reached count neither as signed nor as failed, hence the 0.
        EXPECT_EQ(events_.back(), "finished " + std::to_string(c.signed_count) + " 0");
        EXPECT_EQ(signer_runs(), c.signer_runs);
        const auto statuses = statuses_in(events_);
        auto has = [&statuses](const std::string& s) {
            return std::find(statuses.begin(), statuses.end(), s) != statuses.end();
        };
        EXPECT_EQ(has("חותם 2 מסמכים בשיטת חתימה חדשה... | info"), c.group_started);
        EXPECT_EQ(has("חותם מסמכים... | info"), c.batch_ran);
        // What the run did not reach keeps "processing"; nothing was written for it.
        const DocumentTable& done = worker_->documents();
        // Only the last case gets as far as signing a; b is not signed in any of them.
        EXPECT_EQ(done.find(a)->status,
                  c.signed_count > 0 ? DocumentStatus::Signed : DocumentStatus::Processing);
        EXPECT_EQ(done.find(b)->status, DocumentStatus::Processing);
        EXPECT_EQ(fs::exists(done.find(a)->output_path), c.signed_count > 0);
        EXPECT_FALSE(fs::exists(done.find(b)->output_path));
    }
}

TEST_F(SigningWorker, AFailedDocumentDoesNotStopTheRun) {
    add_pdf("a.pdf");
    const std::string gone = add_pdf("gone.pdf");
    add_pdf("c.pdf");
    fs::remove(doc("gone.pdf").path);  // deleted after it was listed
    run({ids_["a.pdf"], gone, ids_["c.pdf"]}, {});

    // With n = 3 the steps are 50 + 40 / 3 = 63 and 50 + 80 / 3 = 76, both rounded down.
    EXPECT_EQ(progress_, (std::vector<int>{10, 50, 50, 63, 76, 100}));
    // The failed document is reported in its own turn, between the two that succeed, and still
    // moves the bar on.
    const std::vector<std::string> tail(events_.end() - 7, events_.end());
    const std::vector<std::string> expected = {
        "doc a.pdf signed חתום", "progress 63",           "doc gone.pdf failed נכשל",
        "progress 76",           "doc c.pdf signed חתום", "progress 100",
        "finished 2 1"};
    EXPECT_EQ(tail, expected);
    EXPECT_EQ(signer_runs(), 1);
    // The others were signed with their own signatures.
    EXPECT_TRUE(verify_signed_document(doc("a.pdf").output_path).valid);
    // c.pdf comes after the document that dropped out, so this would fail if signatures were
    // handed out by position without allowing for the gap.
    EXPECT_TRUE(verify_signed_document(doc("c.pdf").output_path).valid);
    EXPECT_FALSE(fs::exists(doc("gone.pdf").output_path));
    EXPECT_EQ(worker_->documents().find(gone)->status, DocumentStatus::Failed);
    EXPECT_EQ(failures_.count("gone.pdf"), 1u);
    EXPECT_EQ(failures_.size(), 1u);
}

TEST_F(SigningWorker, OnTopDocumentsShareOneSignerRun) {
    add_signed("s1");
    add_signed("s2");
    LogCapture log;
    run({ids_["s1"], ids_["s2"]},
        {{ids_["s1"], SignatureType::OnTop}, {ids_["s2"], SignatureType::OnTop}});
    // With n = 2 the second document starts at 50 + 40 / 2 = 70.
    EXPECT_EQ(progress_, (std::vector<int>{10, 50, 50, 70, 100}));
    EXPECT_EQ(events_.back(), "finished 2 0");
    EXPECT_EQ(signer_runs(), 1);
    EXPECT_TRUE(log.contains(LogLevel::Info, "Executing batch signing for 2 items"));
    for (const char* name : {"s1", "s2"})
        EXPECT_EQ(verify_signed_document(doc(name).output_path).signature_type, "on_top") << name;
}

TEST_F(SigningWorker, EdgesOfTheIdList) {
    // No ids: not a single signal.
    run({}, {});
    EXPECT_TRUE(events_.empty());

    // An id without a kind is signed as regular; one no longer listed is passed over.
    add_pdf("a.pdf");
    // The unknown id is counted in the opening status and gets a "processing" signal, but it joins
    // no group: the group status speaks of one document, the bar moves as for one, and the final
    // counts leave it out.
    run({"not-listed", ids_["a.pdf"]}, {});
    const std::vector<std::string> expected = {
        "status חותם 2 מסמכים... | info",
        "progress 10",
        "doc not-listed processing מעבד...",
        "doc a.pdf processing מעבד...",
        "status חותם מסמך אחד בשיטת חתימה חדשה... | info",
        "status חותם מסמכים... | info",
        "progress 50",
        "progress 50",
        "doc a.pdf signed חתום",
        "progress 100",
        "finished 1 0",
    };
    EXPECT_EQ(events_, expected);
    EXPECT_EQ(verify_signed_document(doc("a.pdf").output_path).signature_type, "single");
}

TEST_F(SigningWorker, AnErrorOfTheRunEndsItWithCountsSoFar) {
    struct {
        const char* name;
        Checkpoint where;
        std::size_t index;
        const char* finished;
    } cases[] = {{"before any document", Checkpoint::Grouping, 0, "finished 0 0"},
                 {"collecting", Checkpoint::Collect, 0, "finished 0 0"},
                 // The parallel group is collected before anything is signed.
                 {"before the parallel group", Checkpoint::Group, 1, "finished 0 0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        table_.clear();
        events_.clear();
        progress_.clear();
        const std::string a = add_pdf(std::string("a-") + c.name + ".pdf");
        const std::string p = add_signed(std::string("p-") + c.name);
        // Throws from inside the worker at the chosen point. None of these checkpoints belongs to
        // the signing of a single document, so the error ends the whole run instead of failing one
        // document.
        SigningWorkerMulti::set_checkpoint_hook([&c](Checkpoint where, std::size_t i) {
            if (where == c.where && i == c.index) throw std::runtime_error("disk on fire");
        });
        // Two captures side by side: this one listens on the root logger, the default one on the
        // engine's logger. Together they show which of the two received the message.
        LogCapture general(root_logger());
        LogCapture engine;
        run({a, p}, {{p, SignatureType::Parallel}});
        SigningWorkerMulti::set_checkpoint_hook({});

        const std::string message = "שגיאה בחתימת המסמכים: disk on fire";
        // An ASSERT, because the next check indexes from the end and needs two events to exist.
        ASSERT_GE(events_.size(), 2u);
        EXPECT_EQ(events_[events_.size() - 2], "error " + message);
        EXPECT_EQ(events_.back(), c.finished);
        // Unlike a stopped run, one ended by an error does not take the bar to 100.
        EXPECT_EQ(std::count(progress_.begin(), progress_.end(), 100), 0);
        // On the general log only, not on the engine logger the panel shows.
        EXPECT_TRUE(general.contains(LogLevel::Error, message));
        EXPECT_FALSE(engine.contains(LogLevel::Error, message));
        // The documents are not marked as failed; they stay as the start of the run left them.
        EXPECT_EQ(worker_->documents().find(p)->status, DocumentStatus::Processing);
    }
}

TEST_F(SigningWorker, AnErrorWhileSigningOneDocumentFailsOnlyThatDocument) {
    add_pdf("a.pdf");
    add_pdf("b.pdf");
    // Throws for the first document at its Sign checkpoint, after the batch has run, so b.pdf can
    // still be written with its signature. The hook captures nothing and is left for the fixture's
    // destructor to clear.
    SigningWorkerMulti::set_checkpoint_hook([](Checkpoint where, std::size_t i) {
        if (where == Checkpoint::Sign && i == 0)
            throw Error(ErrorCode::CardMissing, "card removed");
    });
    LogCapture general(root_logger());
    LogCapture engine;
    run({ids_["a.pdf"], ids_["b.pdf"]}, {});

    const std::string line = "שגיאה בחתימת מסמך " + doc("a.pdf").path + ": card removed";
    EXPECT_TRUE(general.contains(LogLevel::Error, line));
    EXPECT_FALSE(engine.contains(LogLevel::Error, line));
    // 50 appears once here: the error came before a.pdf could send its own 50, and 70 is the start
    // of b.pdf.
    EXPECT_EQ(progress_, (std::vector<int>{10, 50, 70, 100}));
    const std::vector<std::string> tail(events_.end() - 5, events_.end());
    const std::vector<std::string> expected = {"doc a.pdf failed נכשל", "progress 70",
                                               "doc b.pdf signed חתום", "progress 100",
                                               "finished 1 1"};
    EXPECT_EQ(tail, expected);
    EXPECT_FALSE(fs::exists(doc("a.pdf").output_path));
    EXPECT_TRUE(verify_signed_document(doc("b.pdf").output_path).valid);
    // The window's reason comes from the code the error carried.
    EXPECT_EQ(failures_, (std::map<std::string, ErrorCode>{{"a.pdf", ErrorCode::CardMissing}}));
}

TEST_F(SigningWorker, AFailedBatchFailsItsDocumentsWithoutAskingAgain) {
    // The card refuses the batch (a wrong or cancelled PIN, say): no document
    // goes on to ask for the PIN by itself.
    add_pdf("a.pdf");
    add_pdf("b.pdf");
    // The fault lasts as long as this object. It is declared outside the hook because one
    // checkpoint creates it and a later one removes it.
    std::unique_ptr<ScopedEnv> fault;
    SigningWorkerMulti::set_checkpoint_hook([&fault](Checkpoint where, std::size_t i) {
        if (where == Checkpoint::Batch)
            fault = std::make_unique<ScopedEnv>("BRENVALD_STANDIN_FAULT", "exit-no-markers");
        if (where == Checkpoint::Sign && i == 0) fault.reset();
    });
    LogCapture log;
    run({ids_["a.pdf"], ids_["b.pdf"]}, {});
    // The hook holds a reference to fault, which ends with this function, before the fixture's
    // destructor would clear the hook.
    SigningWorkerMulti::set_checkpoint_hook({});

    const std::vector<std::string> tail(events_.end() - 7, events_.end());
    const std::vector<std::string> expected = {
        "progress 50",           "progress 50",  "doc a.pdf failed נכשל", "progress 70",
        "doc b.pdf failed נכשל", "progress 100", "finished 0 2"};
    EXPECT_EQ(tail, expected);
    // The refused batch did not reach the key, and no later attempt did either.
    EXPECT_EQ(signer_runs(), 0);
    EXPECT_TRUE(log.contains(LogLevel::Error,
                             "Error executing batch signing: Failed to sign data: Unknown error"));
    EXPECT_FALSE(fs::exists(doc("a.pdf").output_path));
    EXPECT_FALSE(fs::exists(doc("b.pdf").output_path));
}
