// Runs a test image on the simulated board and keeps what came out.
#pragma once

#include <sstream>
#include <string>

#include "cli/board_tools.h"
#include "cli/options.h"
#include "core/board.h"

namespace quillon::sim::test {

inline constexpr std::uint32_t kTicks = 0x2000'0000;   // images' tick counter
inline constexpr std::uint32_t kStatus = 0x2000'0004;  // images' self-check result
inline constexpr std::uint32_t kPass = 0x600D;

inline std::string image(const std::string& name) { return std::string(QUILLON_BOARD_IMAGES) + "/" + name + ".elf"; }

struct SimRun {
  int status = -1;
  std::string console;
  std::string diag;
  Cycles cycles{};
  std::uint64_t instructions = 0;
  std::uint32_t status_word = 0;
  std::uint32_t ticks = 0;
};

// Runs the board as `options` say and hands it to `inspect` at the end.
template <typename Inspect>
SimRun run_board(const Options& options, Inspect inspect) {
  SimRun r;
  std::ostringstream diag;
  Board board(
      options, [&r](std::uint8_t b) { r.console.push_back(static_cast<char>(b)); }, diag);
  const BoardTools tools(options, board, diag);
  r.status = board.run();
  r.diag = diag.str();
  r.cycles = board.cycles();
  r.instructions = board.instructions();
  r.status_word = board.ram_word(kStatus);
  r.ticks = board.ram_word(kTicks);
  inspect(board);
  return r;
}

// Runs `name` with `options` (fast, until `seconds` simulated) and hands the board to `inspect`.
template <typename Inspect>
SimRun run_image(const std::string& name, double seconds, Options options, Inspect inspect) {
  options.elf = image(name);
  options.fast = true;
  options.time_s = seconds;
  return run_board(options, inspect);
}

inline SimRun run_image(const std::string& name, double seconds, Options options = {}) {
  return run_image(name, seconds, std::move(options), [](const Board&) {});
}

}  // namespace quillon::sim::test
