// The display undo stack: duplicates, capacity, the merge window, Pop.

#include <gtest/gtest.h>

#include "pages/TaviUndo.h"

namespace {

struct TFakeClock {
  uint64_t Now = 10000000;  // a tick count long after boot
  std::function<uint64_t()> Fn() {
    return [this] { return Now; };
  }
};

}  // namespace

TEST(Undo, KeepsTheNewestStatesWithinItsCapacityAndDropsRepeats) {
  TTaviUndo undo(50);
  undo.Push("a", 0);
  undo.Push("a", 0);
  EXPECT_EQ(undo.States(), std::vector<std::string>{"a"});
  undo.Pop();
  for (int i = 0; i < 51; ++i) undo.Push("state " + std::to_string(i), 0);
  ASSERT_EQ(undo.States().size(), 50u);
  EXPECT_EQ(undo.States().front(), "state 1");
  EXPECT_EQ(undo.States().back(), "state 50");
  EXPECT_EQ(TTaviUndo(0).Capacity(), 1);
}

TEST(Undo, PopWalksBackAndAnEmptyStackStaysEmpty) {
  TTaviUndo undo(3);
  EXPECT_FALSE(undo.CanUndo());
  EXPECT_EQ(undo.Pop(), "");
  EXPECT_TRUE(undo.States().empty());
  undo.Push("one", 0);
  undo.Push("two", 0);
  EXPECT_TRUE(undo.CanUndo());
  EXPECT_EQ(undo.Pop(), "two");
  EXPECT_EQ(undo.Pop(), "one");
  EXPECT_FALSE(undo.CanUndo());
}

TEST(Undo, PushesWithinTheWindowMergeIntoOneStep) {
  TFakeClock clock;
  TTaviUndo undo(10, clock.Fn());
  undo.Push("first", 500);
  clock.Now += 100;
  undo.Push("second", 500);  // merged: the step still holds "first"
  EXPECT_EQ(undo.States(), std::vector<std::string>{"first"});
  clock.Now += 499;  // each push restarts the window
  undo.Push("third", 500);
  EXPECT_EQ(undo.States().size(), 1u);
  clock.Now += 500;
  undo.Push("fourth", 500);
  EXPECT_EQ(undo.States(), (std::vector<std::string>{"first", "fourth"}));
  // After an undo the next push opens a new step at once.
  EXPECT_EQ(undo.Pop(), "fourth");
  undo.Push("fifth", 1000000);
  EXPECT_EQ(undo.States(), (std::vector<std::string>{"first", "fifth"}));
}
