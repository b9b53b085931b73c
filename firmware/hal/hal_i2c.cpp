// Polled I2C master for the F1 I2C block, following the master transmitter
// and receiver sequences of RM0008 section 26.3.3, with the closing sequence
// for a single received byte.
#include "hal_i2c.h"

#include "hal_bits.h"
#include "stm32f1xx_hal.h"

namespace {

// BusBusy: BUSY did not clear before a transfer. BusLost: arbitration lost
// or a misplaced START/STOP, on a bus with no other master: a line is held.
enum class Step : uint8_t { Ok, Nack, Timeout, BusLost, BusBusy };

constexpr uint32_t kErrorFlags = I2C_SR1_AF | I2C_SR1_BERR | I2C_SR1_ARLO | I2C_SR1_OVR;

// Waits for `flag` in SR1 for at most `timeout` ticks. A NACK (when the
// step expects an acknowledge) or a lost bus ends the wait at once.
Step wait_sr1(I2C_TypeDef* i2c, uint32_t flag, uint32_t timeout, bool acked) {
  const uint32_t start = HAL_GetTick();
  for (;;) {
    const uint32_t sr1 = i2c->SR1;
    if (acked && (sr1 & I2C_SR1_AF) != 0u) {
      return Step::Nack;
    }
    if ((sr1 & (I2C_SR1_BERR | I2C_SR1_ARLO)) != 0u) {
      return Step::BusLost;
    }
    if ((sr1 & flag) != 0u) {
      return Step::Ok;
    }
    if (hal::tick::expired(start, timeout)) {
      return Step::Timeout;
    }
  }
}

// ADDR clears on a read of SR1 followed by a read of SR2.
void clear_addr(I2C_TypeDef* i2c) {
  [[maybe_unused]] uint32_t sr = i2c->SR1;
  sr = i2c->SR2;
}

// START, device address for writing, register address into DR.
Step send_register(I2C_TypeDef* i2c, uint16_t dev, uint16_t reg, uint32_t timeout) {
  set_bits(i2c->CR1, I2C_CR1_START);
  Step step = wait_sr1(i2c, I2C_SR1_SB, timeout, false);
  if (step != Step::Ok) {
    return step;
  }
  i2c->DR = dev & 0xFEu;  // bit 0 clear: write phase
  step = wait_sr1(i2c, I2C_SR1_ADDR, timeout, true);
  if (step != Step::Ok) {
    return step;
  }
  clear_addr(i2c);
  step = wait_sr1(i2c, I2C_SR1_TXE, timeout, true);
  if (step != Step::Ok) {
    return step;
  }
  i2c->DR = reg & 0xFFu;  // an 8-bit register address: only the low byte goes out
  return Step::Ok;
}

// Receives the one byte of a read after its address has been acknowledged
// (ADDR set, SCL held low): NACKed, then STOP.
Step receive_byte(I2C_TypeDef* i2c, uint8_t* data, uint32_t timeout) {
  // ACK off before ADDR is cleared, STOP right after.
  clear_bits(i2c->CR1, I2C_CR1_ACK);
  const uint32_t primask = hal::irq_save();
  clear_addr(i2c);
  set_bits(i2c->CR1, I2C_CR1_STOP);
  hal::irq_restore(primask);
  const Step step = wait_sr1(i2c, I2C_SR1_RXNE, timeout, false);
  if (step == Step::Ok) {
    *data = static_cast<uint8_t>(i2c->DR);
  }
  return step;
}

// Checks the arguments and takes the handle.
HAL_StatusTypeDef take_handle(I2C_HandleTypeDef* hi2c, uint16_t mem_size, const uint8_t* data, uint16_t size,
                              uint16_t max_size, HAL_I2C_StateTypeDef state) {
  if (hi2c == nullptr) {
    return HAL_ERROR;
  }
  if (hi2c->State != HAL_I2C_STATE_READY) {
    return HAL_BUSY;
  }
  if (data == nullptr || size == 0u || size > max_size || mem_size != I2C_MEMADD_SIZE_8BIT) {
    return HAL_ERROR;
  }
  if (hi2c->Lock == HAL_LOCKED) {
    return HAL_BUSY;
  }
  hi2c->Lock = HAL_LOCKED;
  hi2c->State = state;
  hi2c->ErrorCode = HAL_I2C_ERROR_NONE;
  return HAL_OK;
}

// Waits out the STOP of the previous transfer; a bus still busy after that is held.
Step wait_bus_free(I2C_TypeDef* i2c) {
  const uint32_t start = HAL_GetTick();
  while ((i2c->SR2 & I2C_SR2_BUSY) != 0u) {
    if (hal::tick::expired(start, I2C_TIMEOUT_BUSY_FLAG)) {
      return Step::BusBusy;
    }
  }
  return Step::Ok;
}

// Leaves the bus after a failed attempt: the slave is released and the
// master sends STOP (RM0008: after AF the master must send STOP or a
// restart). CR1 is not written while START or STOP is pending (a second
// write can set the request again and leave it stuck); such an attempt is
// followed by the bus clear, whose software reset withdraws the request.
void abandon(I2C_TypeDef* i2c) {
  if ((i2c->CR1 & (I2C_CR1_START | I2C_CR1_STOP)) == 0u) {
    // ACK off: a receiver released by the SR2 read below NACKs its byte and
    // the slave lets go of SDA for the STOP.
    if ((i2c->CR1 & I2C_CR1_ACK) != 0u) {
      clear_bits(i2c->CR1, I2C_CR1_ACK);
    }
    if ((i2c->SR2 & I2C_SR2_MSL) != 0u) {
      set_bits(i2c->CR1, I2C_CR1_STOP);
    }
  }
  // A byte received before the failure must not be taken for the next transfer's.
  if ((i2c->SR1 & I2C_SR1_RXNE) != 0u) {
    (void)i2c->DR;
  }
  // SR1 error flags are rc_w0: writing 0 clears, writing 1 leaves a bit alone.
  i2c->SR1 = ~kErrorFlags & 0xFFFFu;
}

// A held line or a step that never came: worth a bus clear and one retry.
bool bus_needs_clearing(Step step) { return step == Step::Timeout || step == Step::BusLost || step == Step::BusBusy; }

// Leaves the handle ready for the next transfer, whatever happened.
HAL_StatusTypeDef finish(I2C_HandleTypeDef* hi2c, Step step) {
  switch (step) {
    case Step::Ok: break;
    case Step::Nack: hi2c->ErrorCode = HAL_I2C_ERROR_AF; break;
    case Step::Timeout:
    case Step::BusBusy: hi2c->ErrorCode = HAL_I2C_ERROR_TIMEOUT; break;
    case Step::BusLost: hi2c->ErrorCode = HAL_I2C_ERROR_BERR | HAL_I2C_ERROR_ARLO; break;
  }
  // CR1 is left alone here: STOP may still be pending (RM0008 I2C_CR1: no
  // write to CR1 until the hardware clears STOP).
  hi2c->State = HAL_I2C_STATE_READY;
  hi2c->Lock = HAL_UNLOCKED;
  switch (step) {
    case Step::Ok: return HAL_OK;
    case Step::Timeout: return HAL_TIMEOUT;
    case Step::BusBusy: return HAL_BUSY;
    default: return HAL_ERROR;
  }
}

// A standard-mode master with a 7-bit own address: no second address, no
// general call, clock stretching on.
bool init_supported(const I2C_InitTypeDef& init) {
  return init.ClockSpeed != 0u && init.ClockSpeed <= I2C_STANDARD_MODE_MAX_HZ &&
         init.AddressingMode == I2C_ADDRESSINGMODE_7BIT && (init.OwnAddress1 & ~0xFEu) == 0u &&
         init.DualAddressMode == I2C_DUALADDRESS_DISABLE && init.OwnAddress2 == 0u &&
         init.GeneralCallMode == I2C_GENERALCALL_DISABLE && init.NoStretchMode == I2C_NOSTRETCH_DISABLE &&
         init.DutyCycle == I2C_DUTYCYCLE_2;
}

// Timing and addressing registers from the handle's settings, then PE. The
// block must be just out of its software reset: CR2, CCR and TRISE may only be
// written while PE=0, and CR1 and OAR2 stay at their reset value 0 (no general
// call, stretching on, no second address). HAL_ERROR when the settings do not
// fit PCLK1.
HAL_StatusTypeDef program(I2C_HandleTypeDef* hi2c) {
  const I2C_InitTypeDef& init = hi2c->Init;
  const uint32_t pclk1 = hal::rcc::pclk1_hz();
  const uint32_t freq_mhz = pclk1 / 1000000u;
  // Standard mode needs PCLK1 of at least 2 MHz; FREQ takes at most 36.
  if (!init_supported(init) || freq_mhz < 2u || freq_mhz > 36u) {
    return HAL_ERROR;
  }
  // SCL high and low each last CCR periods of PCLK1; round up to stay at or
  // below the requested clock. At 100 kHz or less and 2 MHz or more that is
  // at least 10, above the block's minimum of 4; a clock too slow for the
  // 12-bit field is refused.
  const uint32_t ccr = (pclk1 - 1u) / (init.ClockSpeed * 2u) + 1u;
  if (ccr > I2C_CCR_CCR) {
    return HAL_ERROR;
  }
  I2C_TypeDef* i2c = hi2c->Instance;
  modify_bits(i2c->CR2, I2C_CR2_FREQ, freq_mhz);
  // Standard mode allows 1000 ns of rise time: one PCLK1 period per MHz, plus one.
  i2c->TRISE = freq_mhz + 1u;
  i2c->CCR = ccr;
  i2c->OAR1 = init.AddressingMode | init.OwnAddress1;
  set_bits(i2c->CR1, I2C_CR1_PE);
  return HAL_OK;
}

// Software reset: every register to its reset value, PE off, a pending
// START or STOP withdrawn. Plain writes, not read-modify-write, so no
// pending request is written back.
void software_reset(I2C_TypeDef* i2c) {
  i2c->CR1 = I2C_CR1_SWRST;
  i2c->CR1 = 0u;
}

// Frees a held bus and brings the block back with the same settings: reset
// (PE off), the board's pin-level bus clear and the errata's release of a
// BUSY flag locked by the analog filters, reset again (SWRST is what clears
// the flag once the filters have seen the pins move), then the registers.
// True when the lines came up and the block sees a free bus.
bool clear_bus(I2C_HandleTypeDef* hi2c) {
  I2C_TypeDef* i2c = hi2c->Instance;
  software_reset(i2c);
  const HAL_StatusTypeDef pins = HAL_I2C_MspBusClear(hi2c);
  software_reset(i2c);
  if (program(hi2c) != HAL_OK) {
    return false;
  }
  return pins == HAL_OK && (i2c->SR2 & I2C_SR2_BUSY) == 0u;
}

}  // namespace

