// Without nginx the program ends at once with exit status 77, which CTest
// reports as skipped (SKIP_RETURN_CODE), rather than passing untried.
// scripts/test.sh installs Debian's nginx.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "proxy/nginx.h"

namespace ppto::testing {
namespace {

class NginxEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!NginxProgram().empty()) return;
    std::printf("[  SKIPPED ] tests through nginx: nginx is not installed\n");
    std::fflush(stdout);
    std::exit(77);
  }
};

[[maybe_unused]] ::testing::Environment* const kNginxEnvironment =
    ::testing::AddGlobalTestEnvironment(new NginxEnvironment);

}  // namespace
}  // namespace ppto::testing
