/*
 * Holds the data side of the document list: what is known about each file, and the names, colours
 * and texts its statuses are shown with. Two constant tables drive the status functions, which
 * search them row by row and fall back to a pending value or to no value when nothing matches.
 * DocumentItem::from_file gathers a file's facts once and gives the item a random id; the table's
 * find and remove then work by that id.
 */
#include "brenvald/signing_gui/document_table.h"

#include <QColor>
#include <QFileInfo>
#include <QUuid>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "brenvald/signing_core/encoding.h"
#include "brenvald/signing_core/signed_format.h"
#include "brenvald/signing_gui/qt_string.h"

namespace brenvald {
namespace {

struct StatusStyle {
    DocumentStatus status;
    const char* name;
    const char* colour;
};

// The four statuses with their names and the colours of their cells.
const StatusStyle kStatusStyles[] = {
    {DocumentStatus::Pending, "pending", "#5f6b6d"},
    {DocumentStatus::Processing, "processing", "#1f6fa8"},
    {DocumentStatus::Signed, "signed", "#1b7a43"},
    {DocumentStatus::Failed, "failed", "#c0392b"},
};

// A file that cannot be opened or has fewer than four bytes is not a PDF. The view is given its
// length because `head` has no terminating zero.
bool starts_with_pdf_magic(const std::string& path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(open_regular_file(path), &std::fclose);
    if (!f) return false;
    char head[4];
    return std::fread(head, 1, sizeof head, f.get()) == sizeof head &&
           std::string_view(head, sizeof head) == "%PDF";
}

}  // namespace

const char* document_status_name(DocumentStatus status) {
    for (const StatusStyle& s : kStatusStyles)
        if (s.status == status) return s.name;
    return "pending";
}

// The match is exact, case included: "signed" is found, "Signed" gives no value.
std::optional<DocumentStatus> document_status_from_name(std::string_view name) {
    for (const StatusStyle& s : kStatusStyles)
        if (name == s.name) return s.status;
    return std::nullopt;
}

// An unknown name takes the colour of Pending.
QColor status_colour(const QString& status) {
    std::optional<DocumentStatus> known = document_status_from_name(status.toStdString());
    for (const StatusStyle& s : kStatusStyles)
        if (s.status == known.value_or(DocumentStatus::Pending)) return QColor(s.colour);
    return QColor(kStatusStyles[0].colour);
}

// Several rows share one DocumentStatus and differ in text: NotSigned and InvalidSignature are
// both Failed. The size must match the number of entries, since a row left unfilled would have a
// null text.
const RowStatusEntry kRowStatuses[12] = {
    {RowStatus::Pending, DocumentStatus::Pending, true, "ממתין לחתימה"},
    {RowStatus::Processing, DocumentStatus::Processing, true, "מעבד..."},
    {RowStatus::Signed, DocumentStatus::Signed, true, "חתום"},
    {RowStatus::Failed, DocumentStatus::Failed, true, "נכשל"},
    {RowStatus::Invalid, DocumentStatus::Failed, true, "לא תקין"},
    {RowStatus::TypeQuestionCancelled, DocumentStatus::Pending, true, "ממתין לחתימה"},
    {RowStatus::NotSigned, DocumentStatus::Failed, false, "לא חתום"},
    {RowStatus::InvalidSignature, DocumentStatus::Failed, false, "חתימה לא תקינה"},
    {RowStatus::VerifiedOne, DocumentStatus::Signed, false, "חתום"},
    {RowStatus::VerifiedMany, DocumentStatus::Signed, false, "חתום ({count} חתימות)"},
    {RowStatus::VerificationError, DocumentStatus::Failed, false, "שגיאת אימות"},
    {RowStatus::SkippedOutputExists, DocumentStatus::Pending, true, "דולג: קיים קובץ חתום"},
};

// The reference points into the constant table and stays valid; a value not listed there gives the
// Pending row.
const RowStatusEntry& row_status(RowStatus row) {
    for (const RowStatusEntry& e : kRowStatuses)
        if (e.row == row) return e;
    return kRowStatuses[0];
}

// VerifiedMany with a count of 3 reads "חתום (3 חתימות)"; a text without "{count}" ignores the
// number.
QString row_status_text(RowStatus row, int count) {
    return QString::fromUtf8(row_status(row).text).replace("{count}", QString::number(count));
}

// The suffix is added and not exchanged, so "a.pdf" becomes "a.pdf.signed" and the original
// extension survives.
std::string output_path_for(const std::string& path) {
    return path + ".signed";
}

// The unit stays KB at any size: 1536 bytes give "1.5 KB" and 5 MiB give "5120.0 KB".
QString size_text(std::uint64_t size) {
    return QString::number(static_cast<double>(size) / 1024.0, 'f', 1) + " KB";
}

DocumentItem DocumentItem::from_file(const std::string& path) {
    std::error_code ec;
    // The size is read first because it also shows whether the file can be reached; a failure
    // throws before an item is built.
    const std::uintmax_t size = std::filesystem::file_size(utf8_path(path), ec);
    if (ec) throw std::runtime_error(ec.message() + ": '" + path + "'");

    DocumentItem item;
    // Random and not derived from the path, so two items made from one file still have different
    // ids.
    item.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    item.path = path;
    item.filename = file_name_of(path);
    item.output_path = output_path_for(path);
    item.size = size;
    item.modified = QFileInfo(qs(path)).lastModified();
    // Keeps `modified` a valid date even when the file system gives none.
    if (!item.modified.isValid()) item.modified = QDateTime::currentDateTime();
    item.is_pdf = starts_with_pdf_magic(path);
    return item;
}

// Null for an unknown id. The pointer leads into items_, so it must not be kept past the removal
// of its item.
DocumentItem* DocumentTable::find(const std::string& id) {
    auto it = std::find_if(items_.begin(), items_.end(),
                           [&id](const DocumentItem& d) { return d.id == id; });
    return it == items_.end() ? nullptr : &*it;
}

const DocumentItem* DocumentTable::find(const std::string& id) const {
    // The search changes nothing, so casting const away is harmless here, and the result is const
    // again for the caller.
    return const_cast<DocumentTable*>(this)->find(id);
}

bool DocumentTable::remove(const std::string& id) {
    auto it = std::find_if(items_.begin(), items_.end(),
                           [&id](const DocumentItem& d) { return d.id == id; });
    if (it == items_.end()) return false;
    items_.erase(it);
    return true;
}

}  // namespace brenvald