extern "C" HAL_StatusTypeDef HAL_I2C_Init(I2C_HandleTypeDef* hi2c) {
  // Set up once, from the zeroed handle (or again after a failed set-up).
  if (hi2c == nullptr || hi2c->Instance == nullptr || hi2c->State != HAL_I2C_STATE_RESET) {
    return HAL_ERROR;
  }
  hi2c->Lock = HAL_UNLOCKED;
  HAL_I2C_MspInit(hi2c);
  I2C_TypeDef* i2c = hi2c->Instance;
  hi2c->State = HAL_I2C_STATE_BUSY;
  // Timing registers may only be written with the block disabled. The
  // software reset also clears a BUSY flag left over from a glitch on the bus.
  clear_bits(i2c->CR1, I2C_CR1_PE);
  software_reset(i2c);
  if (program(hi2c) != HAL_OK) {
    hi2c->State = HAL_I2C_STATE_RESET;
    return HAL_ERROR;
  }
  hi2c->ErrorCode = HAL_I2C_ERROR_NONE;
  hi2c->State = HAL_I2C_STATE_READY;
  return HAL_OK;
}

namespace {

Step write_once(I2C_TypeDef* i2c, uint16_t dev, uint16_t reg, const uint8_t* data, uint16_t size, uint32_t timeout) {
  Step step = wait_bus_free(i2c);
  if (step != Step::Ok) {
    return step;
  }
  step = send_register(i2c, dev, reg, timeout);
  for (uint16_t i = 0; i < size && step == Step::Ok; ++i) {
    step = wait_sr1(i2c, I2C_SR1_TXE, timeout, true);
    if (step == Step::Ok) {
      i2c->DR = data[i];
    }
  }
  // BTF: the last byte has left the shift register and was acknowledged.
  if (step == Step::Ok) {
    step = wait_sr1(i2c, I2C_SR1_BTF, timeout, true);
  }
  if (step == Step::Ok) {
    set_bits(i2c->CR1, I2C_CR1_STOP);
  } else {
    abandon(i2c);
  }
  return step;
}

Step read_once(I2C_TypeDef* i2c, uint16_t dev, uint16_t reg, uint8_t* data, uint32_t timeout) {
  Step step = wait_bus_free(i2c);
  if (step != Step::Ok) {
    return step;
  }
  set_bits(i2c->CR1, I2C_CR1_ACK);
  step = send_register(i2c, dev, reg, timeout);
  // BTF: the register address is out and acknowledged. Asking for the
  // restart any earlier (at TXE) would send it even after a refused byte,
  // and the read that follows would bring in a byte nobody asked for.
  if (step == Step::Ok) {
    step = wait_sr1(i2c, I2C_SR1_BTF, timeout, true);
  }
  if (step == Step::Ok) {
    set_bits(i2c->CR1, I2C_CR1_START);
    step = wait_sr1(i2c, I2C_SR1_SB, timeout, false);
  }
  if (step == Step::Ok) {
    i2c->DR = (dev | 0x01u) & 0xFFu;
    step = wait_sr1(i2c, I2C_SR1_ADDR, timeout, true);
  }
  if (step == Step::Ok) {
    step = receive_byte(i2c, data, timeout);
  }
  if (step != Step::Ok) {
    abandon(i2c);
  }
  return step;
}

}  // namespace

