/*
 * Checks a bounded queue between threads: order, time limits, blocking when full, and closing from
 * either end. Closing the senders lets queued messages drain first, while closing the receiver
 * drops them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "macos_walker/bounded_channel.hpp"

namespace {

using macos_walker::BoundedChannel;
using namespace std::chrono_literals;
using Ch = BoundedChannel<int>;

TEST(BoundedChannel, DeliversInOrderThenClosedAfterDrain) {
  Ch ch(4);
  EXPECT_TRUE(ch.send(1));
  EXPECT_TRUE(ch.send(2));
  ch.close_senders();
  int v = 0;
  EXPECT_EQ(ch.recv_until(v, std::chrono::steady_clock::now() + 10ms), Ch::Recv::Message);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(ch.recv_until(v, std::chrono::steady_clock::now() + 10ms), Ch::Recv::Message);
  EXPECT_EQ(v, 2);
  EXPECT_EQ(ch.recv_until(v, std::chrono::steady_clock::now() + 10ms), Ch::Recv::Closed);
}

TEST(BoundedChannel, ReceiveTimesOutWhileSendersAreSilent) {
  Ch ch(4);
  int v = 0;
  EXPECT_EQ(ch.recv_until(v, std::chrono::steady_clock::now() + 20ms), Ch::Recv::Timeout);
}

TEST(BoundedChannel, FullChannelBlocksSenderUntilReceive) {
  Ch ch(2);
  ch.send(1);
  ch.send(2);
  std::atomic<bool> sent{false};
  std::thread t([&] {
    ch.send(3);
    sent = true;
  });
  // The pause gives the thread time to reach send and block on the full channel.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(sent.load());
  EXPECT_EQ(ch.size(), 2u);
  int v = 0;
  ch.recv_until(v, std::chrono::steady_clock::now() + 1s);
  // The join can only return because the receive above freed a slot; 3 then takes it, so the size
  // is 2 again.
  t.join();
  EXPECT_TRUE(sent.load());
  EXPECT_EQ(ch.size(), 2u);
}

TEST(BoundedChannel, ClosingTheReceiverWakesBlockedSendersAndFailsLaterSends) {
  Ch ch(1);
  ch.send(1);
  std::atomic<int> result{-1};
  std::thread t([&] { result = ch.send(2) ? 1 : 0; });
  std::this_thread::sleep_for(30ms);
  ch.close_receiver();
  t.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_FALSE(ch.send(3));
  // Message 1 was never received: closing the receiver discarded it.
  EXPECT_EQ(ch.size(), 0u);
}

}  // namespace
