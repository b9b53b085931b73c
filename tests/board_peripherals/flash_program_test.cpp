// The flash program/erase controller model on the settings page: keys and
// lock, half-word programming of erased cells only, page erase, and the
// time the core stalls for each.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "fake_board.h"
#include "peripherals/flash_program.h"

namespace quillon::sim::test {
namespace {

// Register writes set up the controller and page writes then try to program cells. Each test
// judges the outcome by the page's content, the SR flags, the problems noted on the board and the
// stall time handed to a callback. Unlocking comes first, since CR does not take effect while
// locked.
constexpr std::uint32_t kKeyr = 0x04, kSr = 0x0C, kCr = 0x10, kAr = 0x14;
constexpr std::uint32_t kPg = 1, kPer = 2, kStrt = 0x40, kLock = 0x80;
constexpr std::uint32_t kPgErr = 4, kEop = 0x20;

// Members are built in declaration order, so board and page must stay above fpec, which is
// constructed from them.
struct Fpec : ::testing::Test {
  FakeBoard board;
  std::array<std::uint8_t, FlashProgram::kPageSize> page{};
  Picoseconds stalled = 0;
  int changes = 0;
  FlashProgram fpec{board, page.data(), [this](Picoseconds d) { stalled += d; }, [this] { ++changes; }};

  // Erased flash reads as all ones; the zeros left by page{} would count as programmed cells.
  void SetUp() override { page.fill(0xFF); }
  void unlock() {
    // The order matters: sending kKey2 first locks the controller until reset.
    fpec.write_register(kKeyr, 4, FlashProgram::kKey1);
    fpec.write_register(kKeyr, 4, FlashProgram::kKey2);
  }
};

TEST_F(Fpec, ProgramsErasedHalfWordsOnlyAfterTheKeys) {
  fpec.write_register(kCr, 4, kPg);
  EXPECT_TRUE(board.problem_mentions("CR written while locked"));
  fpec.write_page(0, 2, 0x1234);
  EXPECT_EQ(fpec.read_page(0, 2), 0xFFFFU) << "no PG: nothing programmed";
  unlock();
  EXPECT_FALSE(fpec.locked());
  fpec.write_register(kCr, 4, kPg);
  fpec.write_page(0, 2, 0x1234);
  EXPECT_EQ(fpec.read_page(0, 2), 0x1234U);
  EXPECT_EQ(fpec.read_register(kSr, 4), kEop);
  EXPECT_EQ(stalled, FlashProgram::kProgramTime);
  fpec.write_register(kSr, 4, kEop);
  EXPECT_EQ(fpec.read_register(kSr, 4), 0U) << "EOP cleared by writing 1";
  fpec.write_page(0, 2, 0x5678);  // not erased
  EXPECT_EQ(fpec.read_page(0, 2), 0x1234U);
  EXPECT_EQ(fpec.read_register(kSr, 4) & kPgErr, kPgErr);
  EXPECT_TRUE(board.problem_mentions("programmed while not erased (0x1234): PGERR"));
  // Programming can only turn ones into zeros, so 0x0000 fits over 0x1234 without an erase.
  fpec.write_page(0, 2, 0x0000);  // zero may always be written
  EXPECT_EQ(fpec.read_page(0, 2), 0U);
  fpec.write_page(4, 4, 0x11223344);
  EXPECT_EQ(fpec.read_page(4, 4), 0xFFFFFFFFU);
  EXPECT_TRUE(board.problem_mentions("4-byte write: half-words only"));
  fpec.write_register(kCr, 4, kLock);
  EXPECT_TRUE(fpec.locked());
  // Only 0x1234 and 0x0000 altered the page; the refused 0x5678 and the 4-byte write add nothing.
  EXPECT_EQ(changes, 2);
}

TEST_F(Fpec, ErasesThePageInTwentyMilliseconds) {
  unlock();
  fpec.write_register(kCr, 4, kPg);
  fpec.write_page(10, 2, 0);
  fpec.write_register(kCr, 4, kPer);
  fpec.write_register(kAr, 4, FlashProgram::kPageBase);
  // PER and the address are set beforehand, and STRT then starts the erase.
  fpec.write_register(kCr, 4, kPer | kStrt);
  EXPECT_EQ(fpec.read_page(10, 2), 0xFFFFU);
  // One half-word programmed plus one page erased.
  EXPECT_EQ(stalled, FlashProgram::kProgramTime + FlashProgram::kEraseTime);
  fpec.write_register(kAr, 4, 0x0800'0000);
  fpec.write_register(kCr, 4, kPer | kStrt);
  EXPECT_TRUE(board.problem_mentions("only the last page (0x0801FC00) is modelled"));
}

TEST_F(Fpec, AWrongKeyLocksItUntilTheNextReset) {
  fpec.write_register(kKeyr, 4, FlashProgram::kKey2);
  EXPECT_TRUE(board.problem_mentions("wrong key sequence"));
  // Even the right keys in the right order no longer help.
  unlock();
  EXPECT_TRUE(fpec.locked());
  EXPECT_TRUE(board.problem_mentions("locked until the next reset"));
}

}  // namespace
}  // namespace quillon::sim::test
