// The benchmark's peer for QEMU's MPS2 AN385 board (a Cortex-M3 at 25 MHz):
// the firmware's shape on another board. A 1 kHz SysTick whose handler only
// counts, a pass every 500 ms that computes a reading and prints it on
// UART0, and between passes the same masked sleep (check the count with
// interrupts masked, WFI, unmask). After 600 s of board time it ends the
// emulator through semihosting.
#include <stdint.h>  // newlib's: the bare-metal toolchain has no C++ library

namespace {

constexpr uint32_t kCoreHz = 25'000'000;
constexpr uint32_t kTickHz = 1000;
constexpr uint32_t kPauseMs = 500;
#ifndef PEER_RUN_MS
#define PEER_RUN_MS 600000
#endif
constexpr uint32_t kRunMs = PEER_RUN_MS;

struct Uart {  // CMSDK APB UART
  volatile uint32_t data, state, ctrl, intstatus, bauddiv;
};
struct SysTickRegs {
  volatile uint32_t csr, rvr, cvr, calib;
};
Uart& uart0() { return *reinterpret_cast<Uart*>(0x4000'4000); }
SysTickRegs& systick() { return *reinterpret_cast<SysTickRegs*>(0xE000'E010); }

volatile uint32_t g_ticks;

void put(char c) {
  while (uart0().state & 1U) {  // TX buffer full
  }
  uart0().data = static_cast<uint8_t>(c);
}

void print(const char* s) {
  while (*s) put(*s++);
}

void print_number(uint32_t n) {
  char digits[10];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  while (count > 0) put(digits[--count]);
}

void delay_ms(uint32_t ms) {
  const uint32_t start = g_ticks;
  for (;;) {
    uint32_t primask;
    __asm volatile("mrs %0, primask\n cpsid i" : "=r"(primask) : : "memory");
    if (g_ticks - start >= ms) {
      __asm volatile("msr primask, %0" : : "r"(primask) : "memory");
      return;
    }
    __asm volatile("wfi" : : : "memory");
    __asm volatile("msr primask, %0" : : "r"(primask) : "memory");
  }
}

// A reading from two channel counts, in integer steps as the firmware's lux formula.
uint32_t reading(uint32_t pass) {
  const uint32_t ch0 = 1000 + (pass & 7U), ch1 = 200;
  uint32_t ratio = (ch1 << 10) / ch0;
  uint32_t lux = 0;
  for (uint32_t i = 0; i < 64; ++i) lux += (ch0 * 0x0275 - ch1 * (ratio & 0xFF)) >> 10;
  return lux >> 6;
}

[[noreturn]] void semihosting_exit() {
  // SYS_EXIT with ADP_Stopped_ApplicationExit.
  register uint32_t op __asm("r0") = 0x18;
  register uint32_t reason __asm("r1") = 0x20026;
  for (;;) __asm volatile("bkpt 0xab" : : "r"(op), "r"(reason) : "memory");
}

}  // namespace

extern "C" void systick_handler() { g_ticks = g_ticks + 1; }

extern "C" [[noreturn]] void main_loop() {
  uart0().bauddiv = 16;
  uart0().ctrl = 1;  // TX on
  systick().rvr = kCoreHz / kTickHz - 1;
  systick().cvr = 0;
  systick().csr = 7;  // core clock, interrupt, on
  for (uint32_t pass = 0; g_ticks < kRunMs; ++pass) {
    print("lux = ");
    print_number(reading(pass));
    print("\n");
    delay_ms(kPauseMs);
  }
  semihosting_exit();
}

extern "C" uint32_t _sbss[], _ebss[], _stack_top[];

extern "C" [[noreturn]] void reset_handler() {
  for (uint32_t* p = _sbss; p < _ebss; ++p) *p = 0;
  main_loop();
}

extern "C" [[noreturn]] void default_handler() {
  for (;;) {
  }
}

using Handler = void (*)();
__attribute__((section(".vectors"), used)) const Handler g_vectors[16] = {
    reinterpret_cast<Handler>(_stack_top),
    reset_handler,
    default_handler,  // NMI
    default_handler,  // HardFault
    default_handler,
    default_handler,
    default_handler,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    default_handler,  // SVCall
    default_handler,
    nullptr,
    default_handler,  // PendSV
    systick_handler,
};
