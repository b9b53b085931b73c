// Register map of the STM32F103xB blocks the firmware uses, from the
// reference manual (RM0008) and the Cortex-M3 programming manual (PM0056).
// Only the registers and bits the HAL touches are named.
#pragma once

#include <stddef.h>
#include <stdint.h>

using reg32 = volatile uint32_t;

// ---------------------------------------------------------------- memory map
inline constexpr uint32_t FLASH_BASE = 0x08000000u;
inline constexpr uint32_t PERIPH_BASE = 0x40000000u;
inline constexpr uint32_t APB1PERIPH_BASE = PERIPH_BASE;
inline constexpr uint32_t APB2PERIPH_BASE = PERIPH_BASE + 0x00010000u;
inline constexpr uint32_t AHBPERIPH_BASE = PERIPH_BASE + 0x00020000u;

inline constexpr uint32_t IWDG_BASE = APB1PERIPH_BASE + 0x3000u;
inline constexpr uint32_t USART2_BASE = APB1PERIPH_BASE + 0x4400u;
inline constexpr uint32_t I2C1_BASE = APB1PERIPH_BASE + 0x5400u;
inline constexpr uint32_t AFIO_BASE = APB2PERIPH_BASE + 0x0000u;
inline constexpr uint32_t GPIOA_BASE = APB2PERIPH_BASE + 0x0800u;
inline constexpr uint32_t GPIOB_BASE = APB2PERIPH_BASE + 0x0C00u;
inline constexpr uint32_t RCC_BASE = AHBPERIPH_BASE + 0x1000u;
inline constexpr uint32_t FLASH_R_BASE = AHBPERIPH_BASE + 0x2000u;

inline constexpr uint32_t SCS_BASE = 0xE000E000u;
inline constexpr uint32_t SysTick_BASE = SCS_BASE + 0x0010u;
inline constexpr uint32_t SCB_BASE = SCS_BASE + 0x0D00u;

// Addresses as printed in the reference manual's memory map.
static_assert(IWDG_BASE == 0x40003000u && USART2_BASE == 0x40004400u);
static_assert(I2C1_BASE == 0x40005400u);
static_assert(AFIO_BASE == 0x40010000u);
static_assert(GPIOA_BASE == 0x40010800u && GPIOB_BASE == 0x40010C00u);
static_assert(RCC_BASE == 0x40021000u);
static_assert(FLASH_R_BASE == 0x40022000u);
static_assert(SysTick_BASE == 0xE000E010u && SCB_BASE == 0xE000ED00u);

// ---------------------------------------------------------------- RCC
struct RCC_TypeDef {
  reg32 CR;        // 0x00 clock control
  reg32 CFGR;      // 0x04 clock configuration
  reg32 CIR;       // 0x08 clock interrupt
  reg32 APB2RSTR;  // 0x0C
  reg32 APB1RSTR;  // 0x10
  reg32 AHBENR;    // 0x14
  reg32 APB2ENR;   // 0x18 APB2 peripheral clock enable
  reg32 APB1ENR;   // 0x1C APB1 peripheral clock enable
  reg32 BDCR;      // 0x20 backup domain control
  reg32 CSR;       // 0x24 control/status: LSI, reset flags
};
static_assert(offsetof(RCC_TypeDef, CIR) == 0x08);
static_assert(offsetof(RCC_TypeDef, APB2ENR) == 0x18);
static_assert(offsetof(RCC_TypeDef, APB1ENR) == 0x1C);
static_assert(offsetof(RCC_TypeDef, CSR) == 0x24);

// CSR: LSION:0 | LSIRDY:1 | RMVF:24 | PINRSTF:26 | PORRSTF:27 | SFTRSTF:28 | IWDGRSTF:29 | WWDGRSTF:30 | LPWRRSTF:31
inline constexpr uint32_t RCC_CSR_RMVF = 1u << 24;
inline constexpr uint32_t RCC_CSR_PINRSTF = 1u << 26;
inline constexpr uint32_t RCC_CSR_PORRSTF = 1u << 27;
inline constexpr uint32_t RCC_CSR_SFTRSTF = 1u << 28;
inline constexpr uint32_t RCC_CSR_IWDGRSTF = 1u << 29;

