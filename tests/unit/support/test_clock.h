// Runs the product's clock faster for the life of a test.
#pragma once

class ScopedClockFactor {
 public:
  explicit ScopedClockFactor(double factor);
  ~ScopedClockFactor();
  ScopedClockFactor(const ScopedClockFactor&) = delete;
  ScopedClockFactor& operator=(const ScopedClockFactor&) = delete;

 private:
  double m_previous;
};