extern "C" HAL_StatusTypeDef HAL_I2C_Mem_Write(I2C_HandleTypeDef* hi2c, uint16_t DevAddress, uint16_t MemAddress,
                                               uint16_t MemAddSize, uint8_t* pData, uint16_t Size, uint32_t Timeout) {
  const HAL_StatusTypeDef status = take_handle(hi2c, MemAddSize, pData, Size, UINT16_MAX, HAL_I2C_STATE_BUSY_TX);
  if (status != HAL_OK) {
    return status;
  }
  Step step = write_once(hi2c->Instance, DevAddress, MemAddress, pData, Size, Timeout);
  if (bus_needs_clearing(step) && clear_bus(hi2c)) {
    step = write_once(hi2c->Instance, DevAddress, MemAddress, pData, Size, Timeout);
  }
  return finish(hi2c, step);
}

extern "C" HAL_StatusTypeDef HAL_I2C_Mem_Read(I2C_HandleTypeDef* hi2c, uint16_t DevAddress, uint16_t MemAddress,
                                              uint16_t MemAddSize, uint8_t* pData, uint16_t Size, uint32_t Timeout) {
  const HAL_StatusTypeDef status = take_handle(hi2c, MemAddSize, pData, Size, 1u, HAL_I2C_STATE_BUSY_RX);
  if (status != HAL_OK) {
    return status;
  }
  Step step = read_once(hi2c->Instance, DevAddress, MemAddress, pData, Timeout);
  if (bus_needs_clearing(step) && clear_bus(hi2c)) {
    step = read_once(hi2c->Instance, DevAddress, MemAddress, pData, Timeout);
  }
  return finish(hi2c, step);
}