// Independent watchdog (RM0008 section 19), on the LSI (30-60 kHz).
struct IWDG_TypeDef {
  reg32 KR;   // 0x00 key: 0x5555 opens PR/RLR, 0xAAAA reloads, 0xCCCC starts
  reg32 PR;   // 0x04 prescaler: /4 << PR
  reg32 RLR;  // 0x08 reload, 12 bits
  reg32 SR;   // 0x0C PVU:0 | RVU:1, an update on its way to the LSI domain
};
static_assert(offsetof(IWDG_TypeDef, SR) == 0x0C);
inline constexpr uint32_t IWDG_KEY_WRITE_ACCESS = 0x5555u;
inline constexpr uint32_t IWDG_KEY_RELOAD = 0xAAAAu;
inline constexpr uint32_t IWDG_KEY_ENABLE = 0xCCCCu;
inline constexpr uint32_t IWDG_SR_PVU = 1u << 0;
inline constexpr uint32_t IWDG_SR_RVU = 1u << 1;
inline constexpr uint32_t IWDG_RLR_MAX = 0xFFFu;

// CR: HSION:0 | HSIRDY:1 | HSITRIM:7-3 | HSEON:16 | HSERDY:17 | HSEBYP:18 | CSSON:19 | PLLON:24 | PLLRDY:25
inline constexpr uint32_t RCC_CR_HSION = 1u << 0;
inline constexpr uint32_t RCC_CR_HSEON = 1u << 16;
inline constexpr uint32_t RCC_CR_HSERDY = 1u << 17;
inline constexpr uint32_t RCC_CR_HSEBYP = 1u << 18;
inline constexpr uint32_t RCC_CR_CSSON = 1u << 19;
inline constexpr uint32_t RCC_CR_PLLON = 1u << 24;
inline constexpr uint32_t RCC_CR_PLLRDY = 1u << 25;

// CFGR: SW:1-0 | SWS:3-2 | HPRE:7-4 | PPRE1:10-8 | PPRE2:13-11 | ADCPRE:15-14 |
//       PLLSRC:16 | PLLXTPRE:17 | PLLMUL:21-18 | USBPRE:22 | MCO:26-24
inline constexpr uint32_t RCC_CFGR_SW = 0x3u << 0;
inline constexpr uint32_t RCC_CFGR_SW_HSI = 0x0u << 0;
inline constexpr uint32_t RCC_CFGR_SW_PLL = 0x2u << 0;
inline constexpr uint32_t RCC_CFGR_SWS = 0x3u << 2;
inline constexpr unsigned RCC_CFGR_SWS_Pos = 2;
inline constexpr uint32_t RCC_CFGR_HPRE = 0xFu << 4;
inline constexpr unsigned RCC_CFGR_HPRE_Pos = 4;
inline constexpr uint32_t RCC_CFGR_PPRE1 = 0x7u << 8;
inline constexpr unsigned RCC_CFGR_PPRE1_Pos = 8;
inline constexpr uint32_t RCC_CFGR_PPRE2 = 0x7u << 11;
inline constexpr uint32_t RCC_CFGR_ADCPRE = 0x3u << 14;
inline constexpr uint32_t RCC_CFGR_PLLSRC = 1u << 16;
inline constexpr uint32_t RCC_CFGR_PLLXTPRE = 1u << 17;
inline constexpr uint32_t RCC_CFGR_PLLMULL = 0xFu << 18;
inline constexpr unsigned RCC_CFGR_PLLMULL_Pos = 18;
inline constexpr uint32_t RCC_CFGR_USBPRE = 1u << 22;
inline constexpr uint32_t RCC_CFGR_MCO = 0x7u << 24;
// Summed, not ORed: an overlap of two fields would carry and break the match.
static_assert(RCC_CFGR_SW + RCC_CFGR_SWS + RCC_CFGR_HPRE + RCC_CFGR_PPRE1 + RCC_CFGR_PPRE2 + RCC_CFGR_ADCPRE +
                      RCC_CFGR_PLLSRC + RCC_CFGR_PLLXTPRE + RCC_CFGR_PLLMULL + RCC_CFGR_USBPRE + RCC_CFGR_MCO ==
                  0x077FFFFFu,
              "CFGR fields tile bits 26-0 but the reserved bit 23, without overlap");

