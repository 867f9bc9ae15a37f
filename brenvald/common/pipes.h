#pragma once
// Reading a child's standard output and standard error to their ends at once,
// so that neither pipe can fill up and stall the child.

#include <string>

namespace brenvald {

#ifdef _WIN32
// `out_pipe` and `err_pipe` are the read ends (HANDLEs); both are closed.
void read_both_pipes(void* out_pipe, void* err_pipe, std::string& out, std::string& err);
#else
// `out_fd` and `err_fd` are the read ends; both are closed.
void read_both_pipes(int out_fd, int err_fd, std::string& out, std::string& err);
#endif

}  // namespace brenvald
