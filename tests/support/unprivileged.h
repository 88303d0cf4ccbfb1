#pragma once
// Runs part of a test with an ordinary user's rights when the tests run as root (as they do
// on the CI machine), where file permissions would not apply and the unreadable and
// unwritable paths would go untested: that part runs in a child process that has given up
// root for the user named by VANTREL_TEST_USER (scripts/test.sh makes one), else "nobody".
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace test_support {

// The ordinary user's ids; false when there is none.
inline bool OrdinaryUser(uid_t& uid, gid_t& gid) {
  const char* name = std::getenv("VANTREL_TEST_USER");
  if (name == nullptr || *name == '\0') name = "nobody";
  const passwd* pw = ::getpwnam(name);
  if (pw == nullptr || pw->pw_uid == 0) return false;
  uid = pw->pw_uid;
  gid = pw->pw_gid;
  return true;
}

// Runs `body`, as an ordinary user when the test runs as root; `dir`, the folder the body
// works in, is handed to that user first. The body's failures are reported by the child and
// make the test fail.
inline void AsOrdinaryUser(const std::string& dir, const std::function<void()>& body) {
  if (::geteuid() != 0) {
    body();
    return;
  }
  uid_t uid = 0;
  gid_t gid = 0;
  ASSERT_TRUE(OrdinaryUser(uid, gid)) << "no ordinary user to run as (VANTREL_TEST_USER)";
  ASSERT_EQ(::chown(dir.c_str(), uid, gid), 0) << dir;
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0)
      ::_exit(3);
    body();
    std::fflush(stdout);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the part run as user " << uid << " failed (its messages are above); status " << status;
}

}  // namespace test_support