// CIR: ready-interrupt enables 12-8, flag clears LSIRDYC:16 .. PLLRDYC:20, CSSC:23
inline constexpr uint32_t RCC_CIR_LSIRDYC = 1u << 16;
inline constexpr uint32_t RCC_CIR_LSERDYC = 1u << 17;
inline constexpr uint32_t RCC_CIR_HSIRDYC = 1u << 18;
inline constexpr uint32_t RCC_CIR_HSERDYC = 1u << 19;
inline constexpr uint32_t RCC_CIR_PLLRDYC = 1u << 20;
inline constexpr uint32_t RCC_CIR_CSSC = 1u << 23;

inline constexpr uint32_t RCC_APB2ENR_AFIOEN = 1u << 0;
inline constexpr uint32_t RCC_APB2ENR_IOPAEN = 1u << 2;
inline constexpr uint32_t RCC_APB2ENR_IOPBEN = 1u << 3;
inline constexpr uint32_t RCC_APB2ENR_IOPDEN = 1u << 5;
inline constexpr uint32_t RCC_APB1ENR_USART2EN = 1u << 17;
inline constexpr uint32_t RCC_APB1ENR_I2C1EN = 1u << 21;

// ---------------------------------------------------------------- FLASH interface
struct FLASH_TypeDef {
  reg32 ACR;      // 0x00 access control
  reg32 KEYR;     // 0x04 FPEC key
  reg32 OPTKEYR;  // 0x08 option byte key
  reg32 SR;       // 0x0C BSY:0 | PGERR:2 | WRPRTERR:4 | EOP:5
  reg32 CR;       // 0x10 PG:0 | PER:1 | MER:2 | STRT:6 | LOCK:7
  reg32 AR;       // 0x14 page to erase
};
static_assert(offsetof(FLASH_TypeDef, AR) == 0x14);
inline constexpr uint32_t FLASH_KEY1 = 0x45670123u;
inline constexpr uint32_t FLASH_KEY2 = 0xCDEF89ABu;
inline constexpr uint32_t FLASH_SR_BSY = 1u << 0;
inline constexpr uint32_t FLASH_SR_PGERR = 1u << 2;
inline constexpr uint32_t FLASH_SR_WRPRTERR = 1u << 4;
inline constexpr uint32_t FLASH_SR_EOP = 1u << 5;
inline constexpr uint32_t FLASH_CR_PG = 1u << 0;
inline constexpr uint32_t FLASH_CR_PER = 1u << 1;
inline constexpr uint32_t FLASH_CR_STRT = 1u << 6;
inline constexpr uint32_t FLASH_CR_LOCK = 1u << 7;

// ACR: LATENCY:2-0 | HLFCYA:3 | PRFTBE:4 | PRFTBS:5
inline constexpr uint32_t FLASH_ACR_LATENCY = 0x7u << 0;
inline constexpr uint32_t FLASH_ACR_PRFTBE = 1u << 4;

