// USART2 of the STM32F103: the board's console.
//
// Modelled: SR (TXE, TC, RXNE, ORE), DR, BRR, CR1 (UE, TE, RE, M, PCE,
// PS), CR2 (STOP bits), CR3 and GTPR (stored only). The bit time is BRR/PCLK1
// (BRR holds USARTDIV in 1/16: mantissa in 15:4, fraction in 3:0). Transmit
// path as on silicon: a one-byte data register in front of the shift register.
// A DR write clears TXE; the byte moves to the shift register as soon as it is
// free and TXE sets again; TC sets when a frame ends with nothing waiting. TC
// clears by an SR read followed by a DR write, or by writing 0 to it. Setting
// TE (with UE) first sends an idle frame. Each finished frame goes to
// BoardPort::console() at the end of its stop bit.
//
// Reception: bytes the terminal sends (receive()) arrive on PA3 one frame
// after another at the terminal's rate and frame. At the end of its stop bit
// a byte lands in DR and sets RXNE, if UE and RE are set; with RXNE still set
// it is lost and ORE sets, as on silicon. A DR read clears RXNE; an SR read
// followed by a DR read clears ORE. Received bytes are not checked against
// the USART's own rate or frame.
//
// Interrupt: the USART2 line of the NVIC (IRQ 38) is high while RXNEIE and
// RXNE or ORE, TCIE and TC, or TXEIE and TXE are set (irq_line()). A byte
// lost to an overrun while RXNEIE is set, so the firmware meant to read it,
// is a reported problem.
//
// Not modelled: synchronous, LIN, smartcard and IrDA modes, hardware flow
// control and DMA.
//
// Misuse reported through BoardPort::problem() (each kind once): register
// access with the APB1 clock off, DR written with UE or TE off (the byte is
// dropped), PA2 not alternate-function push-pull (frames are shifted but reach
// neither the console nor the wire), a bit rate or frame format other than the
// terminal's (115200 8N1 unless told otherwise: the terminal shows garbage),
// a BRR with no valid divider (the byte stays in DR).
//
// TX wire edges are not sent to BoardPort::wire(): the board collects them
// with their exact times from take_edges() after advance_to().
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "core/peripheral.h"
#include "peripherals/bus_edges.h"
#include "peripherals/terminal.h"  // TerminalFormat

namespace quillon::sim {

class Usart2Model : public Peripheral {
 public:
  static constexpr unsigned kApb1EnableBit = 17;

  // `terminal`: the rate and frame the console's reader expects.
  explicit Usart2Model(BoardPort& board, TerminalFormat terminal = {});

  std::uint32_t read(std::uint32_t offset, unsigned size) override;
  std::uint32_t peek(std::uint32_t offset, unsigned size) const override;
  void write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
  void advance_to(Picoseconds now) override;
  Picoseconds next_event() const override;

  // Edges released so far (Usart2Tx), oldest first; the list is emptied.
  std::vector<Edge> take_edges() { return edges_.take(); }
  void move_edges_to(std::vector<Edge>& out) { edges_.move_to(out); }

  // --- measurements ---------------------------------------------------------
  // Baud rate from BRR and the current PCLK1 (0 while BRR is 0).
  double baud() const;
  // Frames finished on PA2 (those that reached the console).
  std::uint64_t bytes_sent() const { return bytes_sent_; }

  // --- reception ------------------------------------------------------------
  // The terminal sends `byte`: its frame starts now, or when the one before ends.
  void receive(std::uint8_t byte);
  // Frames that reached the receiver (with UE and RE set), overruns among
  // them, and frames that came while the receiver was off.
  std::uint64_t frames_received() const { return frames_received_; }
  std::uint64_t overruns() const { return overruns_; }
  std::uint64_t frames_ignored() const { return frames_ignored_; }

  // --- interrupt ------------------------------------------------------------
  static constexpr int kIrq = 38;
  bool irq_line() const;

 private:
  enum Problem : unsigned {
    kClockOff = 1u << 0,
    kDisabled = 1u << 1,
    kNotConnected = 1u << 2,
    kWrongFrame = 1u << 3,
    kBadBrr = 1u << 4,
    kWrongBaud = 1u << 5,
  };

  Picoseconds tx_next_event() const;
  // Puts every received frame that has ended by `now` into DR.
  void deliver_received(Picoseconds now);
  void write_cr1(std::uint32_t value);
  void write_dr(std::uint16_t value);
  void try_load(Picoseconds t);  // data register to shift register when free
  void finish_frame(Picoseconds t);
  bool enabled() const;
  // Frame length in half bits (start, data, parity, stop).
  unsigned frame_half_bits() const;
  Picoseconds half_bits_ps(unsigned half_bits) const;
  void problem(Problem kind, const std::string& line);
  // Reports a rate or frame the terminal cannot read.
  void check_against_terminal();

  BoardPort& board_;
  TerminalFormat terminal_;
  EdgeQueue edges_;
  unsigned reported_ = 0;

  // registers
  std::uint32_t sr_ = 0, brr_ = 0, cr1_ = 0, cr2_ = 0, cr3_ = 0, gtpr_ = 0;
  std::uint16_t tdr_ = 0;
  bool tdr_full_ = false;
  bool sr_read_ = false;  // first half of the TC clearing sequence

  // transmitter
  Picoseconds now_ = 0;
  Picoseconds line_free_at_ = 0;  // end of the frame (or idle frame) on the line
  bool shifting_ = false;         // a data frame is on the line
  bool connected_ = true;         // PA2 is the USART's output for this frame
  std::uint16_t shift_ = 0;
  std::uint64_t bytes_sent_ = 0;

  // receiver
  struct Arrival {
    Picoseconds at;  // end of the stop bit
    std::uint8_t byte;
  };
  std::deque<Arrival> arriving_;
  Picoseconds rx_line_free_at_ = 0;
  std::uint16_t rdr_ = 0;
  bool sr_read_for_ore_ = false;  // first half of the ORE clearing sequence
  std::uint64_t frames_received_ = 0, overruns_ = 0, frames_ignored_ = 0;
};

}  // namespace quillon::sim
