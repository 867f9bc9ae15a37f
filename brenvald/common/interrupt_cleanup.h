#pragma once
// Files that an interrupted process removes on its way out: the hidden
// temporary output of a document being written, the data files and script of
// a signer run. On SIGINT, SIGTERM or SIGHUP (when the program has not set its
// own handling of them) each file still registered is removed, then the
// signal takes its usual course. Nothing can be done on SIGKILL; the next run
// clears what is left.

#include <cstddef>
#include <filesystem>

namespace brenvald {

class RemovedOnInterrupt {
  public:
    explicit RemovedOnInterrupt(const std::filesystem::path& path);
    // Forgets the file (it is not removed here).
    ~RemovedOnInterrupt();
    RemovedOnInterrupt(const RemovedOnInterrupt&) = delete;
    RemovedOnInterrupt& operator=(const RemovedOnInterrupt&) = delete;

  private:
    int slot_ = -1;  // none when the table was full or the platform has no such signals
};

}  // namespace brenvald