// ---------------------------------------------------------------- GPIO
struct GPIO_TypeDef {
  reg32 CRL;   // 0x00 pins 0-7, 4 bits each: CNF[1:0] MODE[1:0]
  reg32 CRH;   // 0x04 pins 8-15
  reg32 IDR;   // 0x08 input data
  reg32 ODR;   // 0x0C output data; with CNF=10 input it selects pull-up (1) or pull-down (0)
  reg32 BSRR;  // 0x10 bit set (15-0) / reset (31-16)
};
static_assert(offsetof(GPIO_TypeDef, IDR) == 0x08);
static_assert(offsetof(GPIO_TypeDef, BSRR) == 0x10);

// Per-pin field values in CRL/CRH.
inline constexpr uint32_t GPIO_CR_MODE_INPUT = 0x0u;    // MODE=00
inline constexpr uint32_t GPIO_CR_CNF_FLOATING = 0x4u;  // input CNF=01
inline constexpr uint32_t GPIO_CR_CNF_PULL = 0x8u;      // input CNF=10
inline constexpr uint32_t GPIO_CR_CNF_GP_OD = 0x4u;     // output CNF=01
inline constexpr uint32_t GPIO_CR_CNF_AF_PP = 0x8u;     // output CNF=10
inline constexpr uint32_t GPIO_CR_CNF_AF_OD = 0xCu;     // output CNF=11
inline constexpr uint32_t GPIO_CR_FIELD = 0xFu;

// ---------------------------------------------------------------- AFIO
struct AFIO_TypeDef {
  reg32 EVCR;  // 0x00
  reg32 MAPR;  // 0x04 remap and debug port
};
static_assert(offsetof(AFIO_TypeDef, MAPR) == 0x04);

// MAPR: I2C1_REMAP:1 | SWJ_CFG:26-24 (write-only field)
inline constexpr uint32_t AFIO_MAPR_I2C1_REMAP = 1u << 1;
inline constexpr uint32_t AFIO_MAPR_SWJ_CFG = 0x7u << 24;
inline constexpr uint32_t AFIO_MAPR_SWJ_CFG_JTAGDISABLE = 0x2u << 24;  // SW-DP on, JTAG-DP off
static_assert(AFIO_MAPR_SWJ_CFG == 0x07000000u && AFIO_MAPR_SWJ_CFG_JTAGDISABLE == 0x02000000u);

// ---------------------------------------------------------------- I2C
struct I2C_TypeDef {
  reg32 CR1;    // 0x00
  reg32 CR2;    // 0x04
  reg32 OAR1;   // 0x08
  reg32 OAR2;   // 0x0C
  reg32 DR;     // 0x10
  reg32 SR1;    // 0x14
  reg32 SR2;    // 0x18
  reg32 CCR;    // 0x1C
  reg32 TRISE;  // 0x20
};
static_assert(offsetof(I2C_TypeDef, DR) == 0x10);
static_assert(offsetof(I2C_TypeDef, SR2) == 0x18);
static_assert(offsetof(I2C_TypeDef, TRISE) == 0x20);

// CR1: PE:0 | START:8 | STOP:9 | ACK:10 | SWRST:15
inline constexpr uint32_t I2C_CR1_PE = 1u << 0;
inline constexpr uint32_t I2C_CR1_START = 1u << 8;
inline constexpr uint32_t I2C_CR1_STOP = 1u << 9;
inline constexpr uint32_t I2C_CR1_ACK = 1u << 10;
inline constexpr uint32_t I2C_CR1_SWRST = 1u << 15;
// CR2: FREQ:5-0 (PCLK1 in MHz, 2..36)
inline constexpr uint32_t I2C_CR2_FREQ = 0x3Fu << 0;
// OAR1: ADD:9-0 | bit 14 kept at 1 by software | ADDMODE:15 (0: 7-bit)
inline constexpr uint32_t I2C_OAR1_BIT14 = 1u << 14;
// SR1: SB:0 | ADDR:1 | BTF:2 | RXNE:6 | TXE:7 | BERR:8 | ARLO:9 | AF:10 | OVR:11
inline constexpr uint32_t I2C_SR1_SB = 1u << 0;
inline constexpr uint32_t I2C_SR1_ADDR = 1u << 1;
inline constexpr uint32_t I2C_SR1_BTF = 1u << 2;
inline constexpr uint32_t I2C_SR1_RXNE = 1u << 6;
inline constexpr uint32_t I2C_SR1_TXE = 1u << 7;
inline constexpr uint32_t I2C_SR1_BERR = 1u << 8;
inline constexpr uint32_t I2C_SR1_ARLO = 1u << 9;
inline constexpr uint32_t I2C_SR1_AF = 1u << 10;
inline constexpr uint32_t I2C_SR1_OVR = 1u << 11;
// SR2: MSL:0 | BUSY:1 | TRA:2
inline constexpr uint32_t I2C_SR2_MSL = 1u << 0;
inline constexpr uint32_t I2C_SR2_BUSY = 1u << 1;
// CCR: CCR:11-0 | DUTY:14 | F/S:15 (0: standard mode)
inline constexpr uint32_t I2C_CCR_CCR = 0xFFFu << 0;

