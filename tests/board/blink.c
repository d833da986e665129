/* A tiny application to flash onto the simulated board: toggles the LED on
 * PB5. BLINK_MS sets the rate, so that two builds give two different images. */
#include <avr/io.h>
#include <util/delay.h>

int main(void) {
  DDRB |= _BV(DDB5);
  for (;;) {
    PORTB ^= _BV(PORTB5);
    _delay_ms(BLINK_MS);
  }
}
