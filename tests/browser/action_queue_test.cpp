// The thread that runs the daemon's browser actions, against real headless
// Chromium and a loopback page that answers only when the test says so.
#include "browser/action_queue.h"

#include <gtest/gtest.h>

#include <future>

#include "answers.h"
#include "chromium.h"
#include "held_page.h"

namespace {

using browsertest::Answers;
using browsertest::HeldPage;
using nlohmann::json;

// Appends its number to a list kept by the page and returns the list so far.
json appendStep(int n) {
  return {{"expression", "(window.steps = window.steps || []).push(" + std::to_string(n) +
                             "), window.steps.join(',')"}};
}

// Actions queued behind a navigation that cannot finish yet wait for it, and
// then run one after another in the order they came, on the page it loaded.
TEST(ActionQueue, RunsActionsOneAtATimeInArrivalOrder) {
  HeldPage page("lambat");
  Answers answers;
  {
    browser::ActionQueue queue(browsertest::FastOptions());
    queue.Submit(answers.Request("navigate", "navigate", {{"url", page.Url()}}));
    for (int n = 1; n <= 4; ++n) {
      queue.Submit(answers.Request("step " + std::to_string(n), "eval", appendStep(n)));
    }
    queue.Submit(answers.Request("title", "eval", {{"expression", "document.title"}}));
    ASSERT_TRUE(page.WaitRequested()) << "the browser never asked for the page";
    EXPECT_TRUE(answers.Given().empty()) << "an action ran beside the navigation";
    page.Release();
    ASSERT_TRUE(answers.WaitFor(6));
  }
  auto given = answers.Given();
  EXPECT_EQ(given["navigate"], (json{{"status", "navigated"}, {"url", page.Url()}}));
  EXPECT_EQ(given["step 1"], (json{{"result", "1"}}));
  EXPECT_EQ(given["step 2"], (json{{"result", "1,2"}}));
  EXPECT_EQ(given["step 3"], (json{{"result", "1,2,3"}}));
  EXPECT_EQ(given["step 4"], (json{{"result", "1,2,3,4"}}));
  EXPECT_EQ(given["title"], (json{{"result", "lambat"}}));
  EXPECT_TRUE(browsertest::WaitNoChromium()) << "closing left the browser running";
}

// Closing lets the running action end, drops those still waiting (their
// responders answer), refuses later ones, and closes the browser.
TEST(ActionQueue, CloseFinishesTheRunningActionAndDropsTheRest) {
  HeldPage page("ditutup");
  Answers answers;
  browser::ActionQueue queue(browsertest::FastOptions());
  queue.Submit(answers.Request("navigate", "navigate", {{"url", page.Url()}}));
  queue.Submit(answers.Request("waiting", "eval", {{"expression", "1"}}));
  ASSERT_TRUE(page.WaitRequested());
  auto closed = std::async(std::launch::async, [&] { queue.Close(); });
  // Dropped by Close while the navigation still runs.
  ASSERT_TRUE(answers.WaitFor(1));
  EXPECT_EQ(answers.Given().count("navigate"), 0u);
  page.Release();
  closed.get();
  queue.Submit(answers.Request("late", "eval", {{"expression", "1"}}));
  auto given = answers.Given();
  EXPECT_EQ(given["navigate"], (json{{"status", "navigated"}, {"url", page.Url()}}));
  EXPECT_EQ(given["waiting"], "error: dropped");
  EXPECT_EQ(given["late"], "error: dropped");
  EXPECT_TRUE(browsertest::WaitNoChromium());
  queue.Close();
}

}  // namespace
