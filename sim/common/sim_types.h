// The simulators' own vocabulary: simulated time, core cycles, the wires the
// waveform dump records, the simulator's own failure and its exit statuses.
#pragma once

#include <cstdint>
#include <limits>
#include <ostream>
#include <stdexcept>

namespace quillon::sim {

// Simulated time since reset. The sensor model and the bus models count in it.
using Picoseconds = std::uint64_t;
inline constexpr Picoseconds kNever = std::numeric_limits<Picoseconds>::max();
inline constexpr Picoseconds kPsPerSecond = 1'000'000'000'000;

// A number of core clock cycles. A type of its own, converted neither to nor
// from Picoseconds implicitly: cycles become time only through the clock in
// force (SimTime), so the compiler refuses a cycle count used as a time.
class Cycles {
 public:
  constexpr Cycles() = default;
  constexpr explicit Cycles(std::uint64_t n) : n_(n) {}
  constexpr std::uint64_t count() const { return n_; }

  friend constexpr bool operator==(Cycles a, Cycles b) { return a.n_ == b.n_; }
  friend constexpr bool operator!=(Cycles a, Cycles b) { return a.n_ != b.n_; }
  friend constexpr bool operator<(Cycles a, Cycles b) { return a.n_ < b.n_; }
  friend constexpr bool operator<=(Cycles a, Cycles b) { return a.n_ <= b.n_; }
  friend constexpr bool operator>(Cycles a, Cycles b) { return a.n_ > b.n_; }
  friend constexpr bool operator>=(Cycles a, Cycles b) { return a.n_ >= b.n_; }

  constexpr Cycles& operator+=(Cycles b) {
    n_ += b.n_;
    return *this;
  }
  constexpr Cycles& operator-=(Cycles b) {
    n_ -= b.n_;
    return *this;
  }
  friend constexpr Cycles operator+(Cycles a, Cycles b) { return a += b; }
  friend constexpr Cycles operator-(Cycles a, Cycles b) { return a -= b; }
  // `k` repetitions of a span.
  friend constexpr Cycles operator*(std::uint64_t k, Cycles a) { return Cycles{k * a.n_}; }
  friend constexpr Cycles operator*(Cycles a, std::uint64_t k) { return Cycles{a.n_ * k}; }
  // How many whole spans `b` fit in `a`.
  friend constexpr std::uint64_t operator/(Cycles a, Cycles b) { return a.n_ / b.n_; }

  friend std::ostream& operator<<(std::ostream& os, Cycles c) { return os << c.n_ << " cycles"; }

 private:
  std::uint64_t n_ = 0;
};
inline constexpr Cycles kNeverCycle{std::numeric_limits<std::uint64_t>::max()};

// Signals recorded in the waveform dump.
enum class Wire { Scl, Sda, Usart2Tx, Pa8 };

// A failure of the simulator itself (bad image, bad host state): kExitSimError.
struct SimError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// quillon-sim's exit statuses. 3 to 5 name the trap function the firmware
// ended in.
enum ExitStatus : int {
  kExitStopped = 0,  // --time reached, a stop request or a debugger's kill
  kExitSimError = 1,
  kExitUsage = 2,
  kExitErrorHandler = 3,
  kExitFaultHandler = 4,
  kExitDefaultHandler = 5,
  kExitStuck = 6,
  kExitProblem = 7,  // --strict: a problem was reported
};

}  // namespace quillon::sim
