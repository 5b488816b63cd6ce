// Compiled into every test program (not into the support library, so that no
// program can leave it out): in the PostgreSQL run of the tests, a program
// with no server to run on ends at once with exit status 77, which CTest
// reports as skipped (SKIP_RETURN_CODE), rather than passing without having
// touched a server. (A GTEST_SKIP here would still count every test as
// passed.)
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "support/test_backend.h"

namespace ppto::testing {
namespace {

constexpr int kSkipped = 77;

class BackendEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!OnPostgres()) return;
    const std::string why = PostgresUnavailableReason();
    if (why.empty()) return;
    std::printf("[  SKIPPED ] PostgreSQL tests: %s\n", why.c_str());
    std::fflush(stdout);
    std::exit(kSkipped);
  }
};

[[maybe_unused]] ::testing::Environment* const kBackendEnvironment =
    ::testing::AddGlobalTestEnvironment(new BackendEnvironment);

}  // namespace
}  // namespace ppto::testing
