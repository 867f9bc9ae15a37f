#pragma once
// The platform's open-file dialog for the console program.

#include <string>

namespace brenvald {

// Shows the native open-file dialog with no window of ours visible; the chosen
// path in UTF-8, or an empty text when the user cancels.
std::string select_pdf_file();

}  // namespace brenvald
