#pragma once
// The documents of the window's list: the record of one document, its
// statuses with the one table of status texts and colours, and the table of
// documents in the order they were added.

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QColor;

namespace brenvald {

enum class DocumentStatus { Pending, Processing, Signed, Failed };

// "pending", "processing", "signed", "failed": the values the signals carry.
const char* document_status_name(DocumentStatus status);
std::optional<DocumentStatus> document_status_from_name(std::string_view name);

// The status cell's colour for a status value; #5f6b6d for a value that is
// none of the four.
QColor status_colour(const QString& status);

// What a row's status cell can show. Each entry gives the text and the status
// value whose colour the cell takes; `sets_status` tells whether the document's
// own status becomes that value (verification changes only the row).
enum class RowStatus {
    Pending,
    Processing,
    Signed,
    Failed,
    Invalid,
    TypeQuestionCancelled,
    NotSigned,
    InvalidSignature,
    VerifiedOne,
    VerifiedMany,
    VerificationError,
    SkippedOutputExists,  // kept out of a run: its signed document exists and was kept
};

struct RowStatusEntry {
    RowStatus row;
    DocumentStatus shown_as;
    bool sets_status;
    const char* text;  // "{count}" stands for the number of signatures
};

// The one vocabulary of the status column, every situation once.
extern const RowStatusEntry kRowStatuses[12];
const RowStatusEntry& row_status(RowStatus row);
QString row_status_text(RowStatus row, int count = 0);

struct DocumentItem {
    std::string id;
    std::string path;
    std::string filename;
    std::string output_path;
    // The user chose to replace what is at output_path; otherwise a file
    // found there when the output is put in place is kept.
    bool replace_output = false;
    DocumentStatus status = DocumentStatus::Pending;
    std::uint64_t size = 0;
    QDateTime modified;
    bool is_pdf = false;
    // What the last run made of it: the signed document it wrote (empty until
    // signed), or the code of the failure that stopped it.
    std::string signed_output;
    std::optional<int> failure_code;

    // A new pending document with a fresh id. Raises when the file's size
    // cannot be read.
    static DocumentItem from_file(const std::string& path);
    void set_status(DocumentStatus s) { status = s; }
};

// Always the whole path followed by ".signed", whatever the suffix.
std::string output_path_for(const std::string& path);
// The size column: kilobytes with one decimal, never another unit.
QString size_text(std::uint64_t size);

// Documents by id, in the order in which they were added.
class DocumentTable {
  public:
    DocumentItem* find(const std::string& id);
    const DocumentItem* find(const std::string& id) const;
    bool contains(const std::string& id) const { return find(id) != nullptr; }
    void add(DocumentItem item) { items_.push_back(std::move(item)); }
    bool remove(const std::string& id);
    void clear() { items_.clear(); }
    bool empty() const { return items_.empty(); }
    std::size_t size() const { return items_.size(); }
    std::vector<DocumentItem>::const_iterator begin() const { return items_.begin(); }
    std::vector<DocumentItem>::const_iterator end() const { return items_.end(); }

  private:
    std::vector<DocumentItem> items_;
};

}  // namespace brenvald
