// Verification of many small documents without and with the trust verdict,
// for bench/bench_trust.sh. Rounds alternate; each round with trust reads its
// trust folder anew (through a second name of the same folder), so the cost of
// building the store is in every figure.
//   verify_trust_bench DOCS_DIR TRUST_DIR TRUST_DIR_ALIAS [ROUNDS]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "brenvald/common/logging.h"
#include "brenvald/signing_core/trust.h"
#include "brenvald/signing_core/verification.h"

namespace fs = std::filesystem;
using namespace brenvald;

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s DOCS_DIR TRUST_DIR TRUST_DIR_ALIAS [ROUNDS]\n", argv[0]);
        return 2;
    }
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 5;
    std::vector<std::string> docs;
    for (const auto& e : fs::directory_iterator(argv[1]))
        if (e.path().extension() == ".signed") docs.push_back(e.path().string());
    std::sort(docs.begin(), docs.end());
    engine_logger().set_level(LogLevel::Warning);

    double best_without = 1e300, best_with = 1e300;
    std::map<std::string, int> verdicts;
    for (int round = 0; round < rounds; ++round) {
        auto start = std::chrono::steady_clock::now();
        for (const std::string& d : docs)
            if (!verify_signed_document(d, VerifyOptions{false}).valid) return 1;
        const double without =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        setenv("BRENVALD_TRUST_STORE", argv[2 + round % 2], 1);
        verdicts.clear();
        start = std::chrono::steady_clock::now();
        for (const std::string& d : docs) {
            VerificationResult r = verify_signed_document(d);
            if (!r.valid) return 1;
            for (const SignerEntry& e : r.signature_info) ++verdicts[e.trust];
        }
        const double with =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best_without = std::min(best_without, without);
        best_with = std::min(best_with, with);
    }
    std::printf("%zu documents, best of %d rounds\n", docs.size(), rounds);
    std::printf("  without trust: %8.3f s\n", best_without);
    std::printf("  with trust:    %8.3f s  (%+.1f %%; stores built: %d)\n", best_with,
                (best_with / best_without - 1) * 100, trust_store_builds());
    for (const auto& [trust, count] : verdicts) std::printf("  %s: %d\n", trust.c_str(), count);
    return 0;
}
