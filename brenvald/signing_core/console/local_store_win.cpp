#include <ostream>
#include <stdexcept>

#include "brenvald/common/error.h"
#include "brenvald/signing_core/console/local_store.h"

namespace brenvald {

// The system's store holds the certificates; the program has none of its own.
bool has_local_store() { return false; }

void explain_empty_store(std::ostream&) {}

DemoCertificate make_demo_certificate() {
    throw Error(ErrorCode::General, "Windows has no store of the program's own");
}

}  // namespace brenvald
