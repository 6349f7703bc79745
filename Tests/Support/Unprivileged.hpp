#pragma once

// Runs a piece of a test as an ordinary user, for faults that root never meets: a file root may
// always read (mode 000, a file left to root by a run with sudo) is unreadable to everyone else.

#include <functional>
#include <string>

namespace velmora::test {

/// Runs `body` in a child process as the user "nobody" (uid and gid 65534) when the test runs as
/// root, else as the test's own user, and gives back what `body` returned; "threw: …" when it
/// threw, "child failed: …" when the child did not get that far. Waits at most 60 seconds.
/// Files the body touches must be reachable by that user.
std::string runUnprivileged(const std::function<std::string()>& body);

}  // namespace velmora::test
