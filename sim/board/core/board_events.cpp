// Simulated time: device catch-up, deadlines, pacing to wall time.
#include <algorithm>
#include <thread>

#include "core/board.h"

namespace quillon::sim {
namespace {

constexpr Picoseconds kPaceStep = 5'000'000'000;  // compare with the wall clock every 5 ms simulated
constexpr Picoseconds kMaxSleep = 50'000'000'000;

}  // namespace

void Board::catch_up_tick() {
  if (scs_.systick().catch_up(time_.cycles())) scs_.set_pending(kSysTickExc);
}

void Board::sync_devices() {
  catch_up_tick();
  Picoseconds t = now();
  rcc_.advance_to(t);
  usart2_.advance_to(t);
  i2c1_.advance_to(t);
  sensor_.advance_to(t);
  collect_edges();
  update_irqs();
}

void Board::collect_edges() {
  // Each model's edges come in time order; merged, they keep it.
  std::vector<Edge>& edges = edge_buffer_;
  edges.clear();
  i2c1_.move_edges_to(edges);
  const auto i2c_end = static_cast<std::ptrdiff_t>(edges.size());
  usart2_.move_edges_to(edges);
  if (i2c_end != 0 && i2c_end != static_cast<std::ptrdiff_t>(edges.size())) {
    std::stable_sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.at < b.at; });
  }
  for (const Edge& e : edges) {
    level_[static_cast<unsigned>(e.w)] = e.level;
    if (wires_) wires_->change(e.w, e.level, e.at);
    if (e.w == Wire::Usart2Tx) terminal_.edge(e.at, e.level);
  }
  terminal_.advance_to(now());
  bool pa8 = pa8_level();
  if (pa8 != level_[static_cast<unsigned>(Wire::Pa8)]) {
    level_[static_cast<unsigned>(Wire::Pa8)] = pa8;
    if (wires_) wires_->change(Wire::Pa8, pa8, now());
    trace(pa8 ? "gpio: PA8 high" : "gpio: PA8 low (sensor interrupt)");
  }
  stop_if_wires_failed();
}

void Board::stop_if_wires_failed() {
  // A dump that cannot be written (a full disk) ends the run when it happens,
  // not after the rest of a long capture has been lost too.
  if (!wires_ || wires_->error().empty() || exit_status_) return;
  diag_ << "quillon-sim: " << wires_->error() << "\n";
  stop(kExitSimError);
}

Picoseconds Board::next_device_event() const {
  return std::min({rcc_.next_event(), usart2_.next_event(), i2c1_.next_event(), sensor_.next_event(),
                   iwdg_.next_event(), next_typed()});
}

Cycles Board::next_change() const {
  Picoseconds event = next_device_event();
  if (event != kNever) event = std::max(event, now() + 1);  // never due in the past
  Cycles limit = std::min(scs_.systick().next_wrap(), time_.cycle_at(event));
  if (trap_.active) limit = std::min(limit, trap_.confirm_at);
  return limit;
}

void Board::recompute_deadline() { deadline_ = std::min({next_change(), stop_at_, pace_at_}); }

void Board::service() {
  // Most calls come at a tick while the core sleeps: with no device event
  // due and no character on its way to the terminal, the devices have
  // nothing to do yet (each catches up when it is next touched).
  const bool devices_idle = now() < next_device_event() && !terminal_.in_frame() && time_.cycles() < stop_at_ &&
                            !console_port_ && !scene_input_;
  if (devices_idle) {
    catch_up_tick();
  } else {
    sync_devices();
    idle_ticks_.disturb();  // a device's turn, or live input: not an idle tick
  }
  // What was typed on the console's terminal goes out on its TX, USART2's RX.
  if (console_port_ && ++console_poll_ % 8 == 0) {
    for (char c : console_port_->read_available()) usart2_.receive(static_cast<std::uint8_t>(c));
  }
  type_due();
  poll_control();
  if (options_.fast) flush_console(false);  // pacing's steps do this in real time
  // A device may just have changed: reads made before this point prove nothing.
  ff_.device_turn();
  if (time_.cycles() >= stop_at_) stop(kExitStopped);
  if (iwdg_.expired(now())) request_reset(Rcc::kIwdgRstF | Rcc::kPinRstF, "by the independent watchdog");
  // A running watchdog will reset a trapped firmware: no trap is for good.
  if (trap_.active && iwdg_.running()) trap_.confirm_at = kNeverCycle;
  if (trap_.active && time_.cycles() >= trap_.confirm_at && !exit_status_) {
    const FunctionSymbol* f = image_.function_at(trap_.address);
    char buf[160];
    std::snprintf(buf, sizeof buf, "quillon-sim: firmware trapped in %s at %.3f s\n", f ? f->name.c_str() : "?",
                  static_cast<double>(trap_.since) / 1e12);
    diag_ << buf;
    stop(exit_status(trap_.kind));
  }
  if (time_.cycles() >= pace_at_) pace();
  recompute_deadline();
}

void Board::pace() {
  flush_console(false);
  if (wires_) wires_->flush_if_due();  // a viewer may be reading the running capture
  stop_if_wires_failed();
  if (debugger_) debugger_->poll_now();  // a debugger attaching, or its Ctrl-C
  Picoseconds sim = now();
  for (;;) {
    auto wall = std::chrono::steady_clock::now() - wall_start_;
    auto wall_ps = static_cast<Picoseconds>(std::chrono::duration_cast<std::chrono::nanoseconds>(wall).count()) * 1000;
    if (sim <= wall_ps || stop_requested()) break;
    std::this_thread::sleep_for(std::chrono::nanoseconds(std::min(sim - wall_ps, kMaxSleep) / 1000));
  }
  pace_at_ = time_.cycle_at(sim + kPaceStep);
}

}  // namespace quillon::sim
