#include "VelmoraCore/SSH/InboundNotice.hpp"

#include <poll.h>

#include <gtest/gtest.h>

namespace velmora {
namespace {

bool signalled(const InboundNotice& notice) {
    pollfd entry{notice.fd(), POLLIN, 0};
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN) != 0;
}

TEST(InboundNotice, SignalsOnlyWhileArmedAndOnlyWhenTheProbeFindsSomething) {
    InboundNotice notice;
    ASSERT_GE(notice.fd(), 0);
    bool found = false;
    notice.check();  // never armed
    EXPECT_FALSE(signalled(notice));

    notice.arm([&] { return found; });
    notice.check();
    EXPECT_FALSE(signalled(notice));
    found = true;
    notice.check();
    EXPECT_TRUE(signalled(notice));

    // One signal per arming: the probe is dropped once it fired.
    int probes = 0;
    notice.arm([&] { return ++probes > 0; });
    EXPECT_FALSE(signalled(notice)) << "arming forgets the earlier signal";
    notice.check();
    notice.check();
    EXPECT_EQ(probes, 1);
    EXPECT_TRUE(signalled(notice));

    // A disarmed notice never runs the probe again (it may point into a finished wait).
    notice.arm([&] { return ++probes > 0; });
    notice.disarm();
    notice.check();
    EXPECT_EQ(probes, 1);
    EXPECT_FALSE(signalled(notice));
}

}  // namespace
}  // namespace velmora