// ---------------------------------------------------------------- USART
struct USART_TypeDef {
  reg32 SR;   // 0x00
  reg32 DR;   // 0x04
  reg32 BRR;  // 0x08 mantissa:15-4 | fraction:3-0
  reg32 CR1;  // 0x0C
  reg32 CR2;  // 0x10
  reg32 CR3;  // 0x14
};
static_assert(offsetof(USART_TypeDef, BRR) == 0x08);
static_assert(offsetof(USART_TypeDef, CR3) == 0x14);

// SR: TC:6 | TXE:7
inline constexpr uint32_t USART_SR_ORE = 1u << 3;
inline constexpr uint32_t USART_SR_RXNE = 1u << 5;
inline constexpr uint32_t USART_SR_TC = 1u << 6;
inline constexpr uint32_t USART_SR_TXE = 1u << 7;
// CR1: RE:2 | TE:3 | PS:9 | PCE:10 | M:12 | UE:13
inline constexpr uint32_t USART_CR1_RE = 1u << 2;
inline constexpr uint32_t USART_CR1_RXNEIE = 1u << 5;
inline constexpr uint32_t USART_CR1_TE = 1u << 3;
inline constexpr uint32_t USART_CR1_PS = 1u << 9;
inline constexpr uint32_t USART_CR1_PCE = 1u << 10;
inline constexpr uint32_t USART_CR1_M = 1u << 12;
inline constexpr uint32_t USART_CR1_UE = 1u << 13;
// CR2: CLKEN:11 | STOP:13-12 | LINEN:14
inline constexpr uint32_t USART_CR2_CLKEN = 1u << 11;
inline constexpr uint32_t USART_CR2_STOP = 0x3u << 12;
inline constexpr uint32_t USART_CR2_LINEN = 1u << 14;
// CR3: IREN:1 | HDSEL:3 | SCEN:5 | RTSE:8 | CTSE:9
inline constexpr uint32_t USART_CR3_IREN = 1u << 1;
inline constexpr uint32_t USART_CR3_HDSEL = 1u << 3;
inline constexpr uint32_t USART_CR3_SCEN = 1u << 5;
inline constexpr uint32_t USART_CR3_RTSE = 1u << 8;
inline constexpr uint32_t USART_CR3_CTSE = 1u << 9;

// ---------------------------------------------------------------- SysTick (PM0056 4.5)
struct SysTick_Type {
  reg32 CTRL;  // 0x00 ENABLE:0 | TICKINT:1 | CLKSOURCE:2 | COUNTFLAG:16
  reg32 LOAD;  // 0x04 24-bit reload
  reg32 VAL;   // 0x08 current value
};
static_assert(offsetof(SysTick_Type, VAL) == 0x08);
inline constexpr uint32_t SysTick_CTRL_ENABLE = 1u << 0;
inline constexpr uint32_t SysTick_CTRL_TICKINT = 1u << 1;
inline constexpr uint32_t SysTick_CTRL_CLKSOURCE = 1u << 2;
inline constexpr uint32_t SysTick_LOAD_RELOAD = 0x00FFFFFFu;

