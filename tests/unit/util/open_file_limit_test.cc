#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "util/system.h"

namespace kavo {
namespace {

// Runs in a child process, since the limit belongs to the whole process: lowers the soft limit
// to `soft` (keeping the hard one), raises it again and checks that the soft limit is now the
// hard one. The child's exit status is the number of the failed check, 0 when all passed.
int raiseFrom(rlim_t soft) {
  const pid_t child = ::fork();
  if (child == 0) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) std::_Exit(1);
    const rlim_t hard = limit.rlim_max;
    limit.rlim_cur = soft < hard ? soft : hard;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) std::_Exit(2);
    const unsigned long long reported = sys::raiseOpenFileLimit();
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) std::_Exit(3);
    if (limit.rlim_cur != hard || limit.rlim_max != hard) std::_Exit(4);
    if (reported != static_cast<unsigned long long>(hard)) std::_Exit(5);
    std::_Exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(OpenFileLimitTest, SoftLimitIsRaisedToTheHardOne) {
  EXPECT_EQ(raiseFrom(64), 0) << "from a low soft limit";
  EXPECT_EQ(raiseFrom(RLIM_INFINITY), 0) << "already at the hard limit";
}

}  // namespace
}  // namespace kavo
