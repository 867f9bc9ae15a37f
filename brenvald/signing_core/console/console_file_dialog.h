#pragma once
// The platform's open-file dialog for the console program.

#include <QFileDialog>
#include <QStringList>
#include <string>

namespace brenvald {

// "All files (*.*)", "PDF & Signed files (*.pdf *.signed)", "PDF files (*.pdf)"
// and "Signed files (*.signed)", as the dialog is given them. Off Windows each
// carries its patterns twice and the dialog shows the text before the last
// pair of parentheses: the labels read the same, and "All files" matches every
// file, as "*.*" does on Windows (elsewhere it would pass over names without
// a dot).
QStringList console_file_filters();
QFileDialog::Options console_file_dialog_options();

// Shows the native open-file dialog with no window of ours visible; the chosen
// path in UTF-8, or an empty text when the user cancels.
std::string select_pdf_file();

}  // namespace brenvald
