#pragma once
// Waiting in widget tests: runs the event loop until a condition holds.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <functional>

inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeoutMs) return false;
    QTest::qWait(10);
  }
  return true;
}
