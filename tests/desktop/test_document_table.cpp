// The document record, its statuses and the one table of status texts and
// colours.

#include <gtest/gtest.h>

#include <QColor>
#include <QUuid>
#include <iterator>
#include <optional>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "brenvald/signing_gui/document_table.h"
#include "tests/support/gui_test_support.h"

using namespace brenvald;
using namespace brenvald::testing;

namespace {

using DocumentRecordFromFile = GuiEnvironment;

}  // namespace

// A kilobyte is 1024 bytes and the result is rounded: 12595 / 1024 = 12.2998 gives 12.3, and 1
// byte gives 0.0. There is no larger unit, so 5 MiB shows as 5120.0 KB.
TEST(DocumentRecord, SizesAreKilobytesWithOneDecimal) {
    struct {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {{0, "0.0 KB"},         {1, "0.0 KB"},      {1536, "1.5 KB"},
                 {1024, "1.0 KB"},      {12595, "12.3 KB"}, {5 * 1024 * 1024, "5120.0 KB"},
                 {3500000, "3418.0 KB"}};
    for (const auto& c : cases) EXPECT_EQ(size_text(c.bytes), c.text) << c.bytes;
}

// The suffix is added whatever the path ends in, so a signed file that is signed again gets a
// second one and its own path is not reused.
TEST(DocumentRecord, OutputPathIsThePathFollowedBySigned) {
    struct {
        const char* path;
        const char* output;
    } cases[] = {{"report.pdf", "report.pdf.signed"},
                 {"report.pdf.signed", "report.pdf.signed.signed"},
                 {"/a/b/notes.txt", "/a/b/notes.txt.signed"},
                 {"C:\\docs\\scan.PDF", "C:\\docs\\scan.PDF.signed"},
                 {"no-suffix", "no-suffix.signed"}};
    for (const auto& c : cases) EXPECT_EQ(output_path_for(c.path), c.output) << c.path;
}

// is_pdf follows the content and not the name: three.pdf holds only "%PD" and is not a PDF. An
// empty file is still accepted, with size 0.
TEST_F(DocumentRecordFromFile, EveryField) {
    struct {
        const char* name;
        std::string content;
        bool is_pdf;
    } cases[] = {{"a.pdf", "%PDF-1.7\n...", true},
                 {"three.pdf", "%PD", false},
                 {"empty.pdf", "", false},
                 {"notes.txt", "plain text", false},
                 {"a.pdf.signed", "<?xml version='1.0'?>", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = file(c.name, c.content);
        DocumentItem d = DocumentItem::from_file(path);
        // 36 characters are 32 hexadecimal digits and four hyphens, so the id is written without
        // braces, which would make it 38.
        EXPECT_EQ(d.id.size(), 36u);
        EXPECT_EQ(QUuid(QString::fromStdString(d.id)).version(), QUuid::Random);
        EXPECT_EQ(d.path, path);
        EXPECT_EQ(d.filename, c.name);
        EXPECT_EQ(d.output_path, path + ".signed");
        EXPECT_EQ(d.status, DocumentStatus::Pending);
        EXPECT_EQ(d.size, c.content.size());
        EXPECT_TRUE(d.modified.isValid());
        EXPECT_EQ(d.is_pdf, c.is_pdf);
    }
    // The id is made afresh on each load, so the same file name loaded twice gives two records
    // that can be told apart.
    EXPECT_NE(DocumentItem::from_file(file("x.pdf")).id, DocumentItem::from_file(file("x.pdf")).id);
    // A path that cannot be read as a file throws and yields no record, so callers must be ready
    // to catch.
    EXPECT_THROW(DocumentItem::from_file((dir_.path() / "missing.pdf").string()), std::exception);
    EXPECT_THROW(DocumentItem::from_file(dir_.path().string()), std::exception);  // a folder
#ifndef _WIN32
    // A FIFO is refused at once: reading it would wait on the interface thread for a writer.
    const std::string fifo = (dir_.path() / "pipe.pdf").string();
    // This has to stop the test on failure: with no FIFO in place the next check would see a
    // missing file throw and pass for the wrong reason.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_THROW(DocumentItem::from_file(fifo), std::exception);
#endif
}

TEST(StatusVocabulary, EverySituationHasItsTextAndColour) {
    struct {
        RowStatus row;
        const char* text;
        const char* colour;
        // An empty value marks a situation that changes only what the row shows and leaves the
        // document's own status alone, as the verification outcomes do.
        std::optional<DocumentStatus> sets;
    } cases[] = {
        {RowStatus::Pending, "ממתין לחתימה", "#5f6b6d", DocumentStatus::Pending},
        {RowStatus::Processing, "מעבד...", "#1f6fa8", DocumentStatus::Processing},
        {RowStatus::Signed, "חתום", "#1b7a43", DocumentStatus::Signed},
        {RowStatus::Failed, "נכשל", "#c0392b", DocumentStatus::Failed},
        {RowStatus::Invalid, "לא תקין", "#c0392b", DocumentStatus::Failed},
        {RowStatus::TypeQuestionCancelled, "ממתין לחתימה", "#5f6b6d", DocumentStatus::Pending},
        {RowStatus::NotSigned, "לא חתום", "#c0392b", std::nullopt},
        {RowStatus::InvalidSignature, "חתימה לא תקינה", "#c0392b", std::nullopt},
        {RowStatus::VerifiedOne, "חתום", "#1b7a43", std::nullopt},
        {RowStatus::VerifiedMany, "חתום (3 חתימות)", "#1b7a43", std::nullopt},
        {RowStatus::VerificationError, "שגיאת אימות", "#c0392b", std::nullopt},
        // Still to be signed: the next run asks again.
        {RowStatus::SkippedOutputExists, "דולג: קיים קובץ חתום", "#5f6b6d", DocumentStatus::Pending},
    };
    // A row added to the program's table without a case here fails at once, before the cases are
    // compared.
    ASSERT_EQ(std::size(cases), std::size(kRowStatuses));
    for (const auto& c : cases) {
        const RowStatusEntry& e = row_status(c.row);
        SCOPED_TRACE(e.text);
        // The 3 is the number of signatures. Only the VerifiedMany text uses it; the other texts
        // must come out the same whatever the count.
        EXPECT_EQ(row_status_text(c.row, 3), c.text);
        // The colour is found through the name of the status the row is shown as, so a row that
        // sets no status still borrows one's colour: NotSigned gets #c0392b, the same as Failed.
        EXPECT_EQ(status_colour(document_status_name(e.shown_as)).name(), c.colour);
        EXPECT_EQ(e.sets_status, c.sets.has_value());
        if (c.sets) {
            // shown_as serves twice: it picks the colour, and where sets_status is true it is also
            // the status the document takes.
            EXPECT_EQ(e.shown_as, *c.sets);
        }
    }
}

// Names match exactly, so "Signed" with a capital is unknown. An unknown or empty name gives no
// status but still gets a colour, the one of pending.
TEST(StatusVocabulary, StatusNamesAndColours) {
    struct {
        const char* name;
        std::optional<DocumentStatus> status;
        const char* colour;
    } cases[] = {{"pending", DocumentStatus::Pending, "#5f6b6d"},
                 {"processing", DocumentStatus::Processing, "#1f6fa8"},
                 {"signed", DocumentStatus::Signed, "#1b7a43"},
                 {"failed", DocumentStatus::Failed, "#c0392b"},
                 {"verified", std::nullopt, "#5f6b6d"},
                 {"", std::nullopt, "#5f6b6d"},
                 {"Signed", std::nullopt, "#5f6b6d"}};
    for (const auto& c : cases) {
        EXPECT_EQ(document_status_from_name(c.name), c.status) << c.name;
        EXPECT_EQ(status_colour(c.name).name(), c.colour) << c.name;
        // Known names must also survive the way back from status to name. The unknown ones have no
        // status to convert.
        if (c.status) {
            EXPECT_STREQ(document_status_name(*c.status), c.name);
        }
    }
}