// ---------------------------------------------------------------- SCB (PM0056 4.4)
struct SCB_Type {
  reg32 CPUID;               // 0x00
  reg32 ICSR;                // 0x04
  reg32 VTOR;                // 0x08 vector table offset
  reg32 AIRCR;               // 0x0C VECTKEY:31-16 | PRIGROUP:10-8
  reg32 SCR;                 // 0x10
  reg32 CCR;                 // 0x14
  volatile uint8_t SHP[12];  // 0x18 priorities of system handlers 4..15
};
static_assert(offsetof(SCB_Type, VTOR) == 0x08);
static_assert(offsetof(SCB_Type, AIRCR) == 0x0C);
static_assert(offsetof(SCB_Type, SHP) == 0x18);
inline constexpr uint32_t SCB_AIRCR_VECTKEY = 0x05FAu << 16;
inline constexpr uint32_t SCB_AIRCR_VECTKEY_MASK = 0xFFFFu << 16;
inline constexpr uint32_t SCB_AIRCR_PRIGROUP = 0x7u << 8;
inline constexpr unsigned SCB_AIRCR_PRIGROUP_Pos = 8;

// ---------------------------------------------------------------- priorities (PM0056 4.3)
// The STM32F103 implements the upper four bits of each priority byte.
inline constexpr unsigned NVIC_PRIO_BITS = 4;

// NVIC (PM0056 4.3): set-enable bits and priority bytes of the device interrupts.
inline constexpr uint32_t NVIC_BASE = SCS_BASE + 0x0100u;
struct NVIC_Type {
  reg32 ISER[8];  // 0x000 set-enable
  uint32_t reserved0[184];
  volatile uint8_t IP[240];  // 0x300 priority, upper NVIC_PRIO_BITS bits
};
static_assert(offsetof(NVIC_Type, IP) == 0x300);

// ---------------------------------------------------------------- exception numbers
// The configurable system exceptions, negative (vector 16 + n). NMI (-14)
// and HardFault (-13) have fixed priorities. The one device interrupt the
// board uses is the console's receiver.
enum IRQn_Type : int8_t {
  USART2_IRQn = 38,
  MemoryManagement_IRQn = -12,
  BusFault_IRQn = -11,
  UsageFault_IRQn = -10,
  SVCall_IRQn = -5,
  DebugMonitor_IRQn = -4,
  PendSV_IRQn = -2,
  SysTick_IRQn = -1,
};

// ---------------------------------------------------------------- instances
// Macros, not constexpr pointers: a cast from an integer is not a constant
// expression, and a macro keeps every access a plain load/store at the address.
#define RCC (reinterpret_cast<RCC_TypeDef*>(RCC_BASE))
#define FLASH (reinterpret_cast<FLASH_TypeDef*>(FLASH_R_BASE))
#define GPIOA (reinterpret_cast<GPIO_TypeDef*>(GPIOA_BASE))
#define GPIOB (reinterpret_cast<GPIO_TypeDef*>(GPIOB_BASE))
#define AFIO (reinterpret_cast<AFIO_TypeDef*>(AFIO_BASE))
#define I2C1 (reinterpret_cast<I2C_TypeDef*>(I2C1_BASE))
#define USART2 (reinterpret_cast<USART_TypeDef*>(USART2_BASE))
#define IWDG (reinterpret_cast<IWDG_TypeDef*>(IWDG_BASE))
#define SysTick (reinterpret_cast<SysTick_Type*>(SysTick_BASE))
#define SCB (reinterpret_cast<SCB_Type*>(SCB_BASE))
#define NVIC (reinterpret_cast<NVIC_Type*>(NVIC_BASE))
