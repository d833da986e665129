/* A simulated Arduino-style board: an ATmega328P at 16 MHz running the
 * Optiboot bootloader, its UART0 on a pseudo-terminal. It prints the
 * terminal's path on a line "pty PATH" and runs until it is killed.
 *
 *   sim_board BOOTLOADER.hex
 *
 * A pseudo-terminal carries no DTR, so AVRDUDE's reset pulse never reaches
 * the board. Instead the board behaves as if the reset pin were pulsed
 * whenever the bootloader would leave for the application: it is reset into
 * the bootloader with only the external-reset flag set, which keeps Optiboot
 * waiting for AVRDUDE. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "sim_avr.h"
#include "sim_hex.h"
#include "sim_regbit.h"
#include "uart_pty.h"

enum { kBootloader = 0x7E00 };

static void reset_into_bootloader(avr_t* avr) {
  avr_reset(avr);
  avr->pc = kBootloader;
  avr_regbit_clear(avr, avr->reset_flags.porf);
  avr_regbit_clear(avr, avr->reset_flags.borf);
  avr_regbit_clear(avr, avr->reset_flags.wdrf);
  avr_regbit_set(avr, avr->reset_flags.extrf);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: sim_board BOOTLOADER.hex\n");
    return 2;
  }
  avr_t* avr = avr_make_mcu_by_name("atmega328p");
  if (avr == NULL || avr_init(avr) != 0) {
    fprintf(stderr, "sim_board: cannot make an atmega328p\n");
    return 1;
  }
  avr->frequency = 16000000;
  avr->reset_pc = kBootloader;

  ihex_chunk_p chunks = NULL;
  const int count = read_ihex_chunks(argv[1], &chunks);
  if (count <= 0) {
    fprintf(stderr, "sim_board: cannot read %s\n", argv[1]);
    return 1;
  }
  for (int i = 0; i < count; ++i) {
    if (chunks[i].baseaddr + chunks[i].size > avr->flashend + 1) {
      fprintf(stderr, "sim_board: %s does not fit in flash\n", argv[1]);
      return 1;
    }
    memcpy(avr->flash + chunks[i].baseaddr, chunks[i].data, chunks[i].size);
  }
  free_ihex_chunks(chunks);

  static uart_pty_t pty;
  uart_pty_init(avr, &pty);
  uart_pty_connect(&pty, '0');
  printf("pty %s\n", pty.pty.slavename);
  fflush(stdout);

  reset_into_bootloader(avr);
  for (;;) {
    const int state = avr_run(avr);
    if (state == cpu_Done || state == cpu_Crashed || avr->pc < kBootloader) reset_into_bootloader(avr);
  }
}
