// Console commands on USART2 RX: bytes come in by interrupt into a small
// ring, lines end at CR or LF (at most 63 characters, backspace edits, a
// longer line is refused whole), and each command is answered with lines
// starting with "> ". Nothing typed, nothing printed.
#pragma once

#include <stdint.h>

extern "C" {
// RXNE interrupt on, below the tick's priority.
void Console_Commands_Init(void);
// Takes what arrived and carries out every complete line.
void Console_Poll(void);
// The pause between passes, with the console served and the watchdog fed.
void Console_Wait(uint32_t ms);
}
